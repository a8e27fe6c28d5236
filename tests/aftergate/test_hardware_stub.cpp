// The hardware-interface stub package: its texts, its consumers (catkin_pkg
// for the manifest, an XML parser for the plugin description, g++ for the
// driver against small stand-in headers of the ROS 2 control framework), the
// name checks before any path, and the package folder kept inside src_root.
#include <gtest/gtest.h>

#include "kinemora/aftergate/hardware_stub.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/safe_path.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::aftergate {
namespace {
namespace fs = std::filesystem;

// Each joint hangs from base_link, and only its kind and child link differ. The generated texts
// name the joint after the child with a j_ prefix, so joint(JointKind::REVOLUTE, "wheel_l") is
// looked for as j_wheel_l in the checks below.
JointPrediction joint(JointKind kind, std::string child) { return testing::joint("base_link", std::move(child), kind); }

// Only text closed by a newline counts as a line: "a\nb\n" gives {a, b}, but "a\nb" gives just
// {a}. The line counts below therefore also fail when a generated file lacks its final newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  return out;
}

// Just enough of hardware_interface, rclcpp and pluginlib for the driver to
// be type-checked: the overrides must match virtuals of the base, and the
// exported class must be a concrete SystemInterface.
void write_framework_stand_ins(const testing::TempDir& dir) {
  dir.write("stand_ins/rclcpp/macros.hpp",
            "#pragma once\n#include <memory>\n"
            "namespace rclcpp { struct Time {}; struct Duration {}; }\n"
            "#define RCLCPP_SHARED_PTR_DEFINITIONS(...) using SharedPtr = std::shared_ptr<__VA_ARGS__>;\n");
  // The constructors take a name, an interface name and a double pointer, so an emplace_back row
  // of the driver compiles only if its three arguments fit in that order. The pointer goes to the
  // driver's own storage, such as &position_states_[0].
  dir.write("stand_ins/hardware_interface/handle.hpp",
            "#pragma once\n#include <string>\n"
            "namespace hardware_interface {\n"
            "inline constexpr char HW_IF_POSITION[] = \"position\";\n"
            "inline constexpr char HW_IF_VELOCITY[] = \"velocity\";\n"
            "class StateInterface {\n public:\n"
            "  StateInterface(const std::string & name, const std::string & interface_name, double * value)\n"
            "  : name_(name + \"/\" + interface_name), value_(value) {}\n"
            " private:\n  std::string name_;\n  double * value_;\n};\n"
            "class CommandInterface {\n public:\n"
            "  CommandInterface(const std::string & name, const std::string & interface_name, double * value)\n"
            "  : name_(name + \"/\" + interface_name), value_(value) {}\n"
            " private:\n  std::string name_;\n  double * value_;\n};\n"
            "}  // namespace hardware_interface\n");
  dir.write("stand_ins/hardware_interface/system_interface.hpp",
            "#pragma once\n#include <string>\n#include <vector>\n"
            "#include \"hardware_interface/handle.hpp\"\n#include \"rclcpp/macros.hpp\"\n"
            "namespace hardware_interface {\n"
            "enum class CallbackReturn { SUCCESS, FAILURE, ERROR };\n"
            "enum class return_type { OK, ERROR };\n"
            "struct HardwareInfo { std::string name; };\n"
            "class SystemInterface {\n public:\n  virtual ~SystemInterface() = default;\n"
            "  virtual CallbackReturn on_init(const HardwareInfo & info) { info_ = info; return CallbackReturn::SUCCESS; }\n"
            "  virtual std::vector<StateInterface> export_state_interfaces() = 0;\n"
            "  virtual std::vector<CommandInterface> export_command_interfaces() = 0;\n"
            "  virtual return_type read(const rclcpp::Time & time, const rclcpp::Duration & period) = 0;\n"
            "  virtual return_type write(const rclcpp::Time & time, const rclcpp::Duration & period) = 0;\n"
            " protected:\n  HardwareInfo info_;\n};\n"
            "}  // namespace hardware_interface\n");
  // The export turns into a static_assert, so the last line of the driver is judged while g++ only
  // checks syntax, with no library built or loaded. It fails both for a class that does not derive
  // from the base and for one that is still abstract.
  dir.write("stand_ins/pluginlib/class_list_macros.hpp",
            "#pragma once\n#include <type_traits>\n"
            "#define PLUGINLIB_EXPORT_CLASS(cls, base) static_assert(std::is_base_of<base, cls>::value && "
            "!std::is_abstract<cls>::value, \"a concrete \" #base);\n");
}

TEST(HardwareStub, RoverPackageTexts) {
  testing::TempDir dir;
  // The fixed mast stands between the two wheels on purpose: indexes must count movable joints
  // alone, so wheel_r gets 1 although it is third in the list.
  const std::vector<JointPrediction> joints = {joint(JointKind::REVOLUTE, "wheel_l"), joint(JointKind::FIXED, "mast"),
                                               joint(JointKind::CONTINUOUS, "wheel_r")};
  // ws/src does not exist yet, so the generator has to make the parent folders too. What it
  // returns is the package folder, the robot name followed by _hardware, and not the source root
  // passed in.
  const fs::path root = generate_hardware_interface_stub("rover", joints, dir / "ws/src");
  EXPECT_EQ(root, dir / "ws/src/rover_hardware");

  const std::string manifest = read_text_file(root / "package.xml");
  // ASSERT rather than EXPECT, here and for the other counts: a shorter file ends the test at this
  // point instead of letting the fixed indexes below run past the vector. The indexes start at
  // zero, so [17] is the eighteenth line.
  ASSERT_EQ(lines_of(manifest).size(), 20u);
  EXPECT_EQ(lines_of(manifest)[2], "  <name>rover_hardware</name>");
  EXPECT_EQ(lines_of(manifest)[5], "  <maintainer email=\"maintainer@example.com\">kinemora</maintainer>");
  EXPECT_EQ(lines_of(manifest)[17], "    <hardware_interface plugin=\"rover_hardware.xml\"/>");
  const std::string cmake = read_text_file(root / "CMakeLists.txt");
  ASSERT_EQ(lines_of(cmake).size(), 23u);
  EXPECT_EQ(lines_of(cmake)[9], "add_library(rover_hardware SHARED src/rover_hardware.cpp)");
  EXPECT_EQ(lines_of(cmake)[17], "install(FILES rover_hardware.xml DESTINATION share/${PROJECT_NAME})");
  EXPECT_EQ(read_text_file(root / "rover_hardware.xml"),
            "<library path=\"rover_hardware\">\n"
            "  <class name=\"rover_hardware/RoverHardware\" type=\"rover_hardware::RoverHardware\" "
            "base_class_type=\"hardware_interface::SystemInterface\">\n"
            "    <description>Real hardware driver for rover -- fill in read()/write() before use.</description>\n"
            "  </class>\n</library>\n");

  const std::vector<std::string> header = lines_of(read_text_file(root / "include/rover_hardware/rover_hardware.hpp"));
  ASSERT_EQ(header.size(), 38u);
  EXPECT_EQ(header[0], "#ifndef ROVER_HARDWARE__ROVERHARDWARE_HPP_");
  EXPECT_EQ(header[10], "namespace rover_hardware {");
  EXPECT_EQ(header[13], "// list as the sim <ros2_control> block (gazebo_config) -- 2");
  EXPECT_EQ(header[14], "// movable joint(s): j_wheel_l, j_wheel_r.");
  EXPECT_EQ(header[17], "class RoverHardware : public hardware_interface::SystemInterface");
  EXPECT_EQ(header[20], "  RCLCPP_SHARED_PTR_DEFINITIONS(RoverHardware)");
  EXPECT_EQ(header[37], "#endif  // ROVER_HARDWARE__ROVERHARDWARE_HPP_");

  const std::vector<std::string> source = lines_of(read_text_file(root / "src/rover_hardware.cpp"));
  // Each movable joint adds four lines, two for state and two for command, to the 46 that do not
  // depend on the joints. Two wheels give 46 + 4 * 2 = 54.
  ASSERT_EQ(source.size(), 46u + 4 * 2);
  EXPECT_EQ(source[0], "#include \"rover_hardware/rover_hardware.hpp\"");
  EXPECT_EQ(source[6], "hardware_interface::CallbackReturn RoverHardware::on_init(const hardware_interface::HardwareInfo & info)");
  EXPECT_EQ(source[11], "  position_states_.assign(2, 0.0);");
  EXPECT_EQ(source[14], "  velocity_commands_.assign(2, 0.0);");
  // The slice holds two rows for each wheel, position before velocity, and stops just before the
  // return statement at index 26. The index in the brackets must be the same in both rows of a
  // joint, since it picks that joint's slot in the state vectors.
  const std::vector<std::string> state(source.begin() + 22, source.begin() + 26);
  EXPECT_EQ(state, (std::vector<std::string>{
                       "    state_interfaces.emplace_back(\"j_wheel_l\", hardware_interface::HW_IF_POSITION, &position_states_[0]);",
                       "    state_interfaces.emplace_back(\"j_wheel_l\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[0]);",
                       "    state_interfaces.emplace_back(\"j_wheel_r\", hardware_interface::HW_IF_POSITION, &position_states_[1]);",
                       "    state_interfaces.emplace_back(\"j_wheel_r\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[1]);"}));
  EXPECT_EQ(source[26], "  return state_interfaces;");
  // The command rows start at 32 and keep the order of the state rows, so the velocity row of the
  // second wheel is at 32 + 2 * 1 + 1 = 35.
  EXPECT_EQ(source[32], "    command_interfaces.emplace_back(\"j_wheel_l\", hardware_interface::HW_IF_POSITION, &position_commands_[0]);");
  EXPECT_EQ(source[35], "    command_interfaces.emplace_back(\"j_wheel_r\", hardware_interface::HW_IF_VELOCITY, &velocity_commands_[1]);");
  EXPECT_EQ(source.back(), "PLUGINLIB_EXPORT_CLASS(rover_hardware::RoverHardware, hardware_interface::SystemInterface)");
  for (const auto& text : {manifest, cmake}) EXPECT_EQ(text.find(" \n"), std::string::npos);
}

TEST(HardwareStub, ConsumersReadThePackageFor0And1And3MovableJoints) {
  testing::TempDir dir;
  write_framework_stand_ins(dir);
  // The number is how many joints must count as movable, not how many are passed. Fixed,
  // spherical, planar and screw joints do not count, so the second case passes four joints and
  // still expects 0; the last passes four and expects 3.
  const std::vector<std::pair<std::size_t, std::vector<JointPrediction>>> cases = {
      {0, {}},
      {0, {joint(JointKind::FIXED, "mast"), joint(JointKind::SPHERICAL, "ball"), joint(JointKind::PLANAR, "slide"),
           joint(JointKind::SCREW, "screw")}},
      {1, {joint(JointKind::PRISMATIC, "lift")}},
      {3, {joint(JointKind::REVOLUTE, "shoulder"), joint(JointKind::FIXED, "cover"), joint(JointKind::CONTINUOUS, "wrist"),
           joint(JointKind::PRISMATIC, "gripper")}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& [n, joints] = cases[k];
    SCOPED_TRACE(n);
    // The case number goes into the robot name, so the four packages arm_0_hardware to
    // arm_3_hardware lie side by side in one source folder and no case reads the files of another.
    const fs::path root = generate_hardware_interface_stub("arm_" + std::to_string(k), joints, dir / "src");
    const std::string pkg = root.filename().string();
    const std::string source = read_text_file(root / "src" / (pkg + ".cpp"));
    // Without movable joints the file has two lines more than the 46 of the formula, hence the
    // separate 48. One joint gives 50 lines and three give 58.
    EXPECT_EQ(lines_of(source).size(), n == 0 ? 48u : 46u + 4 * n);
    EXPECT_NE(source.find(".assign(" + std::to_string(n) + ", 0.0);"), std::string::npos);
    // The gripper is fourth in the list but third among the movable joints, because the fixed
    // cover is skipped. Its index must be 2; a 3 would lie outside vectors assigned with three
    // elements.
    if (n == 3) {
      EXPECT_NE(source.find("\"j_gripper\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[2]"), std::string::npos);
    }
    if (n == 0) {
      // The needle spans a line break: the count closes one comment line and the joint list opens
      // the next. An empty list must read (none) instead of leaving the sentence without a
      // subject.
      EXPECT_NE(read_text_file(root / "include" / pkg / (pkg + ".hpp")).find("-- 0\n// movable joint(s): (none).\n"),
                std::string::npos);
    }

    const testing::CommandResult compiled = testing::run_command(
        {"/usr/bin/g++", "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", (dir / "stand_ins").string(),
         "-I", (root / "include").string(), (root / "src" / (pkg + ".cpp")).string()});
    EXPECT_EQ(compiled.exit_code, 0);

    // The script gets the package folder, the package name and the class name, and exits with 0
    // only if each assert holds. The dependencies are compared as a list, so their order in the
    // manifest matters. The class name is worked out from the robot name: cutting the 9 characters
    // of _hardware from arm_0_hardware leaves arm_0, which gives Arm0Hardware.
    EXPECT_EQ(testing::python_check(
                  "import sys\nimport xml.etree.ElementTree as ET\nfrom catkin_pkg.package import parse_package\n"
                  "root, pkg, cls = sys.argv[1:]\n"
                  "p = parse_package(root)\n"
                  "assert p.name == pkg and p.package_format == 3, p\n"
                  "assert [d.name for d in p.build_depends] == ['hardware_interface', 'pluginlib', 'rclcpp', 'rclcpp_lifecycle']\n"
                  "assert p.get_build_type() == 'ament_cmake'\n"
                  "assert [e.attributes for e in p.exports if e.tagname == 'hardware_interface'] == [{'plugin': pkg + '.xml'}]\n"
                  "lib = ET.parse(root + '/' + pkg + '.xml').getroot()\n"
                  "assert lib.tag == 'library' and lib.get('path') == pkg\n"
                  "c = lib.find('class')\n"
                  "assert (c.get('name'), c.get('type'), c.get('base_class_type')) == "
                  "(pkg + '/' + cls, pkg + '::' + cls, 'hardware_interface::SystemInterface')\n",
                  {root.string(), pkg, hardware_stub::class_name(pkg.substr(0, pkg.size() - 9))}),
              0);
  }
}

// A mimic follower is moved by its leader and a joint marked passive by
// nothing: as in the simulation's ros2_control block, they report state and
// take no command.
TEST(HardwareStub, MimicFollowerAndPassiveJointReportStateOnly) {
  testing::TempDir dir;
  // The mimic entry names its leader by child link, finger_l, while the generated header must
  // speak of the joint, j_finger_l.
  JointPrediction follower = joint(JointKind::PRISMATIC, "finger_r");
  follower.mimic = std::make_pair(std::string("finger_l"), -1.0);
  // A continuous joint would normally get command rows, as wheel_r does in the rover package.
  // Clearing actuated is all that takes them away here.
  JointPrediction idler = joint(JointKind::CONTINUOUS, "idler");
  idler.actuated = false;
  const fs::path root = generate_hardware_interface_stub(
      "grip", {joint(JointKind::PRISMATIC, "finger_l"), follower, idler}, dir / "src");
  const std::string source = read_text_file(root / "src/grip_hardware.cpp");
  for (const char* name : {"j_finger_l", "j_finger_r", "j_idler"})
    EXPECT_NE(source.find(std::string("state_interfaces.emplace_back(\"") + name), std::string::npos) << name;
  EXPECT_NE(source.find("command_interfaces.emplace_back(\"j_finger_l\", hardware_interface::HW_IF_VELOCITY"),
            std::string::npos);
  // The needle ends right after the joint name, so a position row and a velocity row would both be
  // found. A match prints the whole driver source.
  for (const char* name : {"j_finger_r", "j_idler"})
    EXPECT_EQ(source.find(std::string("command_interfaces.emplace_back(\"") + name), std::string::npos) << source;
  // Joints that only report state still belong to the movable list. The brackets give the reason,
  // with the leader named for a follower.
  EXPECT_NE(read_text_file(root / "include/grip_hardware/grip_hardware.hpp")
                .find("// movable joint(s): j_finger_l, j_finger_r (state only, follows j_finger_l), "
                      "j_idler (state only, passive)."),
            std::string::npos);
}

// Underscore and hyphen split the name, and empty parts vanish, so arm__2 gives Arm2Hardware. In
// each part the first letter is raised and the rest lowered, as UR5e to Ur5e shows. A space is no
// separator, and letters outside ASCII stay as they are. The function takes names the generator
// itself refuses, such as my-robot or the empty one.
TEST(HardwareStub, ClassNamesCapitaliseAsciiPartsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"rover", "RoverHardware"},   {"my-robot_arm", "MyRobotArmHardware"}, {"UR5e", "Ur5eHardware"},
      {"arm__2", "Arm2Hardware"},   {"_x", "XHardware"},                    {"my robot", "My robotHardware"},
      {"", "Hardware"},             {"\u00e9mile_\u00e7a", "\u00e9mile\u00e7aHardware"},
  };
  for (const auto& [robot, cls] : cases) EXPECT_EQ(hardware_stub::class_name(robot), cls) << robot;
}

TEST(HardwareStub, NamesAreCheckedBeforeAnyFolderIsMade) {
  testing::TempDir dir;
  // The first four cases fail on the robot name, the last three on a joint name under a valid
  // robot. Joint names are written into C++ string literals, so a quote inside one would end the
  // literal early.
  const std::pair<const char*, std::vector<JointPrediction>> cases[] = {
      {"my-robot", {}},
      {"../escape", {}},
      {"Rover", {}},
      {"", {}},
      {"rover", {joint(JointKind::REVOLUTE, "wheel\"); system(\"x")}},
      {"rover", {joint(JointKind::PRISMATIC, "../up")}},
      {"rover", {joint(JointKind::CONTINUOUS, "r\u00e4d")}},
  };
  for (const auto& [robot, joints] : cases) {
    EXPECT_THROW(generate_hardware_interface_stub(robot, joints, dir / "src"), model::InvalidNameError) << robot;
    // The source folder does not exist before the first call, so its absence shows that the name
    // check comes before any folder is made. A folder left behind by one case would also fail the
    // cases after it.
    EXPECT_FALSE(fs::exists(dir / "src"));
  }
  // A joint that is not movable is written nowhere, so its name is not checked.
  EXPECT_NO_THROW(generate_hardware_interface_stub("rover", {joint(JointKind::FIXED, "odd name")}, dir / "src"));
}

TEST(HardwareStub, ThePackageStaysInsideSrcRootAndIsRewrittenWhole) {
  testing::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "src");
  // The link has the name of the package folder but leads out of the source root. The generator
  // must refuse it, because files written through it would land in elsewhere.
  fs::create_directory_symlink(dir / "elsewhere", dir / "src/rover_hardware");
  EXPECT_THROW(generate_hardware_interface_stub("rover", {}, dir / "src"), UnsafePathError);
  // An exception alone would not show that nothing was written before it was thrown; the empty
  // target folder does.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // fs::remove takes away the link itself and leaves its target alone, which frees the name for a
  // real package folder.
  fs::remove(dir / "src/rover_hardware");
  const std::vector<JointPrediction> two = {joint(JointKind::REVOLUTE, "a"), joint(JointKind::REVOLUTE, "b")};
  const fs::path root = generate_hardware_interface_stub("rover", two, dir / "src");
  dir.write("src/rover_hardware/README.md", "mine\n");
  // The second run has one joint fewer, and j_b must be gone from the driver: files are replaced,
  // not added to. A file the generator does not write, here README.md, has to survive, so the
  // folder may not be cleared first.
  EXPECT_EQ(generate_hardware_interface_stub("rover", {two[0]}, dir / "src"), root);
  EXPECT_EQ(read_text_file(root / "src/rover_hardware.cpp").find("j_b"), std::string::npos);
  EXPECT_EQ(read_text_file(root / "README.md"), "mine\n");
}

}  // namespace
}  // namespace kinemora::aftergate
