// The workspace generator: control, bringup and the workspace entry, each
// file read back by the program it is written for (colcon, catkin_pkg,
// py_compile, PyYAML, sdformat); the bringup package and one controllers.yaml
// against golden copies (KINEMORA_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <sdf/sdf.hh>

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/bringup.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/sensor_world.hpp"
#include "kinemora/ros2/generate/spawn_height.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "kinemora/ros2/generate/workspace_docs.hpp"
#include "kinemora/safe_path.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::ros2::generate {
namespace {
namespace fs = std::filesystem;
using Joints = std::vector<JointPrediction>;

// Plain substring match with no anchoring. Expected strings therefore carry their own indentation
// and newlines wherever the position in the YAML or Python text matters.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes no joint name: the expectations below rely on the built joint being called "j_" plus its
// child, so "wheel_left" gives "j_wheel_left". joint_xml writes the same name into the URDF, and
// the two must agree because the workspace tests pass both forms of one robot.
JointPrediction joint(std::string parent, std::string child, JointKind kind, Triple xyz = {0, 0, 0}) {
  return kinemora::testing::joint(std::move(parent), std::move(child), kind).at(xyz).axis_if_moving({0, 0, 1});
}

using testing::files_named;
using testing::python_check;

// Returns the exit status of the script, with args arriving as sys.argv[1] onwards. A failed
// Python assert raises and ends the interpreter with a nonzero status, so a result of 0 means that
// each assert in the script held.
int python(const std::string& script, const std::vector<std::string>& args = {}) { return python_check(script, args); }

// Uses one geometry for both the visual and the collision, so the spawn height computed from the
// collisions matches what is drawn. The origin holds raw attributes such as rpy="..." and moves
// both shapes, while the inertial block has no origin of its own. Strings are pasted unescaped, so
// callers must pass text that is already valid in XML.
std::string link_xml(const std::string& name, const std::string& geometry, const std::string& origin = "") {
  const std::string o = origin.empty() ? "" : "<origin " + origin + "/>";
  return "  <link name=\"" + name + "\">\n    <visual>" + o + "<geometry>" + geometry +
         "</geometry></visual>\n    <collision>" + o + "<geometry>" + geometry +
         "</geometry></collision>\n    <inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" "
         "iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>\n  </link>\n";
}

// Writes a joint named "j_" plus the child link, the name that the plans and the expected YAML
// use.
std::string joint_xml(const std::string& type, const std::string& parent, const std::string& child,
                      const std::string& xyz) {
  std::string s = "  <joint name=\"j_" + child + "\" type=\"" + type + "\">\n    <parent link=\"" + parent +
                  "\"/>\n    <child link=\"" + child + "\"/>\n    <origin xyz=\"" + xyz + "\"/>\n";
  // A fixed joint has no motion, so it gets no axis. The other types turn or slide about y.
  if (type != "fixed") s += "    <axis xyz=\"0 1 0\"/>\n";
  // URDF requires a limit element for revolute and prismatic joints but not for continuous ones,
  // so the rover's wheels carry none. The -1 to 1 range differs on purpose-relevant values from
  // the limits in Arm::joints, which lets a test tell which source a written bound came from.
  if (type == "revolute" || type == "prismatic") s += "    <limit lower=\"-1\" upper=\"1\" effort=\"10\" velocity=\"1\"/>\n";
  return s + "  </joint>\n";
}

// A differential-drive base: a box whose wheel collisions (rolled cylinders
// under it) reach 0.12 m below the base origin.
struct Rover {
  // Each wheel centre lies 0.07 m below the base origin and the wheel radius is 0.05 m, which
  // gives the 0.12 m of reach. The box is 0.1 m high and centred on the origin, so it ends at 0.05
  // m and does not decide the spawn height.
  Joints joints = {joint("base_link", "wheel_left", JointKind::CONTINUOUS, {0, 0.2, -0.07}),
                   joint("base_link", "wheel_right", JointKind::CONTINUOUS, {0, -0.2, -0.07})};
  // A URDF cylinder stands along z, so the wheels are rolled a quarter turn about x to lay their
  // axis along y. Without the roll a wheel would reach down by half its length, 0.07 + 0.02 = 0.09
  // m, and the expected spawn height of 0.17 would no longer hold.
  std::string urdf() const {
    const std::string wheel = "<cylinder radius=\"0.05\" length=\"0.04\"/>";
    return "<?xml version=\"1.0\"?>\n<robot name=\"rover\">\n" + link_xml("base_link", "<box size=\"0.4 0.3 0.1\"/>") +
           link_xml("wheel_left", wheel, "rpy=\"1.5707963267948966 0 0\"") +
           link_xml("wheel_right", wheel, "rpy=\"1.5707963267948966 0 0\"") +
           joint_xml("continuous", "base_link", "wheel_left", "0 0.2 -0.07") +
           joint_xml("continuous", "base_link", "wheel_right", "0 -0.2 -0.07") + "</robot>\n";
  }
  // The wheel names must equal the joint names in urdf(), because the controller settings refer to
  // joints by name. The lidar entry is what gives the rover its fourth package, rover_perception.
  // The distro and simulator stay at their defaults here.
  StackPlan plan() const {
    StackPlan p;
    p.robot_name = "rover";
    p.controllers = {Json::parse(R"({"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
        "left_wheel_names": ["j_wheel_left"], "right_wheel_names": ["j_wheel_right"],
        "wheel_separation": 0.4, "wheel_radius": 0.05})")};
    p.perception = {Json::parse(R"({"sensor": "lidar_2d", "mount": "front", "rate_hz": 10.0})")};
    p.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
    return p;
  }
};

// A two-joint arm on a fixed pedestal.
struct Arm {
  // The limits given here are the predicted ones: 0.0 to 0.25 for the gripper, against -1 to 1 in
  // urdf(). Tests that pass only the joints see the first pair, and tests that also pass the URDF
  // see the second.
  Joints joints = {kinemora::testing::joint("base_link", "shoulder", JointKind::REVOLUTE)
                       .at({0, 0, 0.1}).axis({0, 1, 0}).limits(-1.5707963, 1.5707963),
                   kinemora::testing::joint("shoulder", "gripper", JointKind::PRISMATIC)
                       .at({0, 0, 0.3}).axis({0, 1, 0}).limits(0.0, 0.25),
                   joint("gripper", "tool", JointKind::FIXED, {0, 0, 0.05})};
  std::string urdf() const {
    return "<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n" + link_xml("base_link", "<box size=\"0.2 0.2 0.1\"/>") +
           link_xml("shoulder", "<cylinder radius=\"0.03\" length=\"0.3\"/>", "xyz=\"0 0 0.15\"") +
           link_xml("gripper", "<box size=\"0.05 0.05 0.05\"/>") + link_xml("tool", "<sphere radius=\"0.01\"/>") +
           joint_xml("revolute", "base_link", "shoulder", "0 0 0.1") +
           joint_xml("prismatic", "shoulder", "gripper", "0 0 0.3") + joint_xml("fixed", "gripper", "tool", "0 0 0.05") +
           "</robot>\n";
  }
  // Declares no controllers, so the control package has to fall back to an arm_controller over the
  // movable joints. The manipulation entry, together with movable joints, brings in
  // arm_moveit_config; GenerateWorkspace tests take away one or the other to show that both are
  // needed.
  StackPlan plan() const {
    StackPlan p;
    p.robot_name = "arm";
    p.distro = "jazzy";
    p.manipulation = Json::parse(R"({"planning_groups": [{"name": "arm"}]})");
    p.launch_order = {"description", "gazebo", "control", "moveit"};
    return p;
  }
};

// Compares a produced file with its stored copy byte for byte. The ASSERT inside returns from this
// helper and not from the calling test, so a loop over several golden files goes on to the next
// one after a failure.
void expect_golden(const fs::path& produced, const std::string& golden_name) {
  const fs::path golden = fs::path(KINEMORA_SOURCE_DIR) / "tests/ros2/golden" / golden_name;
  // The variable must be exactly "1"; another value leaves the stored copies alone. In update mode
  // the copy happens before the comparison, so the check then passes by construction and the new
  // text has to be judged from the diff of the golden folder.
  if (const char* update = std::getenv("KINEMORA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    // golden_name may contain folders, as in "rover_bringup/launch/gazebo.launch.py", and
    // copy_file does not create parent directories.
    fs::create_directories(golden.parent_path());
    fs::copy_file(produced, golden, fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(fs::is_regular_file(golden)) << golden;
  EXPECT_EQ(read_text_file(produced), read_text_file(golden)) << golden_name;
}

// --- control package ---------------------------------------------------------

TEST(ControlPackage, DiffDriveControllersMatchGoldenAndReadBack) {
  testing::TempDir dir;
  const Rover rover;
  const fs::path root = generate_control_package(rover.plan(), dir.path(), rover.joints);
  EXPECT_EQ(root, dir / "rover_control");
  expect_golden(root / "config/controllers.yaml", "rover_controllers.yaml");
  // The golden copy pins the bytes, while this reads the values and types a YAML consumer would
  // see. The last assert requires exactly two top-level keys: the joint state broadcaster is
  // listed under the manager but gets no parameter section of its own.
  EXPECT_EQ(python("import sys, yaml\n"
                   "d = yaml.safe_load(open(sys.argv[1]))\n"
                   "cm = d['controller_manager']['ros__parameters']\n"
                   "assert cm['update_rate'] == 100\n"
                   "assert cm['diff_drive_controller']['type'] == 'diff_drive_controller/DiffDriveController'\n"
                   "p = d['diff_drive_controller']['ros__parameters']\n"
                   "assert p['left_wheel_names'] == ['j_wheel_left'] and p['right_wheel_names'] == ['j_wheel_right']\n"
                   "assert p['wheel_separation'] == 0.4 and p['publish_rate'] == 50.0\n"
                   "assert isinstance(p['wheel_radius'], float) and p['base_frame_id'] == 'base_link'\n"
                   "assert set(d) == {'controller_manager', 'diff_drive_controller'}\n",
                   {(root / "config/controllers.yaml").string()}),
            0);
}

TEST(ControlPackage, ControllerSectionsByPlanAndJoints) {
  const Arm arm;
  StackPlan plain;
  plain.robot_name = "arm";
  // Fallback: every movable joint in model order; the fixed one nowhere.
  const std::string fallback = controllers_yaml(plain, arm.joints);
  // The plan declares no controllers, so one trajectory controller is made up from the joints. Its
  // name appears twice: under controller_manager with the plugin type, and as a top-level section
  // with its parameters.
  EXPECT_TRUE(has(fallback, "    arm_controller:\n      type: joint_trajectory_controller/JointTrajectoryController\n"));
  EXPECT_TRUE(has(fallback, "arm_controller:\n  ros__parameters:\n    joints:\n      - j_shoulder\n      - j_gripper\n"
                            "    command_interfaces:\n      - position\n    state_interfaces:\n      - position\n"
                            "      - velocity\n"));
  EXPECT_FALSE(has(fallback, "j_tool"));
  EXPECT_EQ(fallback.back(), '\n');
  // Together with the line above, this pins exactly one newline at the end: the blank line that
  // separates sections must not be left after the last one.
  EXPECT_NE(fallback.substr(fallback.size() - 2), "\n\n");

  // No movable joint: the six lines of the manager section and one newline.
  const std::string bare = controllers_yaml(plain, {arm.joints[2]});
  // arm.joints[2] is the fixed tool joint, so the movable list is empty and no arm_controller is
  // written. Writing one with an empty joint list would add lines and break the count.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 6);
  EXPECT_TRUE(bare.ends_with("      type: joint_state_broadcaster/JointStateBroadcaster\n"));

  // Declared entries replace the fallback; another plugin lists its joints
  // (none: a bare "joints:"), a type naming both drives takes the diff block.
  StackPlan declared = plain;
  // Three entries for three branches: a plugin with joints, one without, and a type string that
  // contains both drive names. The plan's own order is kept in the output, which the next checks
  // use by matching the start of the following section.
  declared.controllers = {
      Json::parse(R"({"name": "grip", "type": "position_controllers/JointGroupPositionController", "joints": ["j_gripper"]})"),
      Json::parse(R"({"name": "lonely", "type": "forward_command_controller/ForwardCommandController"})"),
      Json::parse(R"({"name": "both", "type": "diff_drive_controller+ackermann_steering_controller",
                      "left_wheel_names": ["a"], "right_wheel_names": ["b"], "wheel_separation": 1, "wheel_radius": 2.5})")};
  const std::string text = controllers_yaml(declared, arm.joints);
  EXPECT_FALSE(has(text, "arm_controller"));
  EXPECT_TRUE(has(text, "grip:\n  ros__parameters:\n    joints:\n      - j_gripper\n\nlonely:"));
  // A controller without joints still gets the key with nothing after it, which YAML reads as
  // null. The next test confirms this from the reading side, where joints comes back as None.
  EXPECT_TRUE(has(text, "lonely:\n  ros__parameters:\n    joints:\n\nboth:"));
  // Numbers keep the form they had in the plan: the integer 1 stays "1" and is not widened to 1.0,
  // while 2.5 stays as it is.
  EXPECT_TRUE(has(text, "    wheel_separation: 1\n    wheel_radius: 2.5\n"));
  // The front_steering key belongs to the Ackermann block, so its absence shows that the
  // diff-drive test is made first when a type names both drives.
  EXPECT_FALSE(has(text, "front_steering"));
  EXPECT_FALSE(has(text, "command_interfaces"));

  // Base frame: the one root over all joints, fixed ones included.
  EXPECT_EQ(base_frame_id({joint("base_footprint", "base_link", JointKind::FIXED),
                           joint("base_link", "wheel", JointKind::CONTINUOUS)}),
            "base_footprint");
  // Here a and c are both parents that are nobody's child. With two roots there is no single base
  // to choose, so the result is the default base_link, the same as for an empty joint list.
  EXPECT_EQ(base_frame_id({joint("a", "b", JointKind::FIXED), joint("c", "d", JointKind::FIXED)}), "base_link");
  EXPECT_EQ(base_frame_id({}), "base_link");
}

TEST(ControlPackage, AckermannBlockAndEscapedPlanText) {
  StackPlan plan;
  plan.robot_name = "car";
  // The two awkward numbers test opposite needs. 0.30000000000000004 must keep its 17 significant
  // digits to read back as the same double, and 1e-05 must be written with a decimal point in the
  // mantissa, because PyYAML reads a bare "1e-05" as a string.
  plan.controllers = {Json::parse(R"({"name": "ackermann_steering_controller",
      "type": "ackermann_steering_controller/AckermannSteeringController",
      "front_wheels_names": ["j_steer_left", "j_steer_right"], "rear_wheels_names": ["j_rl", "j_rr"],
      "wheelbase": 1e-05, "front_wheel_track": 0.30000000000000004, "rear_wheel_track": 0.3,
      "front_wheels_radius": 0.1, "rear_wheels_radius": 0.1})"),
                      // Text that would add keys or documents if pasted raw.
                      Json::parse(R"({"name": "evil: x\n---\nyes", "type": "true", "joints": ["a'b", "no", "x\ny"]})"),
                      // Longer than YAML allows an implicit key.
                      Json{{"name", std::string(1100, 'k')}, {"type", "t"}}};
  // The controllers come from the plan, so the joint list serves only to find the base frame. Its
  // one joint runs from chassis to rl, which makes chassis the root and therefore the
  // base_frame_id checked below.
  const std::string text = controllers_yaml(plan, {joint("chassis", "rl", JointKind::CONTINUOUS)});
  EXPECT_TRUE(has(text, "    front_wheels_names: ['j_steer_left', 'j_steer_right']\n"));
  EXPECT_TRUE(has(text, "    reference_timeout: 1.0\n    front_steering: true\n    open_loop: false\n"
                        "    use_stamped_vel: false\n    odom_frame_id: odom\n    base_frame_id: chassis\n"));
  testing::TempDir dir;
  const fs::path file = dir.write("c.yaml", text);
  // Unquoted, the type "true" would load as a boolean, the joint "no" as False under PyYAML's YAML
  // 1.1 rules, and the "---" in the name could start a second document. YAML limits an implicit
  // key to 1024 characters, so the 1100-character name needs the explicit key form. Four top-level
  // keys means the manager plus the three controllers, with nothing split off or added.
  EXPECT_EQ(python("import sys, yaml\n"
                   "d = yaml.safe_load(open(sys.argv[1]))\n"
                   "a = d['ackermann_steering_controller']['ros__parameters']\n"
                   "assert a['wheelbase'] == 1e-05 and isinstance(a['wheelbase'], float)\n"
                   "assert a['front_wheel_track'] == 0.30000000000000004\n"
                   "name = 'evil: x\\n---\\nyes'\n"
                   "assert d['controller_manager']['ros__parameters'][name] == {'type': 'true'}\n"
                   "assert d[name]['ros__parameters']['joints'] == [\"a'b\", 'no', 'x\\ny']\n"
                   "assert d['k' * 1100] == {'ros__parameters': {'joints': None}}\n"
                   "assert d['controller_manager']['ros__parameters']['k' * 1100] == {'type': 't'}\n"
                   "assert len(d) == 4\n",
                   {file.string()}),
            0);
}

TEST(ControlPackage, JointLimitsFloatsAndLayout) {
  const Arm arm;
  // The extra joints cover the cases the arm lacks: a continuous joint with and without limits,
  // bounds that are very small and fairly large, and a spherical joint, which must be left out
  // like the fixed one.
  Joints joints = arm.joints;
  joints.push_back(joint("base_link", "wheel", JointKind::CONTINUOUS));
  joints.push_back(kinemora::testing::joint("base_link", "spin", JointKind::CONTINUOUS).limits(-3.14159265, 3.14159265));
  joints.push_back(kinemora::testing::joint("base_link", "tiny", JointKind::REVOLUTE).limits(0.00001, 1234567));
  joints.push_back(joint("base_link", "ball", JointKind::SPHERICAL));
  const std::string text = joint_limits_yaml(joints);
  EXPECT_TRUE(has(text, "\njoint_limits:\n  j_shoulder:\n    has_velocity_limits: true\n    max_velocity: 1.0\n"
                        "    has_effort_limits: true\n    max_effort: 10.0\n    has_position_limits: true\n"
                        "    min_position: -1.5707963\n    max_position: 1.5707963\n"));
  // Whole numbers need the ".0". Written as "0" the value would load as an integer, and the type
  // check in the script below would fail.
  EXPECT_TRUE(has(text, "    min_position: 0.0\n    max_position: 0.25\n"));
  // A continuous joint without limits states has_position_limits: false and gives no bounds. The
  // spin joint, also continuous but built with limits, does get its min_position, so the presence
  // of limits decides and not the joint kind.
  EXPECT_TRUE(has(text, "  j_wheel:\n    has_velocity_limits: true\n    max_velocity: 1.0\n    has_effort_limits: true\n"
                        "    max_effort: 10.0\n    has_position_limits: false\n"));
  EXPECT_TRUE(has(text, "    min_position: -3.14159265\n"));
  EXPECT_FALSE(has(text, "j_tool") || has(text, "j_ball"));
  // Unlike controllers_yaml, this text ends without a newline. With no joints it stops right after
  // the "joint_limits:" key, which the next check pins.
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(joint_limits_yaml({}).ends_with("\njoint_limits:"));
  testing::TempDir dir;
  // Comparing list(d) checks order as well as content, since PyYAML keeps the keys in file order.
  // The tiny joint covers both ends of number formatting: 1e-05 must load as a float and not as a
  // string, and 1234567 must not lose digits or turn into an integer.
  EXPECT_EQ(python("import sys, yaml\n"
                   "d = yaml.safe_load(open(sys.argv[1]))['joint_limits']\n"
                   "assert list(d) == ['j_shoulder', 'j_gripper', 'j_wheel', 'j_spin', 'j_tiny']\n"
                   "for e in d.values():\n"
                   "    assert isinstance(e['max_velocity'], float) and isinstance(e['max_effort'], float)\n"
                   "    for k in ('min_position', 'max_position'):\n"
                   "        assert k not in e or isinstance(e[k], float), (k, e)\n"
                   "assert d['j_tiny']['min_position'] == 1e-05 and d['j_tiny']['max_position'] == 1234567.0\n",
                   {dir.write("l.yaml", text).string()}),
            0);
  // With the URDF the joints describe, its numbers exactly: bounds that six
  // digits would round outside its range, its velocity and effort, and the
  // seeds where it gives none above zero.
  const std::string urdf =
      "<robot name=\"arm\"><joint name=\"j_shoulder\" type=\"revolute\"><limit lower=\"-0.849999998\" "
      "upper=\"2.1667916666666667\" effort=\"16.12744551260211\" velocity=\"0.5\"/></joint>"
      "<joint name=\"j_gripper\" type=\"prismatic\"><limit lower=\"0\" upper=\"0.25\" effort=\"0\" "
      "velocity=\"-1\"/></joint></robot>";
  // The URDF's bounds replace the joints' own, which are -1.5707963 and 1.5707963 for the
  // shoulder. Rounding the lower bound -0.849999998 to six digits would give -0.85, slightly
  // outside the range that the URDF allows.
  const std::string exact = joint_limits_yaml(arm.joints, urdf);
  EXPECT_TRUE(has(exact, "  j_shoulder:\n    has_velocity_limits: true\n    max_velocity: 0.5\n"
                         "    has_effort_limits: true\n    max_effort: 16.12744551260211\n    has_position_limits: true\n"
                         "    min_position: -0.849999998\n    max_position: 2.1667916666666667\n"))
      << exact;
  // The URDF gives the gripper an effort of 0 and a velocity of -1. Neither is above zero, so the
  // written values are the defaults, 10.0 and 1.0, and not a joint that could not move.
  EXPECT_TRUE(has(exact, "  j_gripper:\n    has_velocity_limits: true\n    max_velocity: 1.0\n"
                         "    has_effort_limits: true\n    max_effort: 10.0\n"))
      << exact;
}

// Pins the order of writing: the manifest and build file come first, then the YAML files. The
// controller entry has a name but no type, so composing controllers.yaml throws before that file
// exists, and joint_limits.yaml, which comes after it, is not reached.
TEST(ControlPackage, MissingTypeFailsAfterManifestAndBuildFile) {
  testing::TempDir dir;
  StackPlan plan;
  plan.robot_name = "bot";
  plan.controllers = {Json::parse(R"({"name": "x"})")};
  EXPECT_THROW(generate_control_package(plan, dir.path(), {}), MissingKeyError);
  EXPECT_TRUE(fs::is_regular_file(dir / "bot_control/package.xml"));
  EXPECT_TRUE(fs::is_regular_file(dir / "bot_control/CMakeLists.txt"));
  EXPECT_FALSE(fs::exists(dir / "bot_control/config/controllers.yaml"));
  EXPECT_FALSE(fs::exists(dir / "bot_control/config/joint_limits.yaml"));
}

// --- bringup package ---------------------------------------------------------

TEST(BringupPackage, RoverPackageMatchesGolden) {
  testing::TempDir dir;
  const Rover rover;
  // The bringup writer takes the joint count and spawn height as ready-made numbers and reads no
  // URDF here. The 0.17 is the height that the SpawnHeight test computes for this same rover.
  const fs::path root =
      generate_bringup_package(rover.plan(), dir.path(), {.urdf_name = "rover.urdf", .movable_joint_count = 2, .spawn_z = 0.17});
  EXPECT_EQ(root, dir / "rover_bringup");
  for (const char* f : {"package.xml", "CMakeLists.txt", "launch/description.launch.py", "launch/gazebo.launch.py",
                        "launch/control.launch.py", "launch/bringup.launch.py", "worlds/sensors_gz.sdf",
                        "worlds/sensors_ign.sdf"})
    expect_golden(root / f, std::string("rover_bringup/") + f);
}

TEST(BringupPackage, SimulatorControllersAndAutonomyVariants) {
  testing::TempDir dir;
  StackPlan classic;
  classic.robot_name = "cart";
  classic.sim = "classic";
  classic.perception = {Json::parse(R"({"sensor": "camera"})")};
  // A spawn height of -1.0 with the classic simulator leaves no "-z" among the spawner's
  // arguments, as the full argument list two checks below shows.
  const fs::path root = generate_bringup_package(classic, dir.path(), {.urdf_name = "cart.urdf", .spawn_z = -1.0});
  const std::string gazebo = read_text_file(root / "launch/gazebo.launch.py");
  EXPECT_TRUE(has(gazebo, "executable='spawn_entity.py'"));
  EXPECT_TRUE(has(gazebo, "arguments=['-topic', 'robot_description', '-entity', 'cart'],"));
  EXPECT_TRUE(has(gazebo, "get_package_share_directory('gazebo_ros'), 'launch', 'gazebo.launch.py')"));
  EXPECT_TRUE(has(gazebo, "extra_declares = []"));
  // The classic simulator gets no worlds folder, and the CMake install rule accordingly names
  // launch alone; installing a directory that does not exist would fail the build.
  EXPECT_FALSE(fs::exists(root / "worlds"));
  // The plan does list a camera, yet under the classic simulator the manifest must not depend on
  // cart_perception, nor may bringup include a bridge launch file.
  EXPECT_FALSE(has(read_text_file(root / "package.xml"), "cart_perception"));
  EXPECT_TRUE(has(read_text_file(root / "CMakeLists.txt"), "  DIRECTORY launch\n"));
  // No movable joint and no controllers: nothing to spawn.
  EXPECT_TRUE(has(read_text_file(root / "launch/control.launch.py"),
                  "    controller_names = []\n    has_controller_manager = False\n"));
  const std::string bringup = read_text_file(root / "launch/bringup.launch.py");
  EXPECT_TRUE(has(bringup, "launch_arguments=None,"));
  EXPECT_FALSE(has(bringup, "bridge.launch.py"));

  StackPlan order = classic;
  order.launch_order = {"nav2", "localization", "slam", "moveit"};
  const std::string includes = autonomy_includes_src(order);
  const auto nav = includes.find("'cart_navigation'"), slam = includes.find("'cart_slam'"),
             moveit = includes.find("'cart_moveit_config'), 'launch', 'move_group.launch.py'");
  // find returns npos, the largest size_t, for text that is absent. With moveit different from
  // npos, the chain of "less than" proves that all three includes are present as well as in the
  // plan's order.
  EXPECT_TRUE(nav < slam && slam < moveit && moveit != std::string::npos) << includes;
  // This plan sets no launch order, so there is nothing to include. The generated text is the body
  // of a Python block, which needs at least one statement, hence "pass".
  EXPECT_EQ(autonomy_includes_src(classic), "    pass");

  StackPlan declared = classic;
  declared.controllers = {Json::parse(R"({"name": "a", "type": "t"})"), Json::parse(R"({"name": "b", "type": "t"})")};
  // Declared controllers win whatever the joint count, even 0. Without them, 3 joints give the
  // single fallback name and 0 joints give an empty list.
  EXPECT_EQ(controller_names(declared, 0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(controller_names(classic, 3), std::vector<std::string>{"arm_controller"});
  EXPECT_TRUE(controller_names(classic, 0).empty());
  // Movable joints that nothing drives (passive, followers): their states are
  // broadcast, and no arm controller is spawned, as the control package
  // configures none for them.
  const fs::path coasting = generate_bringup_package(
      classic, dir.path() / "coasting", {.urdf_name = "cart.urdf", .movable_joint_count = 2, .commanded_joint_count = 0});
  EXPECT_TRUE(has(read_text_file(coasting / "launch/control.launch.py"),
                  "    controller_names = []\n    has_controller_manager = True\n"));

  // An unsupported target fails before the package folder exists.
  StackPlan jazzy = classic;
  jazzy.robot_name = "late";
  jazzy.distro = "jazzy";
  // The classic simulator together with jazzy is the refused pair: the same simulator passed above
  // with the default distro, and the arm uses jazzy with the default simulator.
  EXPECT_THROW(generate_bringup_package(jazzy, dir.path(), {.urdf_name = "x.urdf"}), SchemaValidationError);
  EXPECT_FALSE(fs::exists(dir / "late_bringup"));
}

TEST(SensorWorld, BothFlavoursLoadInSdformatAndDifferOnlyInPluginFiles) {
  const std::string gz = sensors_world("gz-sim"), ign = sensors_world("ignition-gazebo");
  EXPECT_TRUE(has(gz, "filename=\"gz-sim-physics-system\" name=\"gz::sim::systems::Physics\""));
  EXPECT_TRUE(has(ign, "filename=\"ignition-gazebo-physics-system\" name=\"gz::sim::systems::Physics\""));
  // Turns one flavour's plugin file names into the other's and expects identical text, so any
  // further difference between the two worlds fails. The count of 16 is the length of
  // "ignition-gazebo-". The search restarts from the beginning each time, and it ends because the
  // replacement does not contain the searched text.
  std::string renamed = ign;
  for (auto at = renamed.find("ignition-gazebo-"); at != std::string::npos; at = renamed.find("ignition-gazebo-"))
    renamed.replace(at, 16, "gz-sim-");
  EXPECT_EQ(renamed, gz);
  for (const std::string& text : {gz, ign}) {
    sdf::Root root;
    const sdf::Errors errors = root.LoadSdfString(text);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().Message());
    // This must be an ASSERT: WorldByIndex(0) returns a null pointer when there is no world, and
    // the lines below dereference it.
    ASSERT_EQ(root.WorldCount(), 1u);
    const sdf::World* world = root.WorldByIndex(0);
    EXPECT_EQ(world->Name(), "empty");
    EXPECT_EQ(world->ModelCount(), 1u);
    EXPECT_EQ(world->LightCount(), 1u);
    int plugins = 0;
    for (sdf::ElementPtr p = world->Element()->GetElement("plugin"); p; p = p->GetNextElement("plugin")) ++plugins;
    EXPECT_EQ(plugins, 4);
  }
}

// --- spawn height --------------------------------------------------------------

TEST(SpawnHeight, LowestCollisionPointPlusClearance) {
  testing::TempDir dir;
  // The wheels reach 0.12 m below the origin, and a clearance of 0.05 m is added: 0.12 + 0.05 =
  // 0.17.
  EXPECT_DOUBLE_EQ(spawn_height_for_urdf(dir.write("rover.urdf", Rover().urdf())), 0.17);
  // The box spans z from 1.5 to 2.5, wholly above the origin. The depth below the origin is then
  // taken as 0, which leaves the bare clearance of 0.05 and not a negative height.
  const std::string above = "<robot name=\"a\">" + link_xml("base", "<box size=\"1 1 1\"/>", "xyz=\"0 0 2\"") + "</robot>";
  EXPECT_DOUBLE_EQ(spawn_height_for_urdf(dir.write("above.urdf", above)), 0.05);
  const std::string base_only = "<robot name=\"b\">" + link_xml("base", "<sphere radius=\"0.3\"/>") + "</robot>";
  EXPECT_DOUBLE_EQ(spawn_height_for_urdf(dir.write("base.urdf", base_only)), 0.35);
  // A file that cannot be read or parsed gives exactly 0.0, without the clearance, and does not
  // throw. A robot whose one collision is a mesh that cannot be found ends the same way.
  EXPECT_EQ(spawn_height_for_urdf(dir / "missing.urdf"), 0.0);
  EXPECT_EQ(spawn_height_for_urdf(dir.write("broken.urdf", "<robot")), 0.0);
  const std::string no_mesh = "<robot name=\"m\">" + link_xml("base", "<mesh filename=\"gone.stl\"/>") + "</robot>";
  EXPECT_EQ(spawn_height_for_urdf(dir.write("mesh.urdf", no_mesh)), 0.0);
}

// --- README and NOTICE -------------------------------------------------------

TEST(WorkspaceDocs, ReadmeAndNoticeWithManifestLookup) {
  testing::TempDir dir;
  StackPlan plan;
  plan.robot_name = "rover";
  plan.distro = "jazzy";
  const std::string readme = read_text_file(write_readme(plan, dir.path()));
  EXPECT_TRUE(readme.starts_with("# rover_ws\n\n"));
  EXPECT_TRUE(has(readme, "Distro: jazzy,\nsim: gz.\n"));
  EXPECT_TRUE(has(readme, "```\nros2 launch rover_bringup bringup.launch.py\n```\n"));
  EXPECT_TRUE(has(readme, "ros2 launch rover_bringup gazebo.launch.py         # + world + spawn\n"));
  EXPECT_TRUE(has(readme, "ros2 launch rover_description display.launch.py    # RViz-only, no sim\n"));
  EXPECT_TRUE(has(readme, "\n**Verification status:**"));

  // The manifests sit in datasets/ beside the data folder; a copy inside the
  // data folder is not where they are kept.
  const testing::ScopedEnv data("KINEMORA_DATA_DIR", (dir / "data").string());
  dir.write("data/datasets/src1/manifest.json", R"({"repos": [{"dest": "arm_repo", "clone_url": "https://wrong/x"}]})");
  // Each entry sets up one rule. The first "first_wins" has no URL and hides the later one that
  // has, a ".git" ending is cut from the result, and an empty URL counts as none.
  dir.write("datasets/src1/manifest.json",
            R"({"repos": [{"dest": "first_wins"}, {"dest": "first_wins", "clone_url": "https://x/late.git"},
                          {"dest": "arm_repo", "clone_url": "https://example.org/arm_repo.git"},
                          {"dest": "plain", "clone_url": "https://example.org/plain"},
                          {"dest": "empty", "clone_url": ""}]})");
  dir.write("datasets/bad/manifest.json", "{not json");
  // Sits where "datasets/../" would lead and lists arm_repo with a URL, so following the ".."
  // would return an address instead of nothing and fail that case.
  dir.write("manifest.json", R"({"repos": [{"dest": "arm_repo", "clone_url": "https://up/one"}]})");
  struct Case {
    std::string path, repo;
    std::optional<std::string> url;
  };
  // A URL is found only for a relative path of the form datasets, source folder, then more, since
  // the second part selects the manifest. Paths with "." or ".." in that place, a path outside
  // datasets, the bare folder name, an absolute path and a manifest that is not JSON all give
  // nullopt, without an exception.
  for (const Case& c : std::vector<Case>{{"datasets/src1/arm_repo/robot.urdf", "arm_repo", "https://example.org/arm_repo"},
                                         {"datasets/src1/plain/r.urdf", "plain", "https://example.org/plain"},
                                         {"datasets/src1/x.urdf", "first_wins", std::nullopt},
                                         {"datasets/src1/x.urdf", "empty", std::nullopt},
                                         {"datasets/src1/x.urdf", "unlisted", std::nullopt},
                                         {"datasets/bad/x.urdf", "arm_repo", std::nullopt},
                                         {"datasets/../x.urdf", "arm_repo", std::nullopt},
                                         {"datasets/./x.urdf", "arm_repo", std::nullopt},
                                         {"robots/robot.urdf", "arm_repo", std::nullopt},
                                         {"datasets", "arm_repo", std::nullopt},
                                         {(dir / "datasets/src1/x").string(), "arm_repo", std::nullopt}})
    EXPECT_EQ(resolve_repo_url(c.path, c.repo), c.url) << c.path << " " << c.repo;

  fs::create_directories(dir / "rover_ws");
  const Json provenance = Json::parse(R"({"repo": "arm_repo", "rel_path": "urdf/robot.urdf", "license": "BSD-3-Clause",
      "path": "datasets/src1/arm_repo/urdf/robot.urdf", "steering_synthesized": true})");
  // The provenance holds no robot name, so the title comes from the folder: "rover_ws" loses its
  // "_ws" suffix, and the plain "rover" folder used further down gives the same title.
  const std::string notice = read_text_file(write_notice(provenance, dir / "rover_ws"));
  const std::string rule(72, '-');
  EXPECT_TRUE(notice.starts_with("rover -- workspace attribution\n\nThis workspace's robot model is adapted from a "
                                 "third-party, permissively-\n"));
  EXPECT_TRUE(has(notice, "\n\n" + rule + "\narm_repo\nSource file: urdf/robot.urdf\nLicense: BSD-3-Clause\n"
                          "Source: https://example.org/arm_repo\nAdapted (rescaled, Ackermann steering synthesized) by "
                          "kinemora's retrieval-adapt pipeline -- not authored by kinemora.\n" + rule + "\n"));
  EXPECT_TRUE(notice.ends_with(rule + "\n"));
  fs::create_directories(dir / "rover");
  // An empty provenance still yields a complete notice: each absent field reads "unknown", the URL
  // line says that it could not be resolved, and the steering phrase is dropped because its flag
  // is not set.
  const std::string unknown = read_text_file(write_notice(Json::object(), dir / "rover"));
  EXPECT_TRUE(unknown.starts_with("rover -- workspace attribution\n"));
  EXPECT_TRUE(has(unknown, "\nunknown\nSource file: unknown\nLicense: unknown\n"
                           "Source: (repo URL not resolvable from the local dataset manifest)\n"
                           "Adapted (rescaled) by kinemora's retrieval-adapt pipeline"));
}

// --- the workspace entry -------------------------------------------------------

TEST(GenerateWorkspace, ArmAndDiffDriveWorkspacesPassEveryConsumer) {
  testing::TempDir dir;
  const Arm arm;
  const Rover rover;
  const fs::path arm_ws = generate_workspace(arm.plan(), dir / "out",
                                             {.urdf_path = dir.write("in/arm/arm.urdf", arm.urdf()), .joints = arm.joints});
  // The provenance is an empty object on purpose. Its being given, not its content, is what leads
  // to a NOTICE file; the arm's call leaves it unset and must get none.
  const fs::path rover_ws = generate_workspace(
      rover.plan(), dir / "out",
      {.urdf_path = dir.write("in/rover/rover.urdf", rover.urdf()), .joints = rover.joints, .retrieval_provenance = Json::object()});
  EXPECT_EQ(arm_ws, dir / "out/arm_ws");
  EXPECT_EQ(rover_ws, dir / "out/rover_ws");
  for (const char* pkg : {"arm_description", "arm_control", "arm_bringup", "arm_moveit_config"})
    EXPECT_TRUE(fs::is_regular_file(arm_ws / "src" / pkg / "package.xml")) << pkg;
  EXPECT_TRUE(fs::is_regular_file(arm_ws / "README.md"));
  EXPECT_FALSE(fs::exists(arm_ws / "NOTICE"));
  EXPECT_TRUE(fs::is_regular_file(rover_ws / "NOTICE"));
  EXPECT_FALSE(fs::exists(rover_ws / "src/rover_moveit_config"));
  // The arm's fixed pedestal keeps it on the ground; the rover's wheels
  // reach 0.12 m below its origin.
  EXPECT_TRUE(has(read_text_file(arm_ws / "src/arm_bringup/launch/gazebo.launch.py"),
                  "arguments=['-topic', 'robot_description', '-name', 'arm', '-z', '0.1'],"));
  EXPECT_TRUE(has(read_text_file(rover_ws / "src/rover_bringup/launch/gazebo.launch.py"), "'-z', '0.17']"));
  // The description's simulator block loads the control package's file.
  EXPECT_TRUE(has(read_text_file(rover_ws / "src/rover_description/urdf/rover.urdf"),
                  "$(find rover_control)/config/controllers.yaml"));
  EXPECT_TRUE(has(read_text_file(arm_ws / "src/arm_bringup/launch/bringup.launch.py"),
                  "controller_names = ['arm_controller']"));

  // CKP on every manifest, PYC on every launch file, YML on both YAML files.
  std::vector<std::string> manifests, launches;
  for (const fs::path& ws : {arm_ws, rover_ws}) {
    // The parser is given package folders, not manifest files, hence parent_path().
    for (const auto& p : files_named(ws / "src", "package.xml")) manifests.push_back(fs::path(p).parent_path());
    for (const auto& p : files_named(ws / "src", ".launch.py")) launches.push_back(p);
  }
  // The arm has description, control, bringup and moveit_config; the rover has description,
  // control, bringup and perception. That makes 4 + 4 = 8.
  EXPECT_EQ(manifests.size(), 8u);  // the rover's lidar adds rover_perception
  EXPECT_GE(launches.size(), 16u);
  EXPECT_EQ(testing::parse_packages(manifests), 0);
  EXPECT_EQ(testing::py_compile(launches), 0);
  // Every package a launch file imports, starts or looks up is a dependency
  // of the package holding it, so rosdep installs it and the workspace has it.
  EXPECT_EQ(python("import re, sys, pathlib, xml.etree.ElementTree as ET\n"
                   "bad = []\n"
                   "for manifest in pathlib.Path(sys.argv[1]).glob('*_ws/src/*/package.xml'):\n"
                   "    root = ET.parse(manifest).getroot()\n"
                   "    deps = {e.text for e in root if e.tag.endswith('depend')} | {root.find('name').text}\n"
                   "    for launch in manifest.parent.glob('launch/*.py'):\n"
                   "        t = launch.read_text()\n"
                   "        used = set(re.findall(r\"(?:package=|get_package_share_directory\\(|FindPackageShare\\()'(\\w+)'\", t))\n"
                   "        used |= set(re.findall(r'^(?:from|import) (launch_ros|launch|ament_index_python|moveit_configs_utils)\\b', t, re.M))\n"
                   "        bad += [(str(launch), u) for u in sorted(used - deps)]\n"
                   "assert not bad, bad\n",
                   {(dir / "out").string()}),
            0);
  // The gripper's lower bound is -1.0, which comes from the URDF; the predicted joint says 0.0.
  // This proves that the workspace entry hands the URDF on to the limits writer. The arm's
  // controller lists the two movable joints in model order, since its plan declares none.
  EXPECT_EQ(python("import sys, yaml\n"
                   "c = yaml.safe_load(open(sys.argv[1] + '/config/controllers.yaml'))\n"
                   "assert c['diff_drive_controller']['ros__parameters']['left_wheel_names'] == ['j_wheel_left']\n"
                   "l = yaml.safe_load(open(sys.argv[1] + '/config/joint_limits.yaml'))['joint_limits']\n"
                   "assert set(l) == {'j_wheel_left', 'j_wheel_right'}\n"
                   "a = yaml.safe_load(open(sys.argv[2] + '/config/joint_limits.yaml'))['joint_limits']\n"
                   "assert a['j_gripper']['min_position'] == -1.0 and isinstance(a['j_gripper']['min_position'], float)\n"
                   "assert isinstance(a['j_shoulder']['max_velocity'], float)\n"
                   "arm = yaml.safe_load(open(sys.argv[2] + '/config/controllers.yaml'))\n"
                   "assert arm['arm_controller']['ros__parameters']['joints'] == ['j_shoulder', 'j_gripper']\n",
                   {(rover_ws / "src/rover_control").string(), (arm_ws / "src/arm_control").string()}),
            0);

  // COL: both workspaces build; each package's launch/ and config/ are installed.
  if (!testing::colcon_installed()) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  for (const fs::path& ws : {arm_ws, rover_ws}) {
    const auto r = testing::colcon_build(ws);
    // Stops at the first failed build and prints its output, because the checks of the install
    // tree would add nothing but follow-on failures.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const auto& entry : fs::directory_iterator(ws / "src")) {
      const std::string pkg = entry.path().filename().string();
      for (const char* sub : {"launch", "config", "worlds"}) {
        // Checks just the folders that a package has in its sources, so one without worlds or
        // config is not a failure. The paths under install/share expect a merged install tree,
        // without a separate prefix folder for each package.
        if (fs::is_directory(entry.path() / sub)) {
          EXPECT_TRUE(fs::is_directory(ws / "install/share" / pkg / sub)) << pkg << "/" << sub;
        }
      }
      EXPECT_TRUE(fs::is_regular_file(ws / "install/share" / pkg / "package.xml")) << pkg;
    }
  }
  EXPECT_TRUE(fs::is_regular_file(rover_ws / "install/share/rover_bringup/launch/bringup.launch.py"));
  EXPECT_TRUE(fs::is_regular_file(rover_ws / "install/share/rover_bringup/worlds/sensors_gz.sdf"));
  EXPECT_TRUE(fs::is_regular_file(rover_ws / "install/share/rover_control/config/controllers.yaml"));
  EXPECT_TRUE(fs::is_regular_file(arm_ws / "install/share/arm_control/config/joint_limits.yaml"));
}

TEST(GenerateWorkspace, RoadsCountsAndReruns) {
  testing::TempDir dir;
  const Arm arm;
  const fs::path urdf = dir.write("in/arm.urdf", arm.urdf());
  // Either input missing: the skeleton alone, still the workspace root.
  StackPlan plan = arm.plan();
  // The URDF is left out here and the joints in the next call. Either gap alone leads to the
  // skeleton, and the nested output folders that do not exist yet are created on the way.
  EXPECT_EQ(generate_workspace(plan, dir / "a/b/c", {.joints = arm.joints}), dir / "a/b/c/arm_ws");
  EXPECT_EQ(generate_workspace(plan, dir / "d", {.urdf_path = urdf}), dir / "d/arm_ws");
  for (const char* out : {"a/b/c", "d"}) {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir / out / "arm_ws"))
      entries.push_back(fs::relative(e.path(), dir / out / "arm_ws").string());
    std::sort(entries.begin(), entries.end());
    // The listing is compared in full, so a launch, config or README file slipping into the
    // skeleton fails. Sorting is needed because directory iteration has no fixed order.
    EXPECT_EQ(entries, (std::vector<std::string>{"src", "src/arm_description", "src/arm_description/CMakeLists.txt",
                                                  "src/arm_description/package.xml"}))
        << out;
  }
  EXPECT_EQ(read_text_file(dir / "d/arm_ws/src/arm_description/CMakeLists.txt"),
            "cmake_minimum_required(VERSION 3.8)\nproject(arm_description)\n\nfind_package(ament_cmake REQUIRED)\n\n"
            "ament_package()\n");
  plan.packages = {"a", "b"};
  // Without inputs, the plan's package list decides which skeleton packages are made, in place of
  // the single description package.
  generate_workspace(plan, dir / "e");
  EXPECT_TRUE(has(read_text_file(dir / "e/arm_ws/src/b/package.xml"),
                  "<description>Auto-generated ROS 2 workspace package for arm (kinemora ros2 workflow).</description>"));
  EXPECT_EQ(python("import sys\nfrom catkin_pkg.package import parse_package\nparse_package(sys.argv[1])\n",
                   {(dir / "e/arm_ws/src/a").string()}),
            0);

  // An empty joint list takes the full road: no controller, no MoveIt.
  const fs::path empty = generate_workspace(arm.plan(), dir / "f", {.urdf_path = urdf, .joints = Joints{}});
  EXPECT_TRUE(fs::is_regular_file(empty / "src/arm_bringup/launch/bringup.launch.py"));
  EXPECT_FALSE(fs::exists(empty / "src/arm_moveit_config"));
  EXPECT_TRUE(has(read_text_file(empty / "src/arm_bringup/launch/control.launch.py"), "has_controller_manager = False"));

  // Five kinds, three of them movable; mesh_dir defaults to the URDF's folder.
  Joints kinds = arm.joints;
  kinds.push_back(joint("base_link", "spin", JointKind::CONTINUOUS));
  kinds.push_back(joint("base_link", "ball", JointKind::SPHERICAL));
  StackPlan manip_off = arm.plan();
  // A null manipulation entry switches the MoveIt package off, although "moveit" is still in the
  // launch order and the joints can move.
  manip_off.manipulation = Json();
  const fs::path ws = generate_workspace(manip_off, dir / "g", {.urdf_path = urdf, .joints = kinds});
  EXPECT_FALSE(fs::exists(ws / "src/arm_moveit_config"));
  const std::string limits = read_text_file(ws / "src/arm_control/config/joint_limits.yaml");
  EXPECT_TRUE(has(limits, "j_spin") && !has(limits, "j_ball"));

  // Same inputs, same bytes.
  std::map<std::string, std::string> first;
  // Keeps the contents of the first run by path. The second call writes into the same folder, so
  // this also shows that generating over an existing workspace works and does not append to or
  // alter its files.
  for (const auto& e : fs::recursive_directory_iterator(ws))
    if (e.is_regular_file()) first[e.path().string()] = read_text_file(e.path());
  generate_workspace(manip_off, dir / "g", {.urdf_path = urdf, .joints = kinds});
  for (const auto& [p, text] : first) EXPECT_EQ(read_text_file(p), text) << p;
}

TEST(GenerateWorkspace, BadNamesAreRefusedBeforeAnythingIsWritten) {
  testing::TempDir dir;
  const Arm arm;
  const fs::path urdf = dir.write("in/arm.urdf", arm.urdf());
  StackPlan escape = arm.plan();
  // The name would climb out of the output folder if it were joined to a path. generate_workspace
  // reports it as a schema error, while the package writers raise the name error, so callers can
  // meet either type.
  escape.robot_name = "../x";
  // The plan's own rules refuse it; the package writers, which take plans
  // from code without validation, refuse it too before building a path.
  EXPECT_THROW(generate_workspace(escape, dir / "out", {.urdf_path = urdf, .joints = arm.joints}), SchemaValidationError);
  EXPECT_THROW(generate_control_package(escape, dir / "out/src", arm.joints), model::InvalidNameError);
  EXPECT_THROW(generate_bringup_package(escape, dir / "out/src", {.urdf_name = "arm.urdf"}), model::InvalidNameError);
  StackPlan empty = arm.plan();
  empty.robot_name = "";
  EXPECT_THROW(generate_workspace(empty, dir / "out"), SchemaValidationError);
  StackPlan evil_pkg = arm.plan();
  // The good name stands first on purpose. If names were checked one at a time while writing,
  // src/fine would already exist when the second one is refused, and the listing below would show
  // it.
  evil_pkg.packages = {"fine", "../../evil"};
  EXPECT_THROW(generate_workspace(evil_pkg, dir / "out"), model::InvalidNameError);
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    entries.push_back(fs::relative(e.path(), dir.path()).string());
  std::sort(entries.begin(), entries.end());
  // The input file is the whole content of the temporary folder: the refused calls did not even
  // create "out".
  EXPECT_EQ(entries, (std::vector<std::string>{"in", "in/arm.urdf"}));

  // A link planted in out_dir that leads out is refused, not written through.
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  // Takes the name that the workspace root would get. The plan and names are valid this time, so
  // the refusal comes from where the path leads, and the empty target folder shows that nothing
  // was written before the check.
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/arm_ws");
  EXPECT_THROW(generate_workspace(arm.plan(), dir / "out", {.urdf_path = urdf, .joints = arm.joints}), UnsafePathError);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace kinemora::ros2::generate
