// The tolerant URDF reader: records of a small robot, every failure kind,
// and urdfdom's reading of every corpus URDF as the oracle.
#include <cmath>
#include <iostream>

#include <gtest/gtest.h>
#include <urdf_parser/urdf_parser.h>

#include "corpus_data.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {

using testing::TempDir;

// The file name matters as much as the text, because a robot that gives no usable name is named
// after the file's stem.
ParsedRobot parse_text(const TempDir& dir, const std::string& name, const std::string& text) {
  return parse_urdf_file(dir.write(name, text));
}

// One robot packs in many odd inputs: `base` has repeated and incomplete elements, `tip` has
// values that do not parse, and the third link has no name. The joints run from well formed (`j1`)
// to nearly empty (`j2`). The reader keeps what was written and leaves the rest unset, without
// failing the file.
TEST(UrdfParse, ReadsLinksAndJointsAsWritten) {
  TempDir dir;
  const ParsedRobot robot = parse_text(dir, "arm.urdf", R"(<?xml version="1.0"?>
<robot name="arm" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <link name="base">
    <inertial><mass value="2.5"/><inertia ixx="1" iyz="-0" izz="nan"/></inertial>
    <visual><geometry><cylinder radius="0.05"/><box/></geometry></visual>
    <visual><geometry><sphere radius="9"/></geometry></visual>
    <collision><geometry><box size="1 2"/><mesh filename="package://p/m.STL" scale="2"/></geometry></collision>
  </link>
  <link name="tip">
    <inertial><origin xyz="1 2 3" rpy="0 0 1"/><mass value="abc"/></inertial>
    <visual><material name="red"/></visual>
    <collision><geometry><mesh filename="m.dae" scale=""/></geometry></collision>
  </link>
  <link><visual><geometry><sphere/><capsule radius="1" length="2"/></geometry></visual></link>
  <gazebo><link name="ghost"/><joint name="ghost_joint" type="fixed"/></gazebo>
  <joint name="j1" type="revolute">
    <origin xyz="0 0 0.1" rpy="0 1.57 0"/>
    <parent link="base"/><child link="tip"/>
    <axis xyz="0 0 1"/>
    <limit effort="10"/>
    <dynamics damping="0.5"/>
    <mimic joint="j0"/>
  </joint>
  <joint name="j2">
    <parent/><axis/>
  </joint>
  <joint name="j3" type="Continuous"><axis xyz="1 0.1 0"/><limit lower="-1" upper="1" effort="x" velocity="3"/></joint>
</robot>)");
  // The checks below index into the lists, so a failed parse has to stop the test here. The error
  // is only dereferenced when the assertion fails, which is when it is set.
  ASSERT_TRUE(robot.ok()) << *robot.error;
  EXPECT_EQ(robot.name, "arm");
  ASSERT_EQ(robot.links.size(), 3u);  // the simulator block's link is not read

  const Link& base = robot.links[0];
  ASSERT_TRUE(base.inertial);
  EXPECT_EQ(base.inertial->mass, 2.5);
  EXPECT_EQ(base.inertial->origin_xyz, (std::array<double, 3>{0, 0, 0}));
  ASSERT_TRUE(base.inertial->inertia);
  // The inertia array puts ixx at index 0, iyz at 4 and izz at 5. The text "nan" counts as a
  // number and is stored as NaN, unlike the "abc" mass of `tip`, which leaves its field empty.
  EXPECT_EQ((*base.inertial->inertia)[0], 1.0);
  EXPECT_FALSE(std::signbit((*base.inertial->inertia)[4]));  // -0 becomes 0.0
  EXPECT_TRUE(std::isnan((*base.inertial->inertia)[5]));
  ASSERT_TRUE(base.visual);  // the first visual only; box outranks the cylinder
  EXPECT_EQ(base.visual->kind, "box");
  // A box without a size attribute still gets three numbers, all zero, so a box's size can be read
  // without checking its length.
  EXPECT_EQ(base.visual->size, (std::vector<double>{0, 0, 0}));
  ASSERT_TRUE(base.collision);  // a mesh outranks every primitive
  EXPECT_EQ(base.collision->kind, "mesh");
  EXPECT_EQ(base.collision->mesh_file, "package://p/m.STL");
  EXPECT_EQ(base.collision->mesh_scale, (std::array<double, 3>{2, 0, 0}));  // one number is not spread
  // The same geometry also holds a box with size "1 2". Nothing of it is kept once the mesh wins.
  EXPECT_FALSE(base.collision->size);

  const Link& tip = robot.links[1];
  // An unreadable mass empties only that field; the inertial block and its origin survive.
  EXPECT_FALSE(tip.inertial->mass);
  EXPECT_EQ(tip.inertial->origin_xyz, (std::array<double, 3>{1, 2, 3}));
  EXPECT_FALSE(tip.inertial->inertia);
  EXPECT_FALSE(tip.visual);  // a visual without geometry
  // An empty scale attribute counts as no scale at all, while the single number on `base` is
  // padded with zeros to three.
  EXPECT_FALSE(tip.collision->mesh_scale);

  const Link& third = robot.links[2];
  EXPECT_EQ(third.name, "");
  EXPECT_EQ(third.visual->kind, "sphere");
  // A sphere without a radius gets a one-element size holding 0.0. The capsule beside it does not
  // displace the sphere.
  EXPECT_EQ(third.visual->size, (std::vector<double>{0.0}));
  EXPECT_FALSE(third.inertial);

  // Three joints also means that `ghost_joint`, nested in the gazebo block, was not picked up.
  ASSERT_EQ(robot.joints.size(), 3u);
  const Joint& j1 = robot.joints[0];
  EXPECT_EQ(j1.type, "revolute");
  EXPECT_EQ(j1.parent, "base");
  EXPECT_EQ(j1.child, "tip");
  EXPECT_EQ(j1.origin_rpy, (std::array<double, 3>{0, 1.57, 0}));
  EXPECT_EQ(j1.axis_canonical, "+Z");
  EXPECT_EQ(j1.axis_deviation_deg, 0.0);
  ASSERT_TRUE(j1.limit);
  // Bounds that the file leaves out stay empty and do not become 0, so a caller can tell a missing
  // limit from a limit of zero.
  EXPECT_FALSE(j1.limit->lower);
  EXPECT_FALSE(j1.limit->upper);
  EXPECT_EQ(j1.limit->effort, 10.0);
  EXPECT_FALSE(j1.limit->velocity);
  EXPECT_EQ(j1.dynamics->damping, 0.5);
  EXPECT_FALSE(j1.dynamics->friction);
  EXPECT_EQ(j1.mimic->joint, "j0");
  EXPECT_FALSE(j1.mimic->multiplier);  // no default multiplier or offset
  EXPECT_FALSE(j1.mimic->offset);

  const Joint& j2 = robot.joints[1];
  // A missing type attribute reads as "unknown". The parent element without a link and the absent
  // child element both give an empty string.
  EXPECT_EQ(j2.type, "unknown");
  EXPECT_EQ(j2.parent, "");
  EXPECT_EQ(j2.child, "");
  EXPECT_EQ(j2.axis, (std::array<double, 3>{0, 0, 0}));  // axis element without xyz
  EXPECT_EQ(j2.axis_canonical, "zero");
  EXPECT_FALSE(j2.limit);
  EXPECT_FALSE(j2.dynamics);
  EXPECT_FALSE(j2.mimic);

  const Joint& j3 = robot.joints[2];
  EXPECT_EQ(j3.type, "Continuous");  // stored as written
  EXPECT_EQ(j3.axis_canonical, "other");
  // The axis (1, 0.1, 0) leans atan(0.1), about 5.711 degrees, away from +X. That is too far to be
  // called "+X", so the canonical label is "other" while the deviation still records how close it
  // came.
  EXPECT_NEAR(*j3.axis_deviation_deg, 5.711, 1e-3);
  EXPECT_EQ(j3.limit->lower, -1.0);
  // The effort "x" is dropped on its own; the numbers around it in the same limit element are
  // kept.
  EXPECT_FALSE(j3.limit->effort);
  EXPECT_EQ(j3.limit->velocity, 3.0);
}

// No default axis is filled in here, and all three axis fields stay empty together. This differs
// from an axis element without xyz, which gives a zero vector labelled "zero".
TEST(UrdfParse, AJointWithoutAxisElementHasNoAxisFields) {
  TempDir dir;
  const ParsedRobot robot = parse_text(dir, "r.urdf", R"(<robot name="r"><joint name="j" type="fixed"/></robot>)");
  ASSERT_EQ(robot.joints.size(), 1u);
  EXPECT_FALSE(robot.joints[0].axis);
  EXPECT_FALSE(robot.joints[0].axis_canonical);
  EXPECT_FALSE(robot.joints[0].axis_deviation_deg);
}

TEST(UrdfParse, UnusableFilesComeBackWithTheirError) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string text;
    std::string error_prefix;
  };
  // Some cases fix which error wins. `broken.urdf` is also malformed XML, yet is reported as
  // xacro. In `open.urdf` the comment never closes, so the xacro tag inside it does not count and
  // the parse error is reported. Lines count from 1 and columns from 0: in `mismatch.urdf`,
  // `<link>` takes columns 0 to 5 and the `</` two more, giving column 8. `deep.urdf` holds its
  // robot two levels down, which is too deep to be found.
  const std::vector<Case> cases = {
      {"live.urdf", "<robot name='r'><!-- a --><link name='${x}'/></robot>", "unexpanded-xacro"},
      {"broken.urdf", "<robot><xacro:macro name='m'>", "unexpanded-xacro"},
      {"open.urdf", "<robot><!-- a -- > <xacro:include/>", "xml parse error: "},
      {"empty.urdf", "", "xml parse error: no element found: line 1, column 0"},
      {"mismatch.urdf", "<robot>\n<link></robot>", "xml parse error: mismatched tag: line 2, column 8"},
      {"unbound.urdf", "<robot><a:link/></robot>", "xml parse error: unbound prefix: line 1, column 7"},
      {"unclosed.urdf", "<robot>", "xml parse error: no element found: line 1, column 7"},
      {"text.urdf", "x", "xml parse error: syntax error: line 1, column 0"},
      {"model.sdf", "<sdf version='1.6'><model name='m'/></sdf>", "no <robot> root (got <sdf>)"},
      {"deep.urdf", "<x><y><robot name='r'/></y></x>", "no <robot> root (got <x>)"},
      {"ns.urdf", "<robot xmlns='urn:r'/>", "no <robot> root (got <{urn:r}robot>)"},
  };
  for (const Case& c : cases) {
    const ParsedRobot robot = parse_text(dir, c.file, c.text);
    ASSERT_FALSE(robot.ok()) << c.file;
    EXPECT_EQ(robot.error->substr(0, c.error_prefix.size()), c.error_prefix) << c.file << ": " << *robot.error;
    EXPECT_TRUE(robot.links.empty() && robot.joints.empty()) << c.file;
    // The stem is used even where the text names the robot: `live.urdf` says "r" but comes back as
    // "live".
    EXPECT_EQ(robot.name, std::filesystem::path(c.file).stem().string());
  }

  // A path that does not exist and a path that is a folder both come back as a result carrying an
  // error, with path and name still filled in.
  for (const auto& path : {dir / "missing.urdf", dir.path()}) {
    const ParsedRobot robot = parse_urdf_file(path);
    ASSERT_FALSE(robot.ok());
    EXPECT_EQ(robot.error->rfind("read failed: ", 0), 0u) << *robot.error;
    EXPECT_EQ(robot.path, path.string());
    EXPECT_EQ(robot.name, path.stem().string());
  }
}

TEST(UrdfParse, ToleratesWhatHarvestedFilesHold) {
  TempDir dir;
  // A robot under another root element; a nameless robot takes the file stem.
  const ParsedRobot wrapped = parse_text(dir, "w.urdf", "<world><robot><link name='a'/></robot></world>");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped.name, "w");
  EXPECT_EQ(wrapped.links.size(), 1u);
  // Only the last extension is removed, so ".urdf" stays in the name.
  EXPECT_EQ(parse_text(dir, "robot.urdf.xacro", "<robot/>").name, "robot.urdf");

  // Bytes that are not UTF-8 are dropped, whatever encoding the file declares.
  const ParsedRobot latin = parse_text(
      dir, "l.urdf", "<?xml version='1.0' encoding='ISO-8859-1'?><robot name='r\xe9sum\xc3\xa9'><link name='a\xff'/></robot>");
  ASSERT_TRUE(latin.ok()) << *latin.error;
  // The lone byte E9 is dropped, although it is a valid letter in the declared ISO-8859-1. The
  // pair C3 A9 is valid UTF-8 and stays as one character.
  EXPECT_EQ(latin.name, "rsum\xc3\xa9");
  EXPECT_EQ(latin.links[0].name, "a");

  // Declaring the xacro namespace without using it is plain URDF, and so is
  // a file whose only xacro is commented out.
  EXPECT_TRUE(parse_text(dir, "x.urdf", "<robot xmlns:xacro='http://ros.org/wiki/xacro' name='x'/>").ok());
  const ParsedRobot commented =
      parse_text(dir, "c.urdf", "<robot name='c'><!-- <xacro:stairs n='${n}'/> --><link name='a'/></robot>");
  ASSERT_TRUE(commented.ok()) << *commented.error;
  EXPECT_EQ(commented.links.size(), 1u);
}

// urdfdom reads every corpus URDF it accepts to the same joints.
TEST(UrdfParse, AgreesWithUrdfdomOnTheCorpus) {
  const auto dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no robot-description corpus";
  int compared = 0, joints = 0, refused = 0;
  // Xacro rows are tried as well, since some may be plain URDF inside. Those that our reader turns
  // down are skipped below without being counted.
  for (const auto& row : testing::read_index(dir)) {
    if (row["format"] != "urdf" && row["format"] != "xacro") continue;
    const auto path = dir / row["path"];
    const ParsedRobot ours = parse_urdf_file(path);
    if (!ours.ok()) continue;
    // urdfdom returns a null model for a file it rejects. Such files are counted for the printed
    // summary, but do not fail the test.
    const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(read_text_file(path));
    if (!model) {
      ++refused;
      continue;
    }
    ++compared;
    joints += static_cast<int>(ours.joints.size());
    // urdfdom keeps its joints in a map keyed by name, so the order in the file cannot be
    // compared. The equal count, together with the lookup of each of our names, stands in for it.
    ASSERT_EQ(ours.joints.size(), model->joints_.size()) << path;
    for (const Joint& j : ours.joints) {
      const auto it = model->joints_.find(j.name);
      ASSERT_NE(it, model->joints_.end()) << path << " " << j.name;
      const urdf::Joint& theirs = *it->second;
      static const std::map<int, std::string> kTypes = {
          {urdf::Joint::REVOLUTE, "revolute"}, {urdf::Joint::CONTINUOUS, "continuous"},
          {urdf::Joint::PRISMATIC, "prismatic"}, {urdf::Joint::FLOATING, "floating"},
          {urdf::Joint::PLANAR, "planar"}, {urdf::Joint::FIXED, "fixed"}};
      // `at` throws for a type outside the table, so an unexpected urdfdom type fails the test.
      EXPECT_EQ(j.type, kTypes.at(theirs.type)) << path << " " << j.name;
      EXPECT_EQ(j.parent, theirs.parent_link_name);
      EXPECT_EQ(j.child, theirs.child_link_name);
      // urdfdom gives an axis-less joint +X, and none to fixed and floating joints.
      if (j.axis && theirs.type != urdf::Joint::FIXED && theirs.type != urdf::Joint::FLOATING) {
        EXPECT_NEAR((*j.axis)[0], theirs.axis.x, 1e-12) << path << " " << j.name;
        EXPECT_NEAR((*j.axis)[1], theirs.axis.y, 1e-12);
        EXPECT_NEAR((*j.axis)[2], theirs.axis.z, 1e-12);
      }
      // Whether a limit element exists must agree before its values are compared, because the 0
      // used for missing bounds would hide that difference.
      EXPECT_EQ(j.limit.has_value(), theirs.limits != nullptr) << path << " " << j.name;
      if (j.limit && theirs.limits) {
        // urdfdom fills a missing bound with 0.
        EXPECT_EQ(j.limit->lower.value_or(0.0), theirs.limits->lower) << path << " " << j.name;
        EXPECT_EQ(j.limit->upper.value_or(0.0), theirs.limits->upper) << path << " " << j.name;
        EXPECT_EQ(j.limit->effort.value_or(0.0), theirs.limits->effort) << path << " " << j.name;
        EXPECT_EQ(j.limit->velocity.value_or(0.0), theirs.limits->velocity) << path << " " << j.name;
      }
    }
  }
  std::cout << "[urdfdom] " << compared << " files (" << joints << " joints) compared, " << refused
            << " refused by urdfdom\n";
  // Files can drop out at several points above, so this floor keeps the test from passing with
  // little or nothing compared.
  EXPECT_GE(compared, 100);
}

}  // namespace
}  // namespace kinemora::corpus
