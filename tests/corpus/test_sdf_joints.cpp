// SDF joints on small models written here, sdformat as the oracle on the
// corpus SDF files, and extraction by catalog format over the whole corpus
// against its index.
#include <cmath>
#include <iostream>

#include <gtest/gtest.h>
#include <sdf/sdf.hh>

#include "corpus_data.hpp"
#include "kinemora/corpus/joint_formats.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

using testing::TempDir;

// Both strings are pasted in verbatim with no escaping, so callers must pass well-formed XML with
// single-quoted attributes. Empty attributes give "<joint >", which still parses.
std::string sdf_joint(const std::string& attributes, const std::string& body) {
  return "<joint " + attributes + ">" + body + "</joint>";
}

TEST(SdfJoints, TypesAxesAndLimits) {
  TempDir dir;
  // Carries all four limit fields, so a case built on it reports a limit whatever its joint type.
  // Cases that probe missing bounds spell out their own axis.
  const std::string lim = "<axis><xyz>0 0 1</xyz><limit><lower>-1.57</lower><upper>1.57</upper>"
                          "<effort>10</effort><velocity>2</velocity></limit></axis>";
  struct Case {
    std::string joint;
    std::string type;
    bool limit;
  };
  // A plain revolute joint stays revolute only if a limit inside its axis gives at least one
  // bound: lower alone is enough, effort and velocity alone are not, and a limit placed beside the
  // axis does not count. revolute2 and universal also become revolute, but revolute2 keeps that
  // type without a limit. A missing type reads as fixed, case is ignored, and screw passes
  // through.
  const std::vector<Case> cases = {
      {sdf_joint("name='a' type='revolute'", lim), "revolute", true},
      {sdf_joint("type='revolute'", "<axis><xyz>0 0 1</xyz></axis>"), "continuous", false},
      {sdf_joint("type='revolute'", "<axis><limit><effort>1</effort><velocity>2</velocity></limit></axis>"),
       "continuous", false},
      {sdf_joint("type='revolute'", "<axis><limit><lower>-1</lower></limit></axis>"), "revolute", true},
      {sdf_joint("type='revolute'", "<axis/><limit><lower>-1</lower><upper>1</upper></limit>"), "continuous", false},
      {sdf_joint("type='revolute2'", ""), "revolute", false},
      {sdf_joint("type='universal'", lim), "revolute", true},
      {sdf_joint("type='ball'", ""), "spherical", false},
      {sdf_joint("type='Prismatic'", lim), "prismatic", true},
      {sdf_joint("", ""), "fixed", false},
      {sdf_joint("type='continuous'", lim), "continuous", true},
      {sdf_joint("type='screw'", ""), "screw", false},
  };
  for (const Case& c : cases) {
    // The same file name is rewritten for each case, so every document has to be parsed before the
    // next write.
    const auto joints = parse_sdf_joints(dir.write("j.sdf", "<sdf><model>" + c.joint + "</model></sdf>"));
    // An assert, because the lines below index joints[0].
    ASSERT_EQ(joints.size(), 1u) << c.joint;
    EXPECT_EQ(joints[0].type, c.type) << c.joint;
    EXPECT_EQ(joints[0].limit.has_value(), c.limit) << c.joint;
    // No case has a mimic or dynamics element, so both must stay unset whatever the type.
    EXPECT_FALSE(joints[0].mimic);
    EXPECT_FALSE(joints[0].dynamics);
  }

  // One document with four joints, checked by position: a complete joint, one with no name and
  // partly unreadable numbers, one with a blank xyz and one with an empty xyz.
  const auto full = parse_sdf_joints(dir.write(
      "full.sdf", "<sdf><model>" + sdf_joint("name='a' type='revolute'", "<parent> base_link </parent><child/>" + lim) +
                      sdf_joint("type='revolute'",
                                "<axis><xyz>1 0</xyz><limit><lower>-90</lower><upper>abc</upper><effort/></limit>"
                                "</axis>") +
                      sdf_joint("type='fixed'", "<axis><xyz>  </xyz></axis>") +
                      sdf_joint("type='fixed'", "<axis><xyz></xyz></axis>") + "</model></sdf>"));
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full[0].joint, "a");
  // The text " base_link " loses its surrounding blanks, and the empty child element gives an
  // empty string.
  EXPECT_EQ(full[0].parent, "base_link");
  EXPECT_EQ(full[0].child, "");
  EXPECT_EQ(full[0].axis, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(full[0].axis_canonical, "+Z");
  // The axis lies exactly on +Z, so the deviation can be compared with zero without a tolerance.
  EXPECT_EQ(full[0].axis_deviation_deg, 0.0);
  EXPECT_EQ(full[0].limit->lower, -1.57);
  EXPECT_EQ(full[0].limit->upper, 1.57);
  EXPECT_EQ(full[0].limit->effort, 10.0);
  EXPECT_EQ(full[0].limit->velocity, 2.0);
  // A joint without a name attribute gets the literal name "joint".
  EXPECT_EQ(full[1].joint, "joint");
  // The xyz text "1 0" has two numbers; the missing third component becomes 0 and the axis is
  // kept.
  EXPECT_EQ(full[1].axis, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(full[1].limit->lower, -90.0);  // no unit conversion
  // Limit fields stand or fall one by one: "abc" and the empty effort are left unset, while the
  // lower bound of the same element survives.
  EXPECT_FALSE(full[1].limit->upper);
  EXPECT_FALSE(full[1].limit->effort);
  EXPECT_EQ(full[2].axis_canonical, "zero");  // blanks are text
  EXPECT_FALSE(full[3].axis);                 // an empty xyz is no axis
  EXPECT_FALSE(full[3].axis_canonical);
}

TEST(SdfJoints, EveryJointElementAnywhereInDocumentOrder) {
  TempDir dir;
  // Joints sit in a model, in a nested model, in a plugin and directly in the world, all under a
  // namespace prefix. The search therefore has to match local names at any depth and not walk a
  // known model structure.
  const auto joints = parse_sdf_joints(dir.write(
      "w.world", "<s:sdf xmlns:s='urn:s'><s:world><s:model><s:joint name='a'/></s:model>"
                 "<s:model><s:joint name='b'/><s:model><s:joint name='c'/></s:model></s:model>"
                 "<s:plugin><s:joint name='d'/></s:plugin><s:joint name='a'/></s:world></s:sdf>"));
  std::vector<std::string> names;
  for (const auto& j : joints) names.push_back(j.joint);
  // The nested "c" follows "b" as in the text, and the second "a" is kept: names are neither
  // merged nor made unique.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  // The root element itself counts when it is a joint.
  EXPECT_EQ(parse_sdf_joints(dir.write("root.sdf", "<joint name='r'/>")).size(), 1u);
  // A missing file, an empty file and malformed XML all give an empty list and no exception, so
  // callers cannot tell these apart from a document without joints.
  EXPECT_TRUE(parse_sdf_joints(dir / "missing.sdf").empty());
  EXPECT_TRUE(parse_sdf_joints(dir.write("empty.sdf", "")).empty());
  EXPECT_TRUE(parse_sdf_joints(dir.write("broken.sdf", "<sdf><joint>")).empty());
}

TEST(ExtractJoints, DispatchesOnTheCatalogFormat) {
  TempDir dir;
  // The first joint leaves out the upper and velocity limits on purpose, to show that absent
  // attributes stay unset next to present ones. The second has nothing but a name and a type.
  const auto urdf = dir.write("r.urdf",
                              "<robot name='r'><joint name='j' type='revolute'><parent link='a'/><child link='b'/>"
                              "<axis xyz='0 1 0'/><limit lower='-1' effort='3'/><mimic joint='k'/>"
                              "<dynamics friction='0.1'/></joint><joint name='f' type='fixed'/></robot>");
  // The format name is matched without regard to case, and "xacro" leads to the same result as
  // "urdf" for a file with no live expressions.
  for (const char* fmt : {"urdf", "URDF", "xacro"}) {
    const auto joints = extract_joints(urdf, fmt);
    ASSERT_EQ(joints.size(), 2u) << fmt;
    EXPECT_EQ(joints[0].joint, "j");
    EXPECT_EQ(joints[0].axis_canonical, "+Y");
    EXPECT_EQ(joints[0].limit->lower, -1.0);
    EXPECT_FALSE(joints[0].limit->upper);
    EXPECT_EQ(joints[0].mimic->joint, "k");
    EXPECT_EQ(joints[0].dynamics->friction, 0.1);
    // A URDF joint without an axis element reports no axis; no default direction is filled in.
    EXPECT_FALSE(joints[1].axis);
  }
  // An unhandled, an empty and an absent format all give no joints, although the same file yielded
  // two above. The format argument alone decides, not the extension or the content.
  for (const std::optional<std::string_view> fmt : {std::optional<std::string_view>("usd"),
                                                    std::optional<std::string_view>(""),
                                                    std::optional<std::string_view>()}) {
    EXPECT_TRUE(extract_joints(urdf, fmt).empty());
  }
  // The name still holds the expression ${n}, so this joint is dropped and not reported under its
  // raw text.
  EXPECT_TRUE(extract_joints(dir.write("x.xacro", "<robot><joint name='${n}'/></robot>"), "xacro").empty());
  const auto world = dir.write("w.world", "<sdf><world><joint name='w' type='ball'/></world></sdf>");
  // "World" and "sdf" both reach the SDF reader, again without regard to case.
  EXPECT_EQ(extract_joints(world, "World").size(), 1u);
  EXPECT_EQ(extract_joints(world, "sdf").size(), 1u);
  // A bare MJCF joint with neither name nor type is still one joint.
  EXPECT_EQ(extract_joints(dir.write("m.xml", "<mujoco><worldbody><body><joint/></body></worldbody></mujoco>"),
                           "mjcf")
                .size(),
            1u);

  const Json json = to_json(extract_joints(urdf, "urdf")[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The keys are compared in iteration order, so the order of the written fields is pinned as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "parent", "child", "joint", "axis", "axis_canonical",
                                            "axis_deviation_deg", "limit", "mimic", "dynamics"}));
  // Unset limits are written as null and not left out, and whole numbers keep their decimal point,
  // as in -1.0 and 3.0.
  EXPECT_EQ(dump_json(json["limit"], JsonStyle::Compact),
            R"({"lower":-1.0,"upper":null,"effort":3.0,"velocity":null})");
}

// Every corpus file reads; per-type totals match the index for URDF and SDF.
// The index counts the joints of the four .urdf files that still hold live
// xacro, which extraction rightly drops, and names SDF types as written
// (its revolute joints without a limit are continuous here). MJCF totals
// differ where the index applied default classes, which the extractor does
// not; they are printed.
TEST(ExtractJoints, CorpusTotalsMatchTheIndex) {
  const auto dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no robot-description corpus";
  // Both maps go from format to joint type to count. Reading with [] inserts a zero entry for an
  // absent type, which matters for the size checks further down.
  std::map<std::string, std::map<std::string, long>> ours, index;
  std::map<std::string, long> live_xacro;
  int files = 0;
  for (const auto& row : testing::read_index(dir)) {
    ++files;
    const std::string fmt = row["format"];
    const auto joints = extract_joints(dir / row["path"], fmt);
    // Counted per file first, because the MJCF branch compares single files. The counts are added
    // to ours before that branch looks up types with [], so the zero entries it creates never
    // reach the totals.
    std::map<std::string, long> file_counts;
    for (const auto& j : joints) file_counts[j.type] += 1;
    for (const auto& [type, n] : file_counts) ours[fmt][type] += n;
    if (fmt == "mjcf") {
      const long hinge = row.count("hinge"), slide = row.count("slide"), free = row.count("free");
      index[fmt]["hinge"] += hinge;
      index[fmt]["slide"] += slide;
      index[fmt]["free"] += free;
      // A hinge may be extracted as revolute or continuous, so the two are added up before
      // comparing. Slide corresponds to prismatic and free to floating.
      const long ours_hinge = file_counts["revolute"] + file_counts["continuous"];
      if (ours_hinge != hinge || file_counts["prismatic"] != slide || file_counts["floating"] != free) {
        std::cout << "[mjcf differs] " << row["path"] << ": hinge " << ours_hinge << " vs " << hinge << ", slide "
                  << file_counts["prismatic"] << " vs " << slide << ", free " << file_counts["floating"] << " vs "
                  << free << "\n";
      }
      // MJCF rows have their own columns, so they skip the joint type columns used for the other
      // formats.
      continue;
    }
    for (const char* type : {"revolute", "continuous", "prismatic", "fixed", "floating", "planar", "ball"}) {
      index[fmt][type] += row.count(type);
      // Kept apart from the index totals, so that the expected count can be worked out later as
      // index minus live xacro.
      if (row["note"] == "urdf-contains-xacro") live_xacro[type] += row.count(type);
    }
    if (row["note"] == "urdf-contains-xacro") {
      // Such a file must give no joints at all. A partly extracted file would make the subtraction
      // below wrong.
      EXPECT_TRUE(joints.empty()) << row["path"];
    }
  }
  // Ties the totals below to one corpus snapshot: a file added to the index changes this number
  // and possibly the type counts with it.
  EXPECT_EQ(files, 332);

  const std::map<std::string, long> urdf_index = {
      {"revolute", 1997}, {"continuous", 23}, {"prismatic", 12}, {"fixed", 1133}, {"floating", 2}};
  for (const auto& [type, n] : urdf_index) {
    EXPECT_EQ(index["urdf"][type], n) << type;
    // For continuous this is 23 - 6 = 17 joints, and for fixed 1133 - 22 = 1111.
    EXPECT_EQ(ours["urdf"][type], n - live_xacro[type]) << type;
  }
  // The loop has already touched these five types through [], so a larger size means that
  // extraction produced a type the table does not list.
  EXPECT_EQ(ours["urdf"].size(), urdf_index.size());
  EXPECT_EQ(live_xacro["continuous"], 6);
  EXPECT_EQ(live_xacro["fixed"], 22);

  EXPECT_EQ(index["sdf"]["revolute"], 122);
  EXPECT_EQ(index["sdf"]["prismatic"], 5);
  EXPECT_EQ(index["sdf"]["ball"], 20);
  // The index counts 122 revolute joints. Extraction splits them by whether a limit is present, so
  // only the sum can be compared.
  EXPECT_EQ(ours["sdf"]["revolute"] + ours["sdf"]["continuous"], 122);
  EXPECT_EQ(ours["sdf"]["prismatic"], 5);
  EXPECT_EQ(ours["sdf"]["spherical"], 20);
  EXPECT_EQ(ours["sdf"]["gearbox"], 10);  // the index's other-types column
  // The lines above have looked up revolute, continuous, prismatic, spherical and gearbox, so all
  // five keys exist by now and the size shows that there is no sixth type.
  EXPECT_EQ(ours["sdf"].size(), 5u);

  std::cout << "[urdf totals] ours:";
  for (const auto& [type, n] : ours["urdf"]) std::cout << " " << type << " " << n;
  std::cout << "\n[sdf totals] ours:";
  for (const auto& [type, n] : ours["sdf"]) std::cout << " " << type << " " << n;
  std::cout << "\n[mjcf totals] ours: revolute+continuous " << ours["mjcf"]["revolute"] + ours["mjcf"]["continuous"]
            << " (revolute " << ours["mjcf"]["revolute"] << ", continuous " << ours["mjcf"]["continuous"]
            << "), prismatic " << ours["mjcf"]["prismatic"] << ", floating " << ours["mjcf"]["floating"]
            << "; index: hinge " << index["mjcf"]["hinge"] << ", slide " << index["mjcf"]["slide"] << ", free "
            << index["mjcf"]["free"] << "\n";
}

// sdformat reads the corpus SDF files to the same types, axes and limits.
TEST(SdfJoints, AgreesWithSdformatOnTheCorpus) {
  const auto dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no robot-description corpus";
  int files = 0;
  for (const auto& row : testing::read_index(dir)) {
    if (row["format"] != "sdf") continue;
    const auto path = dir / row["path"];
    sdf::Root root;
    const sdf::Errors errors = root.Load(path.string());
    const sdf::Model* model = root.Model();
    // Load errors alone do not fail the test, only a missing model does. The file is then left out
    // of the count, so the total at the end fails too.
    if (model == nullptr) {
      ADD_FAILURE() << path << ": sdformat read no model (" << errors.size() << " errors)";
      continue;
    }
    ++files;
    const auto ours = parse_sdf_joints(path);
    // Joints are paired by index below, so the counts have to agree first. A mismatch ends the
    // whole test, not just this file.
    ASSERT_EQ(ours.size(), model->JointCount()) << path;
    for (std::size_t i = 0; i < model->JointCount(); ++i) {
      const sdf::Joint* theirs = model->JointByIndex(i);
      const ExtractedJoint& j = ours[i];
      // Equal names at equal positions show that both readers keep document order, and that the
      // following comparisons concern the same joint.
      ASSERT_EQ(j.joint, theirs->Name()) << path;
      // Several sdformat types share one name here: universal and revolute2 both become revolute.
      // A type not listed makes at() throw, so it cannot pass unnoticed.
      const std::map<sdf::JointType, std::string> types = {
          {sdf::JointType::REVOLUTE, "revolute"},   {sdf::JointType::PRISMATIC, "prismatic"},
          {sdf::JointType::BALL, "spherical"},      {sdf::JointType::FIXED, "fixed"},
          {sdf::JointType::GEARBOX, "gearbox"},     {sdf::JointType::CONTINUOUS, "continuous"},
          {sdf::JointType::UNIVERSAL, "revolute"},  {sdf::JointType::REVOLUTE2, "revolute"},
          {sdf::JointType::SCREW, "screw"}};
      std::string expected = types.at(theirs->Type());
      // sdformat still says REVOLUTE for a joint without limits, where the record says continuous.
      // Only the plain type is adjusted; universal and revolute2 stay revolute either way.
      if (expected == "revolute" && theirs->Type() == sdf::JointType::REVOLUTE && !j.limit) expected = "continuous";
      EXPECT_EQ(j.type, expected) << path << " " << j.joint;
      // Index 0 is the first axis. The pointer is null for a joint that declares none, which must
      // match an unset axis in the record.
      const sdf::JointAxis* axis = theirs->Axis(0);
      EXPECT_EQ(j.axis.has_value(), axis != nullptr) << path << " " << j.joint;
      if (axis != nullptr && j.axis) {
        // sdformat normalises the axis; the record keeps it as written.
        const double norm = std::hypot((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
        // An axis written as 0 0 2 has length 2 and compares as 0 0 1. An all-zero axis would give
        // NaN here and fail the comparison.
        EXPECT_NEAR((*j.axis)[0] / norm, axis->Xyz().X(), 1e-12) << path << " " << j.joint;
        EXPECT_NEAR((*j.axis)[1] / norm, axis->Xyz().Y(), 1e-12);
        EXPECT_NEAR((*j.axis)[2] / norm, axis->Xyz().Z(), 1e-12);
        // Limits are compared only where the file gives them, since sdformat returns default
        // values for absent ones. Effort and velocity get the same guard one by one.
        if (j.limit) {
          EXPECT_EQ(j.limit->lower, axis->Lower()) << path << " " << j.joint;
          EXPECT_EQ(j.limit->upper, axis->Upper()) << path << " " << j.joint;
          if (j.limit->effort) {
            EXPECT_EQ(*j.limit->effort, axis->Effort());
          }
          if (j.limit->velocity) {
            EXPECT_EQ(*j.limit->velocity, axis->MaxVelocity());
          }
        }
      }
    }
  }
  // Guards against a pass with nothing compared, which an index without SDF rows would otherwise
  // give.
  EXPECT_EQ(files, 6);
}

}  // namespace
}  // namespace kinemora::corpus
