// MJCF joints: units, types, names, efforts and the walk, on small models
// written here, and MuJoCo's own compiler as the oracle on its sample models.
#include <cmath>
#include <iostream>
#include <numbers>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <pugixml.hpp>

#include "kinemora/corpus/joint_formats.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

using testing::TempDir;

// The head goes before the world body. Each call writes m.xml again, so a test may call this
// repeatedly, but only the last model stays on disk.
std::vector<ExtractedJoint> mjcf(const TempDir& dir, const std::string& body, const std::string& head = "") {
  return parse_mjcf_joints(dir.write("m.xml", "<mujoco>" + head + "<worldbody>" + body + "</worldbody></mujoco>"));
}

TEST(MjcfJoints, HingeRangesFollowTheModelsAngleUnit) {
  TempDir dir;
  const std::string hinge = "<body><joint range='-90 90'/></body>";
  struct Case {
    std::string head;
    bool converted;
  };
  // Degrees are the default, and only the word "radian", in any case, changes that; "rad" and
  // "radians" do not. In the last row the first compiler has no angle, so the second one's setting
  // is ignored and 90 still becomes pi/2.
  const std::vector<Case> cases = {
      {"", true},
      {"<compiler angle='radian'/>", false},
      {"<compiler angle='RADIAN'/>", false},
      {"<compiler angle='rad'/>", true},
      {"<compiler angle='radians'/>", true},
      {"<compiler angle='degree'/>", true},
      {"<compiler/><compiler angle='radian'/>", true},  // only the first compiler counts
  };
  for (const Case& c : cases) {
    const auto joints = mjcf(dir, hinge, c.head);
    ASSERT_EQ(joints.size(), 1u);
    ASSERT_TRUE(joints[0].limit) << c.head;
    // The comparison is exact, without tolerance: 90 degrees has to give the very double that pi/2
    // is.
    EXPECT_EQ(*joints[0].limit->upper, c.converted ? std::numbers::pi / 2 : 90.0) << c.head;
    EXPECT_EQ(*joints[0].limit->lower, c.converted ? -1.5707963267948966 : -90.0) << c.head;
  }
  // A compiler after the world body still sets the unit; slide ranges are never converted.
  const auto late = parse_mjcf_joints(dir.write(
      "late.xml",
      "<mujoco><worldbody><body><joint type='slide' range='0 0.2'/><joint range='0 1'/></body></worldbody>"
      "<compiler angle='radian'/></mujoco>"));
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].type, "prismatic");
  EXPECT_EQ(late[0].limit->upper, 0.2);
  // The range end stays 1.0. Had the walk settled the unit before it saw the compiler, this would
  // be one degree, about 0.01745.
  EXPECT_EQ(late[1].limit->upper, 1.0);
  // The unit here is the default, degrees, and the slide's 0.2 is still left alone because it is a
  // length.
  const auto slide_deg = mjcf(dir, "<body><joint type='slide' range='0 0.2'/></body>");
  EXPECT_EQ(slide_deg[0].limit->upper, 0.2);
}

TEST(MjcfJoints, TypesAxesAndLimits) {
  TempDir dir;
  const auto joints = mjcf(dir,
                           "<body name='b'>"
                           "<joint name='h' axis='1 0'/>"
                           "<joint name='h2' range=''/>"
                           "<joint name='s' type='Slide'/>"
                           "<joint name='ball' type='ball' range='0 1'/>"
                           "<joint name='free' type='free'/>"
                           "<joint name='screw' type='screw' range='1 2'/>"
                           "<joint name='screw2' type='screw'/>"
                           "<freejoint name='ignored'/>"
                           "</body>");
  // Seven joint elements give seven records; the freejoint adds none, and its name appears
  // nowhere.
  ASSERT_EQ(joints.size(), 7u);
  // A hinge without a range, or with an empty one, is continuous. Slide is matched in any case.
  // The unknown type screw is treated as a hinge, so it is revolute with a range and continuous
  // without.
  const std::vector<std::string> types = {"continuous", "continuous", "prismatic", "spherical",
                                          "floating",   "revolute",   "continuous"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(joints[i].type, types[i]) << joints[i].joint;
    EXPECT_FALSE(joints[i].mimic);
    EXPECT_FALSE(joints[i].dynamics);
  }
  // The attribute gives only two numbers, and the third is filled with 0.
  EXPECT_EQ(joints[0].axis, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(joints[0].axis_canonical, "+X");
  EXPECT_EQ(joints[1].axis, (std::array<double, 3>{0, 0, 1}));  // the default axis
  EXPECT_EQ(joints[1].axis_canonical, "+Z");
  EXPECT_FALSE(joints[0].limit);
  EXPECT_FALSE(joints[2].limit);  // a slide without a range keeps its type
  // This joint does have a range attribute; it is ignored for the type ball.
  EXPECT_FALSE(joints[3].limit);  // a ball never has a limit
  EXPECT_TRUE(joints[5].limit);
  // A range sets the two bounds only, so the velocity stays absent and does not become 0.
  EXPECT_FALSE(joints[5].limit->velocity);
}

TEST(MjcfJoints, BodiesNameParentsChildrenAndFallbackNames) {
  TempDir dir;
  const auto joints = mjcf(dir,
                           "<body name='upper_arm'><joint name='shoulder'/>"
                           "  <body name='forearm'><joint/></body>"
                           "  <joint name='late'/>"
                           "  <frame><body name='hidden'><joint name='x'/></body></frame>"
                           "</body>"
                           "<body><joint/></body>"
                           "<geom/>");
  // The joint x is not among the four: the walk goes from body to body and does not enter a frame
  // element.
  ASSERT_EQ(joints.size(), 4u);
  EXPECT_EQ(joints[0].joint, "shoulder");
  // A body directly under the world body has "world" as its parent.
  EXPECT_EQ(joints[0].parent, "world");
  EXPECT_EQ(joints[0].child, "upper_arm");
  // An unnamed joint is called after its body, with "_joint" added.
  EXPECT_EQ(joints[1].joint, "forearm_joint");
  EXPECT_EQ(joints[1].parent, "upper_arm");
  EXPECT_EQ(joints[1].child, "forearm");
  EXPECT_EQ(joints[2].joint, "late");  // depth first in document order
  // A body without a name counts as "body", and the joint's name is built from that.
  EXPECT_EQ(joints[3].joint, "body_joint");
  EXPECT_EQ(joints[3].child, "body");

  // Only the first world body is walked; namespaced tags count by local name.
  const auto two = parse_mjcf_joints(dir.write(
      "two.xml", "<m:mujoco xmlns:m='urn:m'><m:worldbody><m:body><m:joint name='a'/></m:body></m:worldbody>"
                 "<m:worldbody><m:body><m:joint name='b'/></m:body></m:worldbody></m:mujoco>"));
  // The prefixed tags are read like plain ones, and the joint b in the second world body is not
  // reached.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].joint, "a");
}

TEST(MjcfJoints, EffortsComeFromTheActuators) {
  TempDir dir;
  struct Case {
    std::string actuators;
    std::optional<double> effort;
  };
  // A force range goes before a control range, and that before the gear. Ranges give their largest
  // absolute bound, so -30 50 is 50 and -2 1 is 2; gear gives the size of its first number, and
  // 0.0 if that is unreadable. Among several motors the larger range wins, 20 over 10. A range
  // beats a gear in either order, 3 over 7, while of two gears the first stays.
  const std::vector<Case> cases = {
      {"<motor joint='j' forcerange='-30 50' ctrlrange='-1 1'/>", 50.0},
      {"<position joint='j' ctrlrange='-2 1'/>", 2.0},
      {"<general joint='j' gear='100 0 0 0 0 0'/>", 100.0},
      {"<motor joint='j' gear='-5'/>", 5.0},
      {"<motor joint='j' gear='abc'/>", 0.0},
      {"<motor joint='j' forcerange='-10 10'/><motor joint='j' forcerange='-20 20'/>", 20.0},
      {"<motor joint='j' gear='7'/><motor joint='j' ctrlrange='-3 3'/>", 3.0},
      {"<motor joint='j' ctrlrange='-3 3'/><motor joint='j' gear='7'/>", 3.0},
      {"<motor joint='j' gear='7'/><motor joint='j' gear='9'/>", 7.0},
      {"<motor gear='7'/>", std::nullopt},
      {"<motor joint='other' gear='7'/>", std::nullopt},
  };
  for (const Case& c : cases) {
    // Joint j has a range, so its limit exists in each case and can hold the effort. Joint c is
    // driven with gear 4 but has no range, and the effort alone must not create a limit.
    const auto joints = mjcf(dir, "<body><joint name='j' range='0 1'/><joint name='c'/></body>",
                             "<actuator>" + c.actuators + "<motor joint='c' gear='4'/></actuator>");
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(joints[0].limit->effort, c.effort) << c.actuators;
    EXPECT_FALSE(joints[1].limit) << "a driven joint without a range carries no effort";
  }
  // Outside an actuator element nothing counts.
  const auto outside = mjcf(dir, "<body><joint name='j' range='0 1'/><motor joint='j' gear='3'/></body>");
  // The motor names the right joint but stands inside a body, so it is not an actuator.
  EXPECT_FALSE(outside[0].limit->effort);
}

TEST(MjcfJoints, UnusableFilesGiveNothing) {
  TempDir dir;
  EXPECT_TRUE(parse_mjcf_joints(dir / "missing.xml").empty());
  EXPECT_TRUE(parse_mjcf_joints(dir.write("empty.xml", "")).empty());
  // The elements are never closed, so the parser rejects the file and nothing found before the
  // error is returned.
  EXPECT_TRUE(parse_mjcf_joints(dir.write("broken.xml", "<mujoco><worldbody>")).empty());
  // Well-formed, but without a world body there is no place for the walk to start.
  EXPECT_TRUE(parse_mjcf_joints(dir.write("nobody.xml", "<mujoco><body><joint/></body></mujoco>")).empty());
}

TEST(MjcfJoints, DeepNestingDoesNotExhaustTheStack) {
  TempDir dir;
  // A walk that called itself for each body would need 200000 nested calls here; the text is built
  // in two loops so that the bodies nest and do not stand side by side.
  constexpr int kDepth = 200000;
  std::string text = "<mujoco><worldbody>";
  for (int i = 0; i < kDepth; ++i) text += "<body><joint/>";
  for (int i = 0; i < kDepth; ++i) text += "</body>";
  text += "</worldbody></mujoco>";
  const auto joints = parse_mjcf_joints(dir.write("deep.xml", text));
  ASSERT_EQ(joints.size(), static_cast<std::size_t>(kDepth));
  // The innermost joint lies in an unnamed body inside another one, so its parent is the fallback
  // name; only the outermost has "world".
  EXPECT_EQ(joints.back().parent, "body");
}

// MuJoCo's compiler reads the sample models, with their joint defaults taken
// out (the extractor applies none), to the same joints.
TEST(MjcfJoints, AgreesWithMujocoOnItsSampleModels) {
  const std::filesystem::path samples = "/usr/share/mujoco/model";
  if (!std::filesystem::exists(samples)) GTEST_SKIP() << "MuJoCo's sample models are not installed";
  TempDir dir;
  int models = 0;
  for (const char* name : {"humanoid/humanoid.xml", "humanoid/22_humanoids.xml", "slider_crank/slider_crank.xml",
                           "humanoid100/humanoid_body.xml"}) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((samples / name).c_str())) << name;
    // Joint defaults out: MuJoCo then applies its built-in joint settings,
    // which are the extractor's own fallbacks.
    std::vector<pugi::xml_node> joint_defaults;
    // The nodes are gathered first and removed in a second loop, so the tree does not change while
    // the query result is walked. The query also finds joints in nested default classes.
    for (const auto& found : doc.select_nodes("//default/joint")) joint_defaults.push_back(found.node());
    for (auto& node : joint_defaults) node.parent().remove_child(node);
    // Without the defaults' `limited`, a range alone must mean a limit.
    pugi::xml_node compiler = doc.child("mujoco").child("compiler");
    // A model without a compiler element gets an empty one, since an attribute cannot be added to
    // a node that does not exist. It carries no angle, so the unit stays the default.
    if (!compiler) compiler = doc.child("mujoco").prepend_child("compiler");
    if (!compiler.attribute("autolimits")) compiler.append_attribute("autolimits");
    compiler.attribute("autolimits").set_value("true");
    const auto copy = dir / std::filesystem::path(name).filename();
    // Both MuJoCo and the extractor read this edited copy, so the two sides see the same text and
    // the installed sample stays as it is.
    ASSERT_TRUE(doc.save_file(copy.c_str()));

    char error[1000] = "";
    mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
    ASSERT_NE(model, nullptr) << name << ": " << error;
    const auto ours = parse_mjcf_joints(copy);
    // By name, in order within one name (unnamed joints of one body share theirs).
    std::map<std::string, std::vector<const ExtractedJoint*>> by_name;
    // The lists hold pointers into ours, which therefore must not change or go away while they are
    // used.
    for (const auto& j : ours) by_name[j.joint].push_back(&j);
    std::map<std::string, std::size_t> used;
    std::size_t compared = 0;
    for (int i = 0; i < model->njnt; ++i) {
      if (model->jnt_type[i] == mjJNT_FREE) continue;  // freejoint elements yield no record
      const int body = model->jnt_bodyid[i];
      // The name is null for an unnamed joint or body, so the fallbacks below have to be built
      // exactly as the extractor builds them, or the lookup by name fails.
      const char* named = mj_id2name(model, mjOBJ_JOINT, i);
      const auto body_name = [&](int id) {
        const char* text = mj_id2name(model, mjOBJ_BODY, id);
        return std::string(text ? text : "body");
      };
      const std::string jname = named ? named : body_name(body) + "_joint";
      const auto it = by_name.find(jname);
      // A joint that MuJoCo has and the extractor lacks fails here, including one too many under a
      // shared name. The count after the loop covers the opposite case, a record MuJoCo does not
      // know.
      ASSERT_TRUE(it != by_name.end() && used[jname] < it->second.size()) << name << " " << jname;
      const ExtractedJoint& j = *it->second[used[jname]++];
      ++compared;
      EXPECT_EQ(j.child, body_name(body)) << jname;
      const int parent = model->body_parentid[body];
      // Body 0 is the world in MuJoCo, and the extractor calls it "world".
      EXPECT_EQ(j.parent, parent == 0 ? "world" : body_name(parent)) << jname;
      const bool has_range = j.limit.has_value();
      switch (model->jnt_type[i]) {
        // A hinge's type depends on whether it has a limit, so the expected type is taken from the
        // record's own limit.
        case mjJNT_HINGE: EXPECT_EQ(j.type, has_range ? "revolute" : "continuous") << jname; break;
        case mjJNT_SLIDE: EXPECT_EQ(j.type, "prismatic") << jname; break;
        case mjJNT_BALL: EXPECT_EQ(j.type, "spherical") << jname; break;
        default: ADD_FAILURE() << jname;
      }
      // MuJoCo stores the axis normalised; the record keeps it as written.
      const mjtNum* axis = model->jnt_axis + 3 * i;
      const double norm = std::hypot((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*j.axis)[k] / norm, axis[k], 1e-9) << jname;
      if (has_range) {
        // The ranges are stored in pairs, with hinge angles in radians, so this also checks the
        // conversion from degrees.
        EXPECT_NEAR(*j.limit->lower, model->jnt_range[2 * i], 1e-9) << jname;
        EXPECT_NEAR(*j.limit->upper, model->jnt_range[2 * i + 1], 1e-9) << jname;
      }
    }
    // Each match used up one record, so equal counts mean that none of the extractor's joints was
    // left over.
    EXPECT_EQ(compared, ours.size()) << name;
    std::cout << "[mujoco] " << name << ": " << compared << " joints compared\n";
    models += compared > 0;
    // A model from mj_loadXML belongs to the caller, and nothing may read its arrays after this.
    mj_deleteModel(model);
  }
  // A model adds 1 only if at least one of its joints was compared, so a sample that yields no
  // joints cannot pass unnoticed.
  EXPECT_EQ(models, 4);
}

}  // namespace
}  // namespace kinemora::corpus
