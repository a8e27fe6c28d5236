// Description versions: reading a URDF's comparable content, the diff with
// its tolerances and report, and the diff of two project snapshots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "kinemora/rodudevere/versions.hpp"
#include "rodudevere/project_fixtures.hpp"
#include "rodudevere/versions_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rodudevere {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::TempDir;
using testing::arm_urdf;
using testing::ArmParts;

// Parses inline XML through the same from_element path for each case, so reader and diff tests can
// state their input beside what they expect; "test" is just the name handed to the parser.
Description read(const std::string& xml) { return Description::from_element(formats::parse_xml(xml, "test")); }

TEST(DescriptionRead, DefaultsNumberListsMeshesAndRepeatedNames) {
  // Link a is declared twice and nested sits inside a group, so two links remain: a and b. The
  // second a replaces the content of the first entirely, which is why its missing inertia reads as
  // 0.0 rather than keeping the earlier 1 and 2.
  const Description d = read(
      "<robot name='r'>"
      "<link name='a'><inertial><mass/><inertia ixx='1' izz='2' ixy='9'/></inertial>"
      "<visual><geometry><mesh filename='package://p/meshes/x.stl'/></geometry></visual>"
      "<collision><geometry><mesh filename='x.stl/'/></geometry></collision><mesh filename=''/></link>"
      "<link name='b'><inertial><mass value='1'/></inertial></link>"
      "<link name='a'><inertial><mass value='2'/></inertial><visual><mesh filename='dir/./b.stl'/>"
      "<mesh filename='a.stl'/></visual></link>"
      "<group><link name='nested'/></group>"
      "<joint name='j'><axis xyz='1,2'/><origin xyz='1 2 3 4'/><limit lower='-1'/></joint>"
      "<joint name='k' type=''><limit upper='1'/></joint></robot>");
  EXPECT_EQ(d.robot_name, "r");
  ASSERT_EQ(d.links.size(), 2u);
  EXPECT_EQ(d.links.entries[0].first, "a");  // first place, last content
  // Mesh names lose their folder and come out sorted, so dir/./b.stl and a.stl give a.stl, b.stl.
  // Scales are kept per mesh, here two unit ones, while colours are kept per visual: one visual
  // with two meshes gives a single empty colour.
  EXPECT_EQ(d.links.entries[0].second, (LinkInfo{"a", 2.0, 0.0, {"a.stl", "b.stl"}, {{1, 1, 1}, {1, 1, 1}}, {std::nullopt}}));
  const JointInfo& j = *d.joints.find("j");
  // A joint with no type attribute reads as fixed, whereas k below states an empty type and keeps
  // it as the empty string.
  EXPECT_EQ(j.type, "fixed");
  // Number lists accept commas, are padded with zeros when short (1,2 becomes 1 2 0) and are cut
  // to three when long (1 2 3 4 becomes 1 2 3).
  EXPECT_EQ(j.axis, (Vec3{1, 2, 0}));
  EXPECT_EQ(j.xyz, (Vec3{1, 2, 3}));
  // The lower bound decides whether a range exists: with lower alone the upper defaults to 0, but
  // k, which states upper alone, has no limits at all.
  EXPECT_EQ(j.limits, (std::pair{-1.0, 0.0}));
  EXPECT_EQ(d.joints.find("k")->type, "");
  EXPECT_FALSE(d.joints.find("k")->limits);

  // The first link a of the document above is overwritten there, so its content is read again here
  // on its own.
  const LinkInfo first = read("<robot><link name='a'><inertial><inertia ixx='1' izz='2' ixy='9'/></inertial>"
                              "<visual><mesh filename='package://p/meshes/x.stl'/></visual>"
                              "<collision><mesh filename='x.stl/'/></collision></link></robot>")
                             .links.entries[0]
                             .second;
  // The trace sums the diagonal, with the absent iyy counted as 0: 1 + 0 + 2 = 3. The off-diagonal
  // ixy of 9 plays no part.
  EXPECT_EQ(first.inertia_trace, 3.0);
  // Visual and collision meshes share one list and duplicates stay, so the same file used for both
  // appears twice. The trailing slash of x.stl/ is dropped.
  EXPECT_EQ(first.meshes, (std::vector<std::string>{"x.stl", "x.stl"}));

  // An absent attribute takes its default, but one that is present and blank, or a list with one
  // unreadable number, must raise an error instead of quietly becoming 0.
  for (const char* bad : {"<robot><link name='a'><inertial><mass value=' '/></inertial></link></robot>",
                          "<robot><joint name='j'><limit lower=''/></joint></robot>",
                          "<robot><joint name='j'><origin xyz='0 x 0'/></joint></robot>"}) {
    EXPECT_THROW(read(bad), DescriptionReadError) << bad;
  }
}

TEST(DescriptionDiffMeasures, AnglesDistancesAndRelativeDifferences) {
  // Directions are compared as lines, so an axis and its reverse are 0 degrees apart and a flipped
  // sign does not show up in this measure.
  EXPECT_EQ(angle_deg({0, 0, 1}, {0, 0, -1}), 0.0);
  EXPECT_DOUBLE_EQ(angle_deg({1, 0, 0}, {0, 1, 0}), 90.0);
  // A zero vector has no direction; the result must be 0 rather than NaN, which would make later
  // comparisons with a tolerance meaningless.
  EXPECT_EQ(angle_deg({0, 0, 0}, {1, 0, 0}), 0.0);
  // These two straddle one degree: atan(0.0175) is about 1.003 degrees and atan(0.017) about
  // 0.974.
  EXPECT_GT(angle_deg({1, 0, 0}, {1, 0.0175, 0}), 1.0);
  EXPECT_LT(angle_deg({1, 0, 0}, {1, 0.017, 0}), 1.0);
  // The difference is divided by the larger magnitude, so 2 against 1 gives 1/2. Opposite signs
  // can exceed 1: -1 against 1 gives 2/1. Two zeros give 0 instead of dividing by zero.
  EXPECT_EQ(rel_difference(2.0, 1.0), 0.5);
  EXPECT_EQ(rel_difference(-1.0, 1.0), 2.0);
  EXPECT_EQ(rel_difference(0.0, 0.0), 0.0);
  EXPECT_EQ(distance({0, 0, 0}, {0.00006, 0.00008, 0}), 0.0001);
}

// The variant table: each candidate differs from the base arm in one way.
TEST(DescriptionDiff, VariantTableGivesExactlyTheExpectedEntries) {
  TempDir dir;
  write_text_atomic(dir / "base.urdf", arm_urdf());
  struct Variant {
    const char* name;
    ArmParts parts;
    const char* expected;  // {"links": ..., "joints": ...} of to_dict
  };
  // Starts from the default arm and applies one change, so whatever a variant does not name stays
  // equal to base.urdf and cannot add entries of its own.
  auto with = [](auto change) {
    ArmParts p;
    change(p);
    return p;
  };
  // Pairs of rows bracket the tolerances: a mass change of 0.09% is dropped and 0.2% reported, an
  // origin shift of 0.1 mm dropped and 0.2 mm reported. Inertia is compared by its trace, so
  // 0.0102 on each diagonal term shows as 0.0306. The axis angle is atan(0.02), about 1.146
  // degrees, reported as 1.15.
  const std::vector<Variant> variants = {
      {"mass +0.2%", with([](ArmParts& p) { p.base_mass = "1.002"; }),
       R"({"links":{"added":[],"removed":[],"changed":[{"link":"base","changes":{"mass":{"from":1.0,"to":1.002,"pct":0.2}}}]},
          "joints":{"added":[],"removed":[],"changed":[]}})"},
      {"mass +0.09% is noise", with([](ArmParts& p) { p.base_mass = "1.0009"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[]}})"},
      {"inertia +2%", with([](ArmParts& p) { p.inertia = "0.0102"; }),
       R"({"links":{"added":[],"removed":[],"changed":[{"link":"base","changes":{"inertia":{"from":0.03,"to":0.0306}}}]},
          "joints":{"added":[],"removed":[],"changed":[]}})"},
      {"axis 1.15 deg", with([](ArmParts& p) { p.axis = "0 0.02 1"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"axis":{"from":[0.0,0.0,1.0],"to":[0.0,0.02,1.0],"angle_deg":1.15}}}]}})"},
      {"origin 0.2 mm", with([](ArmParts& p) { p.origin = "0 0 0.1002"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"origin_xyz":{"from":[0.0,0.0,0.1],"to":[0.0,0.0,0.1002],"moved_m":0.0002}}}]}})"},
      {"origin 0.1 mm is noise", with([](ArmParts& p) { p.origin = "0 0.0001 0.1"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[]}})"},
      {"limits removed", with([](ArmParts& p) { p.limit = "<limit effort=\"10\" velocity=\"1\"/>"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"limits":{"from":[-1.57,1.57],"to":null}}}]}})"},
      {"effort and velocity", with([](ArmParts& p) {
         // The range repeats the base values, so limits are not listed. The omitted velocity reads
         // as null, not as 0.
         p.limit = "<limit lower=\"-1.57\" upper=\"1.57\" effort=\"12\"/>";
       }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"effort":{"from":10.0,"to":12.0},"velocity":{"from":1.0,"to":null}}}]}})"},
      {"damping and friction", with([](ArmParts& p) { p.joint_extra = "<dynamics damping=\"0.5\" friction=\"0.1\"/>"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"damping":{"from":null,"to":0.5},"friction":{"from":null,"to":0.1}}}]}})"},
      {"mimic", with([](ArmParts& p) { p.joint_extra = "<mimic joint=\"j_base\" multiplier=\"-1\" offset=\"0.2\"/>"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":[],"removed":[],"changed":[
          {"joint":"j_arm","changes":{"mimic":{"from":null,"to":["j_base",-1.0,0.2]}}}]}})"},
      {"joint renamed", with([](ArmParts& p) { p.joint = "j_arm2"; }),
       R"({"links":{"added":[],"removed":[],"changed":[]},"joints":{"added":["j_arm2"],"removed":["j_arm"],"changed":[]}})"},
  };
  for (const Variant& v : variants) {
    write_text_atomic(dir / "new.urdf", arm_urdf(v.parts));
    const DescriptionDiff diff = diff_urdfs(dir / "base.urdf", dir / "new.urdf");
    const Json d = diff.to_dict();
    const Json expected = parse_json(v.expected);
    EXPECT_EQ(d["links"], expected["links"]) << v.name;
    EXPECT_EQ(d["joints"], expected["joints"]) << v.name;
    // The flag must agree with the expected lists. Looking at added joints is enough for the
    // rename, since that row fills added and removed together.
    EXPECT_EQ(d["changed"], !expected["links"]["changed"].empty() || !expected["joints"]["changed"].empty() ||
                                !expected["joints"]["added"].empty())
        << v.name;
  }
}

// How a link looks: the scale of its meshes and the colour of its visuals,
// stated inline or by a robot-level material's name.
TEST(DescriptionDiff, MeshScalesAndColours) {
  // The robot-level paint material is declared in every variant; whether it matters depends on the
  // material text given to the visual.
  const auto arm = [](const std::string& scale, const std::string& material, const std::string& paint) {
    return read(arm_urdf(ArmParts{
        .arm_visual = "<visual><geometry><mesh filename=\"arm.stl\"" + scale + "/></geometry>" + material + "</visual>",
        .materials = "<material name=\"paint\"><color rgba=\"" + paint + "\"/></material>"}));
  };
  // With no colour of its own, this visual material takes the colour of the robot-level material
  // of the same name.
  const std::string named = "<material name=\"paint\"/>";
  const std::string blue = "<material name=\"x\"><color rgba=\"0 0 1 1\"/></material>";
  const Description base = arm("", blue, "1 0 0 1");
  EXPECT_FALSE(diff_descriptions(base, arm(" scale=\"1 1 1\"", blue, "0 1 0 1")).changed())
      << "a stated unit scale, and a robot-level colour no visual uses";
  // Paint is red on both sides, so the colour entry comes from the visual switching from its
  // inline blue to the named material.
  const DescriptionDiff diff = diff_descriptions(base, arm(" scale=\"0.001 0.001 0.001\"", named, "1 0 0 1"));
  EXPECT_EQ(diff.to_dict()["links"]["changed"],
            parse_json(R"([{"link":"arm","changes":{"mesh_scales":{"from":[[1.0,1.0,1.0]],"to":[[0.001,0.001,0.001]]},
                           "colors":{"from":[[0.0,0.0,1.0,1.0]],"to":[[1.0,0.0,0.0,1.0]]}}}])"));
  EXPECT_FALSE(diff.kinematic_changed());
  EXPECT_NE(diff.to_markdown().find("- `arm` colors: [[0.0, 0.0, 1.0, 1.0]] -> [[1.0, 0.0, 0.0, 1.0]]\n"),
            std::string::npos);
  EXPECT_FALSE(diff_descriptions(base, arm("", "", "1 0 0 1")).to_dict()["links"]["changed"].empty())
      << "a colour dropped";
}

TEST(DescriptionDiff, KinematicSplitSummaryDictAndReport) {
  DescriptionDiff empty;
  EXPECT_FALSE(empty.changed());
  EXPECT_EQ(empty.to_markdown(),
            "# Description diff\n\n0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, 0 changed; "
            "mass 0.0000 -> 0.0000 kg\n\nNo differences.\n");

  Description a = read(arm_urdf());
  Description b = read(arm_urdf(ArmParts{.base_mass = "2.5"}));
  // The parsed mass is set directly. The other link masses add 0.5 kg, so the report's totals are
  // 2.0 + 0.5 = 2.5 and 2.5 + 0.5 = 3.0.
  a.links.entries[0].second.mass = 2.0;
  DescriptionDiff mass_only = diff_descriptions(a, b);
  EXPECT_TRUE(mass_only.changed());
  EXPECT_FALSE(mass_only.kinematic_changed());
  EXPECT_EQ(mass_only.to_markdown(),
            "# Description diff\n\n0 link(s) added, 0 removed, 1 changed; 0 joint(s) added, 0 removed, 0 changed; "
            "mass 2.5000 -> 3.0000 kg\n\n## Link changes\n- `base` mass: 2.0 -> 2.5\n\n");

  // A mimic couples one joint's motion to another and counts as kinematic; damping, like mass,
  // changes the dynamics alone.
  EXPECT_TRUE(diff_descriptions(read(arm_urdf()), read(arm_urdf(ArmParts{.joint_extra = "<mimic joint=\"j\"/>"})))
                  .kinematic_changed());
  EXPECT_FALSE(diff_descriptions(read(arm_urdf()), read(arm_urdf(ArmParts{.joint_extra = "<dynamics damping=\"1\"/>"})))
                   .kinematic_changed());
  // An empty limit element removes effort and velocity along with the range, so the report is
  // searched for the range's line rather than compared whole.
  DescriptionDiff limits = diff_descriptions(read(arm_urdf()), read(arm_urdf(ArmParts{.limit = "<limit/>"})));
  EXPECT_TRUE(limits.kinematic_changed());
  EXPECT_NE(limits.to_markdown("Diff vs current version").find("- `j_arm` limits: [-1.57, 1.57] -> None\n"),
            std::string::npos);
  std::vector<std::string> keys;
  // The dictionary needs a name: items() refers to the object it is called on, and a temporary
  // could be gone before the loop runs.
  const Json limits_dict = limits.to_dict();
  for (const auto& [key, value] : limits_dict.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "changed", "kinematic_changed", "summary", "mass_before",
                                            "mass_after", "links", "joints"}));
  // Values print in Python's style: null as None, strings in single quotes, and double quotes
  // where the text holds an apostrophe.
  EXPECT_EQ(display_value(Json::array({"base.stl", "it's"})), "['base.stl', \"it's\"]");
  EXPECT_EQ(display_value(1e-05), "1e-05");
}

TEST(VersionDiff, PicksVersionsAndNamesWhatIsMissing) {
  TempDir dir;
  testing::write_converted(dir.path(), "arm", "/cad/arm.step");
  write_text_atomic(dir / "arm.urdf", arm_urdf());
  SyncProject p = SyncProject::init(dir.path(), dir / "arm.review.json");
  try {
    diff_versions(dir.path());
    FAIL();
  } catch (const VersionDiffError& e) {
    EXPECT_STREQ(e.what(), "need two snapshotted versions to diff (have [1])");
  }
  write_text_atomic(dir / "v2.urdf", arm_urdf(ArmParts{.axis = "0 1 0"}));
  p.snapshot(2, dir / "v2.urdf");
  // Numbers 3 and 4 are left out so that choosing the neighbouring version must go by the
  // snapshots that exist, not by subtracting one.
  write_text_atomic(dir / "v5.urdf", arm_urdf(ArmParts{.joint = "j_other"}));
  p.snapshot(5, dir / "v5.urdf");

  VersionDiff latest = diff_versions(dir.path());
  EXPECT_EQ(latest.old_version, 2);
  EXPECT_EQ(latest.new_version, 5);
  EXPECT_EQ(latest.diff.joints_added, (std::vector<std::string>{"j_other"}));
  // With one side given, the other is filled in: an old version is compared with the latest, a new
  // one with the snapshot before it.
  EXPECT_EQ(diff_versions(dir.path(), 1).new_version, 5);
  EXPECT_EQ(diff_versions(dir.path(), std::nullopt, 2).old_version, 1);
  // Nothing precedes version 1, so no pair can be chosen; below, version 3 is asked for by number
  // and raises the separate missing-snapshot error.
  EXPECT_THROW(diff_versions(dir.path(), std::nullopt, 1), VersionDiffError);
  EXPECT_THROW(diff_versions(dir.path(), 1, 3), SnapshotMissingError);
  EXPECT_FALSE(diff_versions(dir.path(), 2, 2).diff.changed());
}

}  // namespace
}  // namespace kinemora::rodudevere
