#include "kinemora/export/moveit_package.hpp"

#include <map>
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "kinemora/engine/errors.hpp"
#include "kinemora/export/mock_ros2_control.hpp"
#include "kinemora/export/moveit_srdf.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using K = JointKind;
using kinemora::testing::run_command;
using kinemora::testing::TempDir;

JointPrediction J(std::string parent, std::string child, K kind = K::REVOLUTE) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.limits = std::pair{-1.0, 1.0};
  return j;
}

const std::vector<JointPrediction> kArm = {J("base", "link1"), J("link1", "link2"), J("link2", "tool", K::FIXED),
                                           J("tool", "finger", K::PRISMATIC)};

// A description URDF in the shape the ROS 2 package writes: a Gazebo ros2_control block and its plugin.
std::string description_urdf(const std::string& name) {
  std::string links, joints;
  for (const char* l : {"base", "link1", "link2", "tool", "finger"})
    links += std::string("  <link name=\"") + l +
             "\"><inertial><mass value=\"1\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" "
             "izz=\"1\"/></inertial></link>\n";
  for (const auto& j : kArm) {
    const std::string type = j.kind == K::FIXED ? "fixed" : j.kind == K::PRISMATIC ? "prismatic" : "revolute";
    joints += "  <joint name=\"j_" + j.child + "\" type=\"" + type + "\"><parent link=\"" + j.parent +
              "\"/><child link=\"" + j.child + "\"/>" +
              (j.kind == K::FIXED ? "" : "<limit lower=\"-0.5\" upper=\"0.5\" effort=\"2\" velocity=\"3\"/>") +
              "</joint>\n";
  }
  return "<?xml version=\"1.0\"?>\n<!-- description copy -->\n<robot name=\"" + name + "\">\n" + links + joints +
         "  <ros2_control name=\"GazeboSystem\" type=\"system\">\n    <hardware>\n"
         "      <plugin>gazebo_ros2_control/GazeboSystem</plugin>\n    </hardware>\n"
         "    <joint name=\"j_link1\"><command_interface name=\"position\"/></joint>\n  </ros2_control>\n"
         "  <gazebo><plugin filename=\"libgazebo_ros2_control.so\" name=\"gazebo_ros2_control\"/></gazebo>\n"
         "</robot>\n";
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MoveItPackage, MockBlockReplacesEveryRos2ControlElement) {
  const std::string block = mock_ros2_control_block(kArm, "arm");
  EXPECT_EQ(count(block, "\n") + 1, 4 + 9 * 3 + 1u);
  EXPECT_EQ(block.rfind("<ros2_control name=\"arm_mock_system\" type=\"system\">\n  <hardware>\n"
                        "    <plugin>mock_components/GenericSystem</plugin>\n  </hardware>\n  <joint name=\"j_link1\">\n",
                        0),
            0u);
  EXPECT_EQ(mock_ros2_control_block({J("a", "b", K::FIXED)}, "arm"), "");

  const std::string urdf = description_urdf("arm");
  const std::string copy = inject_mock_ros2_control(urdf, kArm, "arm");
  EXPECT_EQ(count(copy, "<ros2_control"), 1u);
  EXPECT_EQ(count(copy, "GazeboSystem"), 0u);
  EXPECT_EQ(count(copy, "<gazebo>"), 1u);
  EXPECT_EQ(count(copy, "<!-- description copy -->"), 1u);
  EXPECT_LT(copy.find("arm_mock_system"), copy.find("</robot>"));
  EXPECT_GT(copy.find("arm_mock_system"), copy.find("<gazebo>"));
  // Without movable joints the text is returned as it is, Gazebo block and all.
  EXPECT_EQ(inject_mock_ros2_control(urdf, {J("a", "b", K::FIXED)}, "arm"), urdf);
  // Nested and look-alike elements: only ros2_control elements go.
  const std::string nested = inject_mock_ros2_control(
      "<robot name=\"r\"><gazebo><ros2_control name=\"in\"/></gazebo><ros2_control_x/></robot>", kArm, "r");
  EXPECT_EQ(count(nested, "<ros2_control "), 1u);
  EXPECT_EQ(count(nested, "<ros2_control_x"), 1u);
  EXPECT_THROW(inject_mock_ros2_control("<robot name=\"r\">", kArm, "r"), engine::UrdfParseError);

  EXPECT_EQ(urdf_robot_name("<robot name=\"MyBot\"/>"), "MyBot");
  EXPECT_FALSE(urdf_robot_name("<robot/>"));
  EXPECT_FALSE(urdf_robot_name("not xml"));
}

// Per joint of a ros2_control text: "c" per command and "s" per state interface.
std::map<std::string, std::string> interfaces(const std::string& block) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(block.c_str())) << block;
  std::map<std::string, std::string> out;
  for (const pugi::xml_node j : doc.child("ros2_control").children("joint")) {
    std::string& kinds = out[j.attribute("name").value()];
    for (const pugi::xml_node i : j.children()) {
      if (std::string_view(i.name()) == "command_interface") kinds += 'c';
      if (std::string_view(i.name()) == "state_interface") kinds += 's';
    }
  }
  return out;
}

TEST(MoveItPackage, MockBlockCommandsEveryLeaderAndPlansOverLeadersOnly) {
  // A mobile manipulator: two wheels, a two-joint arm, a finger and its mimic
  // follower. And a base with wheels only.
  std::vector<JointPrediction> rover = {J("base", "wheel_left", K::CONTINUOUS), J("base", "wheel_right", K::CONTINUOUS),
                                        J("base", "link1"), J("link1", "link2"),
                                        J("link2", "finger_a", K::PRISMATIC), J("link2", "finger_b", K::PRISMATIC)};
  rover.back().mimic = std::pair{std::string("finger_a"), -1.0};
  const std::vector<JointPrediction> cart = {J("base", "wheel_left", K::CONTINUOUS),
                                             J("base", "wheel_right", K::CONTINUOUS)};
  // The follower is moved by its leader: state only.
  const std::map<std::string, std::string> rover_expected = {
      {"j_wheel_left", "css"}, {"j_wheel_right", "css"}, {"j_link1", "css"},
      {"j_link2", "css"},      {"j_finger_a", "css"},    {"j_finger_b", "ss"}};
  EXPECT_EQ(interfaces(mock_ros2_control_block(rover, "r")), rover_expected);
  EXPECT_EQ(interfaces(mock_ros2_control_block(cart, "c")),
            (std::map<std::string, std::string>{{"j_wheel_left", "css"}, {"j_wheel_right", "css"}}));

  TempDir tmp;
  for (const std::vector<JointPrediction>* joints : {&std::as_const(rover), &cart}) {
    const auto root = export_moveit_config("bot", *joints, tmp.path());
    ASSERT_TRUE(root);
    // A planner projection names leaders only: a follower is no variable of the group's planning space.
    EXPECT_EQ(read_text_file(*root / "config/ompl_planning.yaml").find("j_finger_b"), std::string::npos);
    // Without a limb the catch-all group keeps its solver, as the package's only group.
    if (joints == &cart) {
      EXPECT_NE(read_text_file(*root / "config/kinematics.yaml").find("\nall_joints:\n"), std::string::npos);
    }
  }
}

// The simulated hardware starts where the SRDF's "home" puts the joint, so
// inside its limits: a robot whose travel leaves 0 out (limits edited in a
// review) would otherwise start out of bounds, and MoveIt refuses to plan
// from an invalid start.
TEST(MoveItPackage, MockHardwareStartsAtHomeWithinTheLimits) {
  struct Case {
    const char* what;
    K kind;
    std::optional<std::pair<double, double>> limits;
    const char* start;  // the position state's initial_value
  };
  const std::vector<Case> cases = {
      {"travel around 0", K::REVOLUTE, std::pair{-1.0, 1.0}, "0.0"},
      {"travel above 0", K::REVOLUTE, std::pair{0.2, 1.0}, "0.2"},
      {"travel below 0", K::PRISMATIC, std::pair{-0.04, -0.01}, "-0.01"},
      {"travel ending at -0", K::REVOLUTE, std::pair{-0.85, -0.0}, "0.0"},
      {"a continuous joint", K::CONTINUOUS, std::nullopt, "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JointPrediction joint = J("base", "link1", c.kind);
    joint.limits = c.limits;
    const std::vector<JointPrediction> joints = {joint};
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(mock_ros2_control_block(joints, "r").c_str()));
    const pugi::xml_node position =
        doc.child("ros2_control").child("joint").find_child_by_attribute("state_interface", "name", "position");
    EXPECT_STREQ(position.child_value("param"), c.start);
    const auto states = build_group_states({{"arm", {"j_link1"}, std::nullopt}}, joints);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(std::stod(position.child_value("param")), states[0].values.at(0).second);
  }
}

// What MoveIt reads, read back: every commanded joint (the mock hardware's
// position command interface) has exactly one controller, the same in both
// controller files, so a plan in any group can run; a head on a branch of its
// own sits in no limb or hand and is driven by the catch-all's controller.
// The named states leave the mimic follower to its leader, as MoveIt sets it.
TEST(MoveItPackage, EveryCommandedJointHasOneControllerAndStatesLeaveFollowersToTheirLeader) {
  std::vector<JointPrediction> joints = {J("base", "link1"), J("link1", "link2"), J("link2", "finger_a", K::PRISMATIC),
                                         J("link2", "finger_b", K::PRISMATIC), J("base", "head")};
  joints[3].mimic = std::pair{std::string("finger_a"), -1.0};
  TempDir tmp;
  const auto root =
      export_moveit_config("bot", joints, tmp.path(), std::string("<robot name=\"bot\"><link name=\"base\"/></robot>"));
  ASSERT_TRUE(root);
  const std::string script = R"(
import subprocess, sys, yaml, xml.etree.ElementTree as ET
d = sys.argv[1] + '/config/'
assert subprocess.run(['/usr/bin/xmllint', '--noout', d + 'bot.srdf']).returncode == 0
load = lambda n: yaml.safe_load(open(d + n, encoding='utf-8'))
m = load('moveit_controllers.yaml')['moveit_simple_controller_manager']
r = load('ros2_controllers.yaml')
names = m['controller_names']
assert names == ['arm_controller', 'gripper_controller', 'all_joints_controller'], names
declared = [n for n in r['controller_manager']['ros__parameters'] if n.endswith('_controller')]
assert declared == names, declared
owner = {}
for n in names:
    p = r[n]['ros__parameters']
    assert m[n]['joints'] == p['joints'] and m[n]['default'] is True, n
    assert p['command_interfaces'] == ['position'] and p['state_interfaces'] == ['position', 'velocity'], n
    for j in m[n]['joints']:
        assert j not in owner, j
        owner[j] = n
assert owner['j_head'] == 'all_joints_controller', owner
mock = ET.parse(d + 'bot.urdf').getroot().find('ros2_control')
commanded = {j.get('name') for j in mock.findall('joint') if j.find('command_interface') is not None}
assert set(owner) == commanded == {'j_link1', 'j_link2', 'j_finger_a', 'j_head'}, (owner, commanded)
srdf = ET.parse(d + 'bot.srdf').getroot()
members = {g.get('name'): [j.get('name') for j in g.findall('joint')] for g in srdf.findall('group')}
assert 'j_finger_b' in members['gripper'] and 'j_finger_b' in members['all_joints'], members
# MoveIt's rules for an end effector: a group other than its parent group,
# hanging from a link of the parent group that is not its own.
eefs = srdf.findall('end_effector')
assert [(e.get('group'), e.get('parent_group')) for e in eefs] == [('gripper', 'arm')], [e.attrib for e in eefs]
for e in eefs:
    link = 'j_' + e.get('parent_link')
    assert link in members[e.get('parent_group')] and link not in members[e.get('group')], e.attrib
states = srdf.findall('group_state')
assert len(states) == 2 * len(members), len(states)
for s in states:
    named = [j.get('name') for j in s.findall('joint')]
    assert named == [j for j in members[s.get('group')] if j != 'j_finger_b'], (s.get('group'), named)
print('ok')
)";
  const auto result = run_command({"/usr/bin/python3", "-c", script, root->string()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "ok\n");
}

TEST(MoveItPackage, NamesWithXmlSpecialCharactersStayWellFormed) {
  // Link names of an uploaded URDF may hold any character XML escapes.
  const std::string odd = "a&b<c\"d'e>";
  const std::vector<JointPrediction> joints = {J("base", "link1"), J("link1", odd)};
  const std::string block = mock_ros2_control_block(joints, odd);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(block.c_str())) << block;
  EXPECT_EQ(std::string(doc.child("ros2_control").attribute("name").value()), odd + "_mock_system");
  EXPECT_EQ(std::string(doc.child("ros2_control").last_child().attribute("name").value()), "j_" + odd);

  const std::string urdf =
      "<robot name=\"a&amp;b\"><link name=\"base\"/><link name=\"link1\"/>"
      "<link name=\"a&amp;b&lt;c&quot;d'e&gt;\"/></robot>";
  pugi::xml_document copy;
  ASSERT_TRUE(copy.load_string(inject_mock_ros2_control(urdf, joints, "r").c_str()));
  EXPECT_EQ(std::string(copy.child("robot").child("ros2_control").last_child().attribute("name").value()), "j_" + odd);

  TempDir tmp;
  const auto root = export_moveit_config("r", joints, tmp.path(), urdf);
  ASSERT_TRUE(root);
  pugi::xml_document srdf;
  ASSERT_TRUE(srdf.load_file((*root / "config/r.srdf").c_str()));
  EXPECT_EQ(std::string(srdf.child("robot").attribute("name").value()), "a&b");
  bool named = false, paired = false;
  for (const pugi::xml_node j : srdf.child("robot").child("group").children("joint"))
    named |= j.attribute("name").value() == "j_" + odd;
  for (const pugi::xml_node p : srdf.child("robot").children("disable_collisions"))
    paired |= p.attribute("link2").value() == odd;
  EXPECT_TRUE(named);
  EXPECT_TRUE(paired);
}

TEST(MoveItPackage, WritesEveryFileAndNamesTheSrdfRobotAsTheUrdfDoes) {
  TempDir tmp;
  const fs::path canonical = tmp.write("My_Arm.urdf", description_urdf("My_Arm"));
  const auto root = export_moveit_config("my_arm", kArm, tmp.path(), description_urdf("My_Arm"), canonical);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, tmp / "my_arm_moveit_config");
  const std::vector<std::string> files = {
      "package.xml", "CMakeLists.txt", "config/my_arm.srdf", "config/moveit_controllers.yaml",
      "config/kinematics.yaml", "config/ompl_planning.yaml", "config/pilz_cartesian_limits.yaml",
      "config/joint_limits.yaml", "config/ros2_controllers.yaml", "config/my_arm.urdf", "config/moveit.rviz",
      "launch/demo.launch.py", "launch/move_group.launch.py", "launch/moveit_rviz.launch.py", "launch/rsp.launch.py",
      "launch/spawn_controllers.launch.py", "launch/warehouse_db.launch.py"};
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(*root / f)) << f;

  EXPECT_NE(read_text_file(*root / "config/my_arm.srdf").find("<robot name=\"My_Arm\">"), std::string::npos);
  // A solver for the arm's chain only: the chain solver refuses the branching catch-all and gripper groups.
  const std::string kinematics = read_text_file(*root / "config/kinematics.yaml");
  EXPECT_NE(kinematics.find("\narm:\n"), std::string::npos) << kinematics;
  EXPECT_EQ(kinematics.find("all_joints:"), std::string::npos) << kinematics;
  EXPECT_EQ(kinematics.find("gripper:"), std::string::npos) << kinematics;
  const std::string manifest = read_text_file(*root / "package.xml");
  EXPECT_LT(manifest.find("<exec_depend>my_arm_description</exec_depend>"),
            manifest.find("<exec_depend>moveit_ros_move_group</exec_depend>"));
  EXPECT_NE(read_text_file(*root / "CMakeLists.txt").find("project(my_arm_moveit_config)\n"), std::string::npos);
  const std::string demo = read_text_file(*root / "launch/demo.launch.py");
  EXPECT_NE(demo.find("MoveItConfigsBuilder('my_arm', package_name='my_arm_moveit_config')"), std::string::npos);
  EXPECT_NE(demo.find("    return generate_demo_launch(moveit_config)\n"), std::string::npos);
  // The builder finds no URDF by itself in a package without a Setup Assistant
  // file: every launch file names the package's copy, which is there.
  const std::string description = "        .robot_description(file_path='config/my_arm.urdf')\n";
  for (const auto& f : files)
    if (f.rfind("launch/", 0) == 0) {
      const std::string text = read_text_file(*root / f);
      EXPECT_NE(text.find("package_name='my_arm_moveit_config')\n" + description), std::string::npos) << f << text;
    }
  EXPECT_FALSE(fs::exists(*root / ".setup_assistant"));
  EXPECT_EQ(count(read_text_file(*root / "launch/rsp.launch.py"), "#"), 1u);
  const std::string rviz = read_text_file(*root / "config/moveit.rviz");
  EXPECT_NE(rviz.find("Reference Frame: base\n"), std::string::npos);
  EXPECT_NE(read_text_file(*root / "config/joint_limits.yaml")
                .find("  j_link1:\n    has_velocity_limits: true\n    max_velocity: 3.0\n"),
            std::string::npos);

  // PYC on the six launch files, CKP on the manifest, CU on the URDF copy (one ros2_control element).
  std::vector<std::string> compile = {"/usr/bin/python3", "-m", "py_compile"};
  for (const auto& f : files)
    if (f.rfind("launch/", 0) == 0) compile.push_back((*root / f).string());
  EXPECT_EQ(run_command(compile).exit_code, 0);
  const auto parsed = run_command({"/usr/bin/python3", "-c",
                                   "import sys; from catkin_pkg.package import parse_package as p; "
                                   "k = p(sys.argv[1]); print(k.name, k.exec_depends[0].name)",
                                   root->string()});
  EXPECT_EQ(parsed.out, "my_arm_moveit_config my_arm_description\n");
  EXPECT_EQ(run_command({"/usr/bin/check_urdf", (*root / "config/my_arm.urdf").string()}).exit_code, 0);
  EXPECT_EQ(count(read_text_file(*root / "config/my_arm.urdf"), "<ros2_control"), 1u);
}

// A four-bar's rocker and coupler meet at the pin the URDF's tree had to cut:
// without a joint between them in the robot model, the SRDF is what keeps
// MoveIt from finding the home state in self-collision there.
TEST(MoveItPackage, TheLinksALoopClosesMayTouch) {
  TempDir tmp;
  const std::vector<JointPrediction> bar = {J("base", "crank"), J("base", "rocker"), J("crank", "coupler")};
  const auto pin = J("rocker", "coupler");
  const auto root = export_moveit_config("bar", bar, tmp.path(), std::nullopt, std::nullopt, true, {pin});
  ASSERT_TRUE(root);
  const std::string srdf = read_text_file(*root / "config/bar.srdf");
  EXPECT_EQ(count(srdf, "<disable_collisions"), 4u) << srdf;
  EXPECT_NE(srdf.find("<disable_collisions link1=\"rocker\" link2=\"coupler\" reason=\"Adjacent\" />\n</robot>"),
            std::string::npos)
      << srdf;
}

// An arm drawn hanging against a leg: the two touch in the home pose though
// no joint joins them, and MoveIt refuses to plan from a pose in
// self-collision.
TEST(MoveItPackage, LinksInContactAtHomeHaveTheirCollisionsDisabled) {
  TempDir tmp;
  const std::vector<JointPrediction> body = {J("base", "leg"), J("base", "arm")};
  const auto root = export_moveit_config("body", body, tmp.path(), std::nullopt, std::nullopt, true, {},
                                         {{"leg", "arm"}, {"arm", "base"}});
  ASSERT_TRUE(root);
  const std::string srdf = read_text_file(*root / "config/body.srdf");
  EXPECT_EQ(count(srdf, "<disable_collisions"), 3u) << srdf;
  EXPECT_NE(srdf.find("<disable_collisions link1=\"base\" link2=\"arm\" reason=\"Adjacent\" />\n"
                      "  <!-- Links in contact in the home pose -->\n"
                      "  <disable_collisions link1=\"arm\" link2=\"leg\" reason=\"Default\" />\n</robot>"),
            std::string::npos)
      << srdf;
}

TEST(MoveItPackage, WithoutUrdfOrMovableJoints) {
  TempDir tmp;
  EXPECT_FALSE(export_moveit_config("arm", {J("a", "b", K::FIXED)}, tmp / "none"));
  EXPECT_FALSE(fs::exists(tmp / "none"));

  const auto root = export_moveit_config("arm", kArm, tmp.path(), std::string(), tmp / "missing.urdf");
  ASSERT_TRUE(root);
  EXPECT_FALSE(fs::exists(*root / "config/arm.urdf"));
  EXPECT_EQ(read_text_file(*root / "launch/demo.launch.py").find("robot_description"), std::string::npos);
  EXPECT_NE(read_text_file(*root / "config/arm.srdf").find("<robot name=\"arm\">"), std::string::npos);
  const std::string rviz = read_text_file(*root / "config/moveit.rviz");
  EXPECT_NE(rviz.find("Fixed Frame: base_link\n"), std::string::npos);
  EXPECT_NE(rviz.find("Distance: 2.5000\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(*root), fs::recursive_directory_iterator()), 2 + 16);
  // A second export into the same folder replaces the files.
  EXPECT_EQ(export_moveit_config("arm", kArm, tmp.path()), root);
  // Once every joint is fixed nothing is planned: the earlier package goes,
  // not left listing joints that no longer move; a folder of that name that
  // this writer did not make stays.
  EXPECT_FALSE(export_moveit_config("arm", {J("a", "b", K::FIXED)}, tmp.path()));
  EXPECT_FALSE(fs::exists(*root));
  make_directories(*root);
  for (const char* manifest :
       {"<package><name>other</name></package>", "<package><name>arm_moveit_config</name></package>"}) {
    write_text_atomic(*root / "package.xml", manifest);
    EXPECT_FALSE(export_moveit_config("arm", {J("a", "b", K::FIXED)}, tmp.path()));
    EXPECT_TRUE(fs::exists(*root / "package.xml")) << manifest;
  }
  fs::remove_all(*root);
  ASSERT_EQ(export_moveit_config("arm", kArm, tmp.path(), std::string(), tmp / "missing.urdf"), root);

  // The name becomes a folder and a package: anything but a ROS package name is refused before writing.
  for (const char* bad : {"../up", "Arm", "a b", ""}) {
    EXPECT_THROW(export_moveit_config(bad, kArm, tmp / "bad"), model::InvalidNameError) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp / "bad"));
  // So is URDF text that does not parse: no package is begun for it.
  EXPECT_THROW(export_moveit_config("arm", kArm, tmp / "broken", std::string("<robot name=\"arm\">")),
               engine::UrdfParseError);
  EXPECT_FALSE(fs::exists(tmp / "broken"));
}

}  // namespace
}  // namespace kinemora::formats
