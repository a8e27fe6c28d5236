// The description package: mesh bundling, the generated texts, and the
// package layout, each read back by the program it is written for where
// that program is cheap (catkin_pkg, py_compile, PyYAML, check_urdf).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "kinemora/escape.hpp"
#include "kinemora/export/mock_ros2_control.hpp"
#include "kinemora/export/moveit_package.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/ros2/description_files.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/ros2/doctor/repair.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/mesh_bundle.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/xacro/expander.hpp"
#include "export/multirotor_urdf.hpp"
#include "library/parts.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

JointPrediction joint(std::string parent, std::string child, JointKind kind, Triple xyz = {0, 0, 0}) {
  return kinemora::testing::joint(std::move(parent), std::move(child), kind).at(xyz).axis_if_moving({0, 0, 1});
}

std::string link_xml(const std::string& name, const std::string& geometry) {
  return "  <link name=\"" + name + "\">\n    <visual><geometry>" + geometry +
         "</geometry></visual>\n    <collision><geometry>" + geometry +
         "</geometry></collision>\n    <inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" "
         "iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>\n  </link>\n";
}

std::string joint_xml(const JointPrediction& j) {
  const char* type = j.kind == JointKind::REVOLUTE     ? "revolute"
                     : j.kind == JointKind::CONTINUOUS ? "continuous"
                     : j.kind == JointKind::PRISMATIC  ? "prismatic"
                                                       : "fixed";
  std::string s = "  <joint name=\"j_" + j.child + "\" type=\"" + type + "\">\n    <parent link=\"" + j.parent +
                  "\"/>\n    <child link=\"" + j.child + "\"/>\n    <origin xyz=\"" +
                  std::to_string(j.origin_xyz[0]) + " " + std::to_string(j.origin_xyz[1]) + " " +
                  std::to_string(j.origin_xyz[2]) + "\"/>\n";
  if (j.kind != JointKind::FIXED) s += "    <axis xyz=\"0 0 1\"/>\n";
  if (j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC)
    s += "    <limit lower=\"-1\" upper=\"1\" effort=\"10\" velocity=\"1\"/>\n";
  return s + "  </joint>\n";
}

// A two-wheeled base with an arm: wheels are continuous with cylinder
// collisions, the arm a revolute joint with a mesh.
struct Rover {
  std::vector<JointPrediction> joints = {joint("base", "wheel_l", JointKind::CONTINUOUS, {0, 0.2, 0}),
                                         joint("base", "wheel_r", JointKind::CONTINUOUS, {0, -0.2, 0}),
                                         joint("base", "arm", JointKind::REVOLUTE, {0, 0, 0.1}),
                                         joint("arm", "tool", JointKind::FIXED, {0, 0, 0.1})};
  std::string urdf(const std::string& arm_mesh = "meshes/arm.stl") const {
    std::string s = "<?xml version=\"1.0\"?>\n<robot name=\"rover\">\n";
    s += link_xml("base", "<box size=\"0.4 0.3 0.1\"/>");
    s += link_xml("wheel_l", "<cylinder radius=\"0.05\" length=\"0.02\"/>");
    s += link_xml("wheel_r", "<cylinder radius=\"0.05\" length=\"0.02\"/>");
    s += link_xml("arm", "<mesh filename=\"" + arm_mesh + "\"/>");
    s += link_xml("tool", "<sphere radius=\"0.01\"/>");
    for (const auto& j : joints) s += joint_xml(j);
    return s + "</robot>\n";
  }
};

std::string stl_triangle() {
  return "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0.1 0 0\nvertex 0 0.1 0\nendloop\n"
         "endfacet\nendsolid t\n";
}

int python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_command(argv).exit_code;
}

TEST(MeshBundle, SameNamesKeepApartSharedFilesShareOneCopy) {
  testing::TempDir dir;
  dir.write("m/visual/Base.dae", "v");
  dir.write("m/collision/Base.dae", "c");
  dir.write("other/collision/Base.dae", "o");
  dir.write("m/arm.stl", "a");
  const std::string urdf =
      "<robot name=\"r\">\n<!-- <mesh filename=\"arm.stl\"/> -->\n"
      "<mesh filename=\"visual/Base.dae\"/>\n<mesh scale=\"1 1 1\" filename=\"collision/Base.dae\"/>\n"
      "<mesh filename=\"package://r/arm.stl\"/>\n<mesh filename=\" arm.stl \"/>\n"
      "<mesh filename='single.stl'/>\n<mesh filename=\"gone.stl\"/>\n"
      "<plugin filename=\"libgazebo_ros2_control.so\"/>\n</robot>\n";
  EXPECT_EQ(mesh_references(urdf), (std::vector<std::string>{"arm.stl", "visual/Base.dae", "collision/Base.dae",
                                                             "package://r/arm.stl", " arm.stl ", "gone.stl"}));
  MeshClaims claims;
  const MeshPlan plan = plan_mesh_copies(urdf, {dir / "m"}, claims);
  EXPECT_EQ(plan.unresolved, std::vector<std::string>{"gone.stl"});
  EXPECT_EQ(plan.reference_to_dest.at("visual/Base.dae"), "Base.dae");  // document order decides
  EXPECT_EQ(plan.reference_to_dest.at("collision/Base.dae"), "collision_Base.dae");
  for (const char* ref : {"arm.stl", "package://r/arm.stl", " arm.stl "})
    EXPECT_EQ(plan.reference_to_dest.at(ref), "arm.stl") << ref;
  EXPECT_EQ(claims.entries().size(), 3u);
  // More files of the same name and directory count up; a file keeps its name.
  EXPECT_EQ(claims.assign(fs::canonical(dir / "other/collision/Base.dae")), "collision_1_Base.dae");
  EXPECT_EQ(claims.assign(fs::canonical(dir / "m/collision/Base.dae")), "collision_Base.dae");

  const std::string out = rewrite_mesh_uris(urdf, "r_description", plan.reference_to_dest);
  EXPECT_TRUE(has(out, "<!-- <mesh filename=\"package://r_description/meshes/arm.stl\"/> -->"));
  EXPECT_TRUE(has(out, "<mesh scale=\"1 1 1\" filename=\"package://r_description/meshes/collision_Base.dae\"/>"));
  EXPECT_EQ(count(out, "package://r_description/meshes/arm.stl"), 3u);
  EXPECT_TRUE(has(out, "filename='single.stl'"));
  EXPECT_TRUE(has(out, "<mesh filename=\"gone.stl\"/>"));
  EXPECT_TRUE(has(out, "<plugin filename=\"libgazebo_ros2_control.so\"/>"));

  fs::create_directories(dir / "pkg");
  EXPECT_TRUE(copy_planned_meshes(claims, dir / "pkg").empty());
  EXPECT_EQ(read_text_file(dir / "pkg/Base.dae"), "v");
  EXPECT_EQ(read_text_file(dir / "pkg/collision_Base.dae"), "c");
  EXPECT_EQ(read_text_file(dir / "pkg/collision_1_Base.dae"), "o");
  // A mesh changed since the last copy is replaced, and so is a link at a
  // mesh's name (the package would ship the link's target); a directory in
  // the way stays and is reported.
  dir.write("m/arm.stl", "a2");
  dir.write("elsewhere.dae", "secret");
  fs::remove(dir / "pkg/collision_Base.dae");
  fs::create_symlink(dir / "elsewhere.dae", dir / "pkg/collision_Base.dae");
  fs::remove(dir / "pkg/Base.dae");
  fs::create_directory(dir / "pkg/Base.dae");
  const auto failures = copy_planned_meshes(claims, dir / "pkg");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(has(failures[0], "Base.dae")) << failures[0];
  EXPECT_EQ(read_text_file(dir / "pkg/arm.stl"), "a2");
  EXPECT_TRUE(fs::is_directory(dir / "pkg/Base.dae"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "pkg/collision_Base.dae")));
  EXPECT_EQ(read_text_file(dir / "pkg/collision_Base.dae"), "c");
  EXPECT_EQ(read_text_file(dir / "elsewhere.dae"), "secret");
}

TEST(MeshBundle, ReferencesStayInsideTheirRootsAndNamesAreLiteral) {
  testing::TempDir dir;
  const fs::path secret = dir.write("secret.stl", "s");
  dir.write("root/sub/a[1].stl", "bracket");
  dir.write("root/sub/a1.stl", "one");
  dir.write("root/deep/x/found.stl", "f");
  fs::create_directories(dir / "root/link_dir");
  fs::create_symlink(secret, dir / "root/leak.stl");
  const std::vector<fs::path> roots = {dir / "root"};
  // Outside the root: by "..", by absolute path, through a link.
  EXPECT_FALSE(resolve_mesh_file("../secret.stl", roots));
  EXPECT_FALSE(resolve_mesh_file(secret.string(), roots));
  EXPECT_FALSE(resolve_mesh_file("leak.stl", roots));
  EXPECT_FALSE(resolve_mesh_file("package://", roots));
  // "[1]" is part of the name, not a pattern matching "a1.stl".
  EXPECT_EQ(resolve_mesh_file("a[1].stl", roots), fs::canonical(dir / "root/sub/a[1].stl"));
  EXPECT_EQ(resolve_mesh_file("a?.stl", roots), std::nullopt);
  // By base name anywhere below the root, for absolute, file:// and package:// forms.
  for (const char* ref : {"/nowhere/found.stl", "file:///x/found.stl", "package:///abs/found.stl", "found.stl"})
    EXPECT_EQ(resolve_mesh_file(ref, roots), fs::canonical(dir / "root/deep/x/found.stl")) << ref;
}

TEST(DescriptionFiles, ControllersFollowTheJointTopology) {
  const Rover rover;
  const auto wheels = detect_drive_wheels(rover.urdf(), rover.joints);
  ASSERT_TRUE(wheels);
  EXPECT_EQ(wheels->left_children, std::vector<std::string>{"wheel_l"});
  EXPECT_EQ(wheels->right_children, std::vector<std::string>{"wheel_r"});
  EXPECT_DOUBLE_EQ(wheels->separation, 0.4);
  EXPECT_DOUBLE_EQ(wheels->radius, 0.05);

  const std::string both = controllers_yaml(rover.joints, wheels);
  EXPECT_TRUE(has(both, "    diff_drive_controller:\n      type: diff_drive_controller/DiffDriveController\n"
                        "    arm_controller:\n"));
  EXPECT_TRUE(has(both, "    left_wheel_names:\n      - j_wheel_l\n    right_wheel_names:\n      - j_wheel_r\n"
                        "    wheel_separation: 0.4\n    wheel_radius: 0.05\n    base_frame_id: base\n"));
  EXPECT_TRUE(has(both, "    use_stamped_vel: false\n"));  // the command type every drive file shares
  EXPECT_TRUE(has(both, "    joints:\n      - j_arm\n    command_interfaces:"));
  EXPECT_LT(both.find("\ndiff_drive_controller:"), both.find("\narm_controller:"));
  // Without the wheel set the wheels are trajectory joints; nothing movable: the header alone.
  const std::string plain = controllers_yaml(rover.joints, std::nullopt);
  EXPECT_TRUE(has(plain, "      - j_wheel_l\n      - j_wheel_r\n      - j_arm\n"));
  EXPECT_FALSE(has(plain, "diff_drive"));
  const std::string none = controllers_yaml({joint("a", "b", JointKind::FIXED)}, std::nullopt);
  EXPECT_TRUE(none.ends_with("JointStateBroadcaster\n"));
  // Wheel tests that fail give no wheel set.
  auto lopsided = rover.joints;
  lopsided[1].origin_xyz = {0, 0.3, 0};  // both wheels on the left
  auto centred = rover.joints;
  centred[0].origin_xyz = {0, 0, 0};
  for (const auto* js : {&lopsided, &centred}) EXPECT_FALSE(detect_drive_wheels(rover.urdf(), *js));
  EXPECT_FALSE(detect_drive_wheels("<robot", rover.joints));
  EXPECT_FALSE(detect_drive_wheels(Rover{}.urdf(), {rover.joints[0], rover.joints[1], rover.joints[0]}));
  // A caster on the centre line that nothing drives is no drive wheel: the
  // pair still drives; a wheel of the pair marked passive leaves no drive.
  auto castered = rover.joints;
  castered.push_back(joint("base", "caster", JointKind::CONTINUOUS));
  castered.back().actuated = false;
  const auto kept = detect_drive_wheels(rover.urdf(), castered);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->left_children, std::vector<std::string>{"wheel_l"});
  auto coasting = rover.joints;
  coasting[1].actuated = false;
  EXPECT_FALSE(detect_drive_wheels(rover.urdf(), coasting));

  // YAML reads it back with the wheel numbers as floats and odd names as strings.
  testing::TempDir dir;
  auto odd = rover.joints;
  odd[2].child = "true";
  odd[3] = joint("arm", "x: y #z", JointKind::PRISMATIC);
  const fs::path file = dir.write("c.yaml", controllers_yaml(odd, wheels));
  EXPECT_EQ(python("import sys, yaml\n"
                   "d = yaml.safe_load(open(sys.argv[1]))\n"
                   "p = d['diff_drive_controller']['ros__parameters']\n"
                   "assert isinstance(p['wheel_separation'], float) and p['wheel_radius'] == 0.05, p\n"
                   "assert d['arm_controller']['ros__parameters']['joints'] == ['j_true', 'j_x: y #z'], d\n",
                   {file.string()}),
            0);
}

TEST(DescriptionFiles, Ros2ControlBlockPerSimulator) {
  const Rover rover;
  const std::string classic = ros2_control_block(rover.joints, "rover", "classic", std::nullopt);
  EXPECT_EQ(std::count(classic.begin(), classic.end(), '\n') + 1, 4 + 3 * 7 + 1 + 5);
  EXPECT_TRUE(has(classic, "<plugin>gazebo_ros2_control/GazeboSystem</plugin>"));
  EXPECT_TRUE(has(classic, "<plugin filename=\"libgazebo_ros2_control.so\" name=\"gazebo_ros2_control\">"));
  EXPECT_TRUE(has(classic, "<parameters>$(find rover_description)/config/controllers.yaml</parameters>"));
  const std::string gz = ros2_control_block(rover.joints, "rover", "gz", std::string("rover_control"));
  EXPECT_TRUE(has(gz, "<plugin>gz_ros2_control/GazeboSimSystem</plugin>"));
  EXPECT_TRUE(has(gz, "filename=\"libgz_ros2_control-system.so\" name=\"gz_ros2_control::GazeboSimROS2ControlPlugin\""));
  EXPECT_TRUE(has(gz, "$(find rover_control)/config/controllers.yaml"));
  EXPECT_THROW(ros2_control_block(rover.joints, "rover", "Classic", std::nullopt), model::InvalidNameError);

  const std::string urdf = rover.urdf();
  const std::string once = inject_ros2_control(urdf, rover.joints, "rover", "classic", std::nullopt);
  EXPECT_EQ(inject_ros2_control(once, rover.joints, "rover", "classic", std::nullopt), once);
  EXPECT_TRUE(once.ends_with("</gazebo>\n</robot>\n"));
  EXPECT_EQ(inject_ros2_control(urdf, {joint("a", "b", JointKind::FIXED)}, "rover", "gz", std::nullopt), urdf);
  EXPECT_EQ(inject_ros2_control("<robot/>", rover.joints, "rover", "gz", std::nullopt), "<robot/>");
  // Only the root's closing tag receives the block, not one quoted in a comment after it.
  const std::string commented = "<robot name=\"r\"><!-- </robot> --></robot >\n<!-- </robot> -->\n";
  const std::string spliced = inject_ros2_control(commented, rover.joints, "r", "gz", std::nullopt);
  EXPECT_EQ(count(spliced, "<ros2_control "), 1u);
  EXPECT_TRUE(spliced.ends_with("</gazebo>\n</robot >\n<!-- </robot> -->\n")) << spliced;
}

// A mimic follower moves with its leader and a joint marked passive (a
// review's "actuated": false) with nothing: every ros2_control block gives
// both state interfaces only, and no controller lists them (a trajectory
// controller would drive a follower apart and refuse MoveIt's goals, which
// leave it out, and would hold a passive joint where nothing can).
TEST(DescriptionFiles, MimicFollowersAndPassiveJointsAreNeverCommanded) {
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("base", "arm", JointKind::REVOLUTE).axis({0, 0, 1}).limits(-1, 1),
      kinemora::testing::joint("arm", "finger_a", JointKind::PRISMATIC).axis({0, 1, 0}).limits(0, 0.02),
      kinemora::testing::joint("arm", "finger_b", JointKind::PRISMATIC).axis({0, 1, 0}).limits(-0.02, 0),
      kinemora::testing::joint("base", "idler", JointKind::CONTINUOUS).axis({1, 0, 0})};
  joints[2].mimic = std::make_pair(std::string("finger_a"), -1.0);
  joints[3].actuated = false;
  const std::string urdf =
      "<robot name=\"g\"><link name=\"base\"/><link name=\"arm\"/><link name=\"finger_a\"/><link name=\"finger_b\"/>"
      "<link name=\"idler\"/>"
      "<joint name=\"j_arm\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/>"
      "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/></joint>"
      "<joint name=\"j_idler\" type=\"continuous\"><parent link=\"base\"/><child link=\"idler\"/>"
      "<axis xyz=\"1 0 0\"/></joint>"
      "<joint name=\"j_finger_a\" type=\"prismatic\"><parent link=\"arm\"/><child link=\"finger_a\"/>"
      "<limit lower=\"0\" upper=\"0.02\" effort=\"5\" velocity=\"2\"/></joint>"
      "<joint name=\"j_finger_b\" type=\"prismatic\"><parent link=\"arm\"/><child link=\"finger_b\"/>"
      "<limit lower=\"-0.02\" upper=\"0\" effort=\"5\" velocity=\"2\"/><mimic joint=\"j_finger_a\" multiplier=\"-1\"/>"
      "</joint></robot>";
  const auto doctored = [&](const std::string& distro) {
    formats::XmlElement root = formats::parse_xml(urdf, "g");
    doctor::repair_urdf(root, {}, doctor::MeshResolver(std::nullopt), "unused", {.distro = distro});
    return formats::xml_document_text(root);
  };
  testing::TempDir dir;
  const fs::path moveit = *formats::export_moveit_config("g", joints, dir.path(), urdf, std::nullopt);

  // The interfaces of each joint of a ros2_control text, "c" per command and
  // "s" per state interface.
  const auto interfaces = [](const std::string& text, const std::string& joint_name) {
    const std::size_t at = text.find("<joint name=\"" + joint_name + "\">");
    if (at == std::string::npos) return std::string("absent");
    const std::string block = text.substr(at, text.find("</joint>", at) - at);
    return std::string(count(block, "<command_interface"), 'c') + std::string(count(block, "<state_interface"), 's');
  };
  // Humble's plugins move a state-only follower from the leader and factor
  // its block names; Jazzy's output stays as it was.
  const std::string humble_params = "<param name=\"mimic\">j_finger_a</param>"
                                    "<param name=\"multiplier\">-1</param>";
  const auto params = [](const std::string& text, const std::string& joint_name) {
    const std::size_t at = text.find("<joint name=\"" + joint_name + "\">");
    const std::string block = text.substr(at, text.find("</joint>", at) - at);
    std::string out;
    for (std::size_t p = block.find("<param"); p != std::string::npos; p = block.find("<param", p + 1))
      if (block.compare(p, 27, "<param name=\"initial_value\"") != 0)
        out += block.substr(p, block.find("</param>", p) + 8 - p);
    return out;
  };
  // The doctor works from the URDF alone, which names the idler one (as
  // the converter's passive naming reads it).
  struct Block {
    std::string name, text;
    std::optional<std::string> follower_params;
    bool knows_intent = true;
  };
  const std::vector<Block> blocks = {
      {"simulator block", ros2_control_block(joints, "g", "gz", std::nullopt), humble_params},
      {"jazzy simulator block", ros2_control_block(joints, "g", "gz", std::nullopt, "jazzy"), ""},
      {"hardware stub", hardware_stub_xacro(joints), humble_params},
      {"jazzy hardware stub", hardware_stub_xacro(joints, "jazzy"), ""},
      {"mock block", formats::mock_ros2_control_block(joints, "g", ros2_control_reads_mimic_params("humble")),
       humble_params},
      {"jazzy mock block", formats::mock_ros2_control_block(joints, "g", ros2_control_reads_mimic_params("jazzy")),
       ""},
      {"moveit urdf copy", read_text_file(moveit / "config/g.urdf"), humble_params},
      {"doctor", doctored("humble"), humble_params},
      {"jazzy doctor", doctored("jazzy"), ""},
  };
  for (const auto& [name, text, follower_params, knows_intent] : blocks) {
    SCOPED_TRACE(name);
    EXPECT_NE(interfaces(text, "j_finger_a").find('c'), std::string::npos) << text;
    std::vector<std::string> undriven = {"j_finger_b"};
    if (knows_intent) undriven.push_back("j_idler");
    for (const std::string& joint_name : undriven) {
      const std::string state = interfaces(text, joint_name);
      EXPECT_EQ(state.find_first_not_of('s'), std::string::npos) << joint_name << "\n" << text;
      EXPECT_FALSE(state.empty()) << joint_name << "\n" << text;
    }
    if (follower_params) {
      EXPECT_EQ(params(text, "j_finger_b"), *follower_params) << text;
      EXPECT_EQ(params(text, "j_finger_a"), "") << text;
    }
  }
  // A leader outside the block would make the plugin refuse the whole block:
  // the follower then names none.
  std::vector<JointPrediction> orphan = {joints[0], joints[2]};
  EXPECT_EQ(params(ros2_control_block(orphan, "g", "gz", std::nullopt), "j_finger_b"), "");
  EXPECT_EQ(params(hardware_stub_xacro(orphan), "j_finger_b"), "");
  EXPECT_EQ(params(formats::mock_ros2_control_block(orphan, "g"), "j_finger_b"), "");
  StackPlan plan;
  plan.robot_name = "g";
  const std::vector<std::pair<std::string, std::string>> controllers = {
      {"description", controllers_yaml(joints, std::nullopt)},
      {"control package", generate::controllers_yaml(plan, joints)},
      {"moveit", read_text_file(moveit / "config/moveit_controllers.yaml")},
      {"moveit mock", read_text_file(moveit / "config/ros2_controllers.yaml")},
  };
  for (const auto& [name, text] : controllers) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(has(text, "- j_finger_a")) << text;
    EXPECT_FALSE(has(text, "j_finger_b")) << text;
    EXPECT_FALSE(has(text, "j_idler")) << text;
  }
  // MoveIt still plans the passive joint in its groups and names its home,
  // and, told it is passive, executes their plans without a controller for it.
  const std::string srdf = read_text_file(moveit / "config/g.srdf");
  EXPECT_TRUE(has(srdf, "    <joint name=\"j_idler\" />")) << srdf;
  EXPECT_TRUE(has(srdf, "    <joint name=\"j_idler\" value=")) << srdf;
  EXPECT_EQ(count(srdf, "<passive_joint"), 1u) << srdf;
  EXPECT_TRUE(has(srdf, "  <passive_joint name=\"j_idler\" />")) << srdf;
  // The follower keeps its own limits.
  EXPECT_TRUE(has(generate::joint_limits_yaml(joints, urdf), "  j_finger_b:\n"));
}

TEST(DescriptionFiles, LaunchLiteralsAreEscaped) {
  testing::TempDir dir;
  // A URDF file name with quotes and a backslash stays one Python literal.
  const std::string name = "it's \\\"odd\".urdf";
  const fs::path display = dir.write("display.launch.py", display_launch("r_description", name));
  const fs::path gazebo = dir.write("gazebo.launch.py", gazebo_launch("r_description", name, "r", "gz"));
  EXPECT_TRUE(has(read_text_file(display), python_string_literal(name)));
  for (const auto& f : {display, gazebo})
    EXPECT_EQ(python("import ast, sys\n"
                     "t = ast.parse(open(sys.argv[1], encoding='utf-8').read())\n"
                     "s = [n.value for n in ast.walk(t) if isinstance(n, ast.Constant)]\n"
                     "assert sys.argv[2] in s, s\n",
                     {f.string(), name}),
              0)
        << f;
}

// The hardware stub is an xacro file: a joint name holding "${" or "$(" (or a '$' run before one) comes
// out of the macro as the joint's own name, never evaluated.
TEST(DescriptionFiles, HardwareStubKeepsDollarNamesThroughXacro) {
  testing::TempDir dir;
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("base", "cost ${y}", JointKind::REVOLUTE).axis({0, 0, 1}).limits(-1, 1),
      kinemora::testing::joint("cost ${y}", "find $(find x)", JointKind::REVOLUTE).axis({0, 0, 1}).limits(-1, 1),
      kinemora::testing::joint("base", "a$$${b} tail$", JointKind::REVOLUTE).axis({0, 0, 1}).limits(-1, 1)};
  joints[1].mimic = std::make_pair(std::string("cost ${y}"), 1.0);
  dir.write("stub.xacro", hardware_stub_xacro(joints));
  const fs::path top = dir.write(
      "top.xacro",
      "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\" name=\"r\"><xacro:include filename=\"stub.xacro\"/>"
      "<xacro:kinemora_ros2_control name=\"mock\"/></robot>");
  const std::string out = xacro::expand_file(top, {});
  for (const std::string name : {"j_cost ${y}", "j_find $(find x)", "j_a$$${b} tail$"})
    EXPECT_TRUE(has(out, "<joint name=\"" + name + "\">")) << name << "\n" << out;
  EXPECT_TRUE(has(out, ">j_cost ${y}</param>")) << out;
}

class ExportedRover : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Rover rover;
  fs::path urdf;
  void SetUp() override {
    dir.write("out/meshes/arm.stl", stl_triangle());
    dir.write("out/meshes/Part.STL", stl_triangle());
    dir.write("out/meshes/notes.txt", "x");
    dir.write("out/meshes/sub/inner.stl", stl_triangle());
    urdf = dir.write("out/model.urdf", rover.urdf());
  }
};

TEST_F(ExportedRover, LayoutNamesAndConsumers) {
  const DescriptionPackage made = export_ros2_package(dir / "out", "rover", urdf, dir / "out/meshes", rover.joints,
                                                      nullptr, {.gazebo_control = true, .sim = "gz"});
  const fs::path root = dir / "out/rover_description";
  EXPECT_EQ(made.root, root);
  EXPECT_EQ(made.urdf_copy, root / "urdf/model.urdf");
  EXPECT_TRUE(made.warnings.empty());
  for (const char* d : {"urdf", "meshes", "launch", "config", "rviz", "worlds"}) EXPECT_TRUE(fs::is_directory(root / d));
  for (const char* f : {"package.xml", "CMakeLists.txt", "env-hooks/rover_description.dsv.in",
                        "launch/display.launch.py", "launch/watch_rviz.launch.py", "launch/gazebo.launch.py",
                        "config/controllers.yaml", "config/ros2_control_hardware.xacro", "rviz/rover_description.rviz",
                        "meshes/arm.stl", "meshes/Part.STL"})
    EXPECT_TRUE(fs::is_regular_file(root / f)) << f;
  EXPECT_FALSE(fs::exists(root / "meshes/notes.txt"));
  EXPECT_FALSE(fs::exists(root / "meshes/inner.stl"));
  EXPECT_EQ(read_text_file(urdf), rover.urdf());  // the input is only read

  const std::string copy = read_text_file(made.urdf_copy);
  EXPECT_TRUE(has(copy, "<mesh filename=\"package://rover_description/meshes/arm.stl\"/>"));
  EXPECT_TRUE(has(copy, "gz_ros2_control/GazeboSimSystem"));
  EXPECT_TRUE(has(read_text_file(root / "launch/display.launch.py"), "'model.urdf'"));
  EXPECT_TRUE(has(read_text_file(root / "launch/gazebo.launch.py"), "'ros_gz_sim'"));
  EXPECT_TRUE(has(read_text_file(root / "package.xml"), "<exec_depend>gz_ros2_control</exec_depend>"));
  EXPECT_TRUE(has(read_text_file(root / "config/controllers.yaml"), "diff_drive_controller"));
  EXPECT_TRUE(has(read_text_file(root / "rviz/rover_description.rviz"), "Fixed Frame: base\n"));

  // CU: the copy parses (meshes named by package:// are not opened by check_urdf).
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", made.urdf_copy.string()}).exit_code, 0);
  // CKP, PYC, YML.
  EXPECT_EQ(python("import sys\nfrom catkin_pkg.package import parse_package\n"
                   "p = parse_package(sys.argv[1])\n"
                   "assert p.name == 'rover_description' and p.get_build_type() == 'ament_cmake'\n"
                   "assert 'ros_gz_sim' in [d.name for d in p.exec_depends]\n",
                   {root.string()}),
            0);
  for (const char* f : {"display", "watch_rviz", "gazebo"})
    EXPECT_EQ(testing::run_command({"/usr/bin/python3", "-m", "py_compile",
                                    (root / "launch" / (std::string(f) + ".launch.py")).string()})
                  .exit_code,
              0)
        << f;
  EXPECT_EQ(python("import sys, yaml\nfor f in sys.argv[1:]: yaml.safe_load(open(f))\n",
                   {(root / "config/controllers.yaml").string(), (root / "rviz/rover_description.rviz").string()}),
            0);
}

// Runs a package's gazebo.launch.py against stand-ins of the launch modules
// and prints what it starts: the actions started at launch, then one line per
// exit handler, "<process> -> <process started on its exit>". With
// `description`, prints the robot_description handed to
// robot_state_publisher instead. Every package is installed in the package's
// folder but those of `others` (name, share folder; an empty folder for a
// package that is not installed).
std::string launched(const fs::path& package_root, const std::vector<std::pair<std::string, fs::path>>& others = {},
                     bool description = false) {
  testing::TempDir dir;
  std::vector<std::string> command = {"/usr/bin/python3", "", package_root.string(), description ? "1" : ""};
  for (const auto& [name, share] : others) {
    command.push_back(name);
    command.push_back(share.string());
  }
  const fs::path script = dir.write("run.py",
                                    "import sys, types, runpy\n"
                                    "def module(name, **attrs):\n"
                                    "    m = types.ModuleType(name); m.__dict__.update(attrs); sys.modules[name] = m\n"
                                    "class Action:\n"
                                    "    def __init__(self, *args, **kw): self.args, self.kw = args, kw\n"
                                    "    def __str__(self):\n"
                                    "        a = self.kw.get('arguments') or []\n"
                                    "        return self.kw.get('executable', 'include') + ''.join(' ' + x for x in a[:1])\n"
                                    "class Handler(Action): pass\n"
                                    "module('ament_index_python'); module('launch_ros')\n"
                                    "class PackageNotFoundError(KeyError): pass\n"
                                    "shares = dict(zip(sys.argv[3::2], sys.argv[4::2]))\n"
                                    "def share(p):\n"
                                    "    if shares.get(p) == '': raise PackageNotFoundError(p)\n"
                                    "    return shares.get(p, sys.argv[1])\n"
                                    "module('ament_index_python.packages', get_package_share_directory=share,\n"
                                    "       PackageNotFoundError=PackageNotFoundError)\n"
                                    "module('launch', LaunchDescription=lambda items: items)\n"
                                    "module('launch.actions', IncludeLaunchDescription=Action, RegisterEventHandler=lambda h: h)\n"
                                    "module('launch.event_handlers', OnProcessExit=Handler)\n"
                                    "module('launch.launch_description_sources', PythonLaunchDescriptionSource=Action)\n"
                                    "module('launch_ros.actions', Node=Action)\n"
                                    "items = runpy.run_path(sys.argv[1] + '/launch/gazebo.launch.py')['generate_launch_description']()\n"
                                    "for i in items:\n"
                                    "    if sys.argv[2]:\n"
                                    "        if i.kw.get('executable') == 'robot_state_publisher':\n"
                                    "            print(i.kw['parameters'][0]['robot_description'])\n"
                                    "    elif isinstance(i, Handler):\n"
                                    "        print(str(i.kw['target_action']) + ' -> ' + ' '.join(str(a) for a in i.kw['on_exit']))\n"
                                    "    else:\n"
                                    "        print(i)\n");
  command[1] = script.string();
  const auto run = testing::run_command(command);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  return run.out;
}

// With the simulator's control block the robot stands only once its
// controllers run: they are spawned after the robot, one after another.
// Without it, or when another package's controllers.yaml is loaded, the
// launch spawns no controller of its own.
TEST_F(ExportedRover, GazeboLaunchSpawnsTheControllersAfterTheRobot) {
  export_ros2_package(dir / "gz", "rover", urdf, dir / "out/meshes", rover.joints, nullptr,
                      {.gazebo_control = true, .sim = "gz"});
  EXPECT_EQ(launched(dir / "gz/rover_description"),
            "include\nrobot_state_publisher\ncreate -topic\n"
            "create -topic -> spawner joint_state_broadcaster\n"
            "spawner joint_state_broadcaster -> spawner diff_drive_controller\n"
            "spawner diff_drive_controller -> spawner arm_controller\n");
  export_ros2_package(dir / "classic", "rover", urdf, dir / "out/meshes", rover.joints, nullptr,
                      {.gazebo_control = true});
  EXPECT_TRUE(has(launched(dir / "classic/rover_description"),
                  "spawn_entity.py -topic -> spawner joint_state_broadcaster\n"));
  const std::string plain = "include\nrobot_state_publisher\ncreate -topic\n";
  export_ros2_package(dir / "plain", "rover", urdf, dir / "out/meshes", rover.joints, nullptr, {.sim = "gz"});
  EXPECT_EQ(launched(dir / "plain/rover_description"), plain);
  export_ros2_package(dir / "other", "rover", urdf, dir / "out/meshes", rover.joints, nullptr,
                      {.gazebo_control = true, .sim = "gz", .controllers_pkg = "rover_control"});
  EXPECT_EQ(launched(dir / "other/rover_description"), plain);
}

// In a workspace the simulator block loads the control package's
// controllers.yaml, which this package's launch cannot declare (that package
// depends on it): the plugin is handed the file where the control package is
// installed, or this package's own copy where it is not, never an unresolved
// lookup it would fail to open.
TEST_F(ExportedRover, GazeboLaunchResolvesTheControlPackagesLookup) {
  export_ros2_package(dir / "ws", "rover", urdf, dir / "out/meshes", rover.joints, nullptr,
                      {.gazebo_control = true, .sim = "gz", .controllers_pkg = "rover_control"});
  const fs::path root = dir / "ws/rover_description";
  const std::string installed = launched(root, {{"rover_control", dir / "share/rover_control"}}, true);
  EXPECT_TRUE(has(installed, "<parameters>" + (dir / "share/rover_control").string() + "/config/controllers.yaml<"))
      << installed;
  const std::string alone = launched(root, {{"rover_control", ""}}, true);
  EXPECT_TRUE(has(alone, "<parameters>" + root.string() + "/config/controllers.yaml<")) << alone;
  for (const std::string& served : {installed, alone}) EXPECT_FALSE(has(served, "$(find")) << served;
}

// The RViz camera follows the robot's size and sits on its centre: a small
// gripper is seen from close by, a tall humanoid from far away.
TEST(DescriptionPackage, RvizViewIsFramedOnTheRobot) {
  struct Case {
    const char* name;
    Triple hi;  // the body's box runs from the origin to here
  };
  const std::regex distance(R"(\n +Distance: ([-0-9.]+)\n)");
  const std::regex focal(R"(Focal Point:\n +X: ([-0-9.]+)\n +Y: ([-0-9.]+)\n +Z: ([-0-9.]+)\n)");
  std::vector<double> distances;
  for (const Case& c : {Case{"gripper", {0.1, 0.08, 0.2}}, Case{"humanoid", {0.5, 0.3, 1.8}}}) {
    testing::TempDir dir;
    fs::create_directories(dir / "out/meshes");
    geometry::write_stl_binary(dir / "out/meshes/body.stl",
                               geometry::mesh_of(testing::box_part_mesh("body", {0, 0, 0}, c.hi)));
    const JointPrediction j = joint("base", "body", JointKind::REVOLUTE);
    const std::string urdf = "<robot name=\"" + std::string(c.name) + "\">\n" +
                             link_xml("base", "<box size=\"0.01 0.01 0.01\"/>") +
                             link_xml("body", "<mesh filename=\"meshes/body.stl\"/>") + joint_xml(j) + "</robot>\n";
    const fs::path path = dir.write("out/model.urdf", urdf);
    const DescriptionPackage made = export_ros2_package(dir / "out", c.name, path, dir / "out/meshes", {j});
    const std::string rviz = read_text_file(made.root / "rviz" / (made.package_name + ".rviz"));
    const Eigen::Vector3d hi(c.hi[0], c.hi[1], c.hi[2]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rviz, m, distance)) << rviz;
    EXPECT_NEAR(std::stod(m[1]), 2.5 * hi.norm(), 1e-4) << c.name;
    distances.push_back(std::stod(m[1]));
    ASSERT_TRUE(std::regex_search(rviz, m, focal)) << rviz;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(m[k + 1]), hi[k] / 2.0, 1e-4) << c.name << " " << k;
    EXPECT_TRUE(has(rviz, "Fixed Frame: base\n"));
  }
  EXPECT_GT(distances[1], 5.0 * distances[0]);
}

TEST_F(ExportedRover, NamesReExportAndMissingMeshes) {
  // A robot name that is no ROS package name is brought into REP 144 form.
  EXPECT_EQ(ros_robot_name("My-Robot 2"), "my_robot_2");
  EXPECT_EQ(ros_robot_name("2nd"), "robot_2nd");
  EXPECT_EQ(ros_robot_name("___"), "robot");
  EXPECT_EQ(ros_robot_name("arm"), "arm");
  for (const char* n : {"My-Robot 2", "2nd", "Ünï", ""}) EXPECT_TRUE(model::is_package_name(ros_robot_name(n))) << n;

  dir.write("out/gone.urdf", rover.urdf("meshes/gone.stl"));
  const DescriptionPackage made =
      export_ros2_package(dir / "out", "Rover-X", dir / "out/gone.urdf", dir / "nowhere", rover.joints);
  EXPECT_EQ(made.root, dir / "out/rover_x_description");
  ASSERT_EQ(made.warnings.size(), 1u);
  EXPECT_TRUE(has(made.warnings[0], "'meshes/gone.stl' not found")) << made.warnings[0];
  EXPECT_TRUE(has(read_text_file(made.urdf_copy), "<mesh filename=\"meshes/gone.stl\"/>"));
  EXPECT_FALSE(has(read_text_file(made.urdf_copy), "ros2_control"));
  EXPECT_TRUE(fs::is_regular_file(made.root / "config/ros2_control_hardware.xacro"));
  EXPECT_TRUE(has(read_text_file(made.root / "launch/gazebo.launch.py"), "'-entity', 'rover_x'"));

  // A repaired copy written apart from the upload names the upload's mesh by
  // its absolute path: found only through the folders it was repaired from,
  // then bundled like any other.
  const fs::path upload_mesh = dir.write("upload/meshes/body.stl", stl_triangle());
  dir.write("job/model/fixed.urdf", rover.urdf(upload_mesh.string()));
  const DescriptionPackage apart =
      export_ros2_package(dir / "ws", "rover", dir / "job/model/fixed.urdf", dir / "job/model", rover.joints);
  ASSERT_EQ(apart.warnings.size(), 1u);
  EXPECT_TRUE(has(read_text_file(apart.urdf_copy), upload_mesh.string()));
  const DescriptionPackage bundled =
      export_ros2_package(dir / "ws2", "rover", dir / "job/model/fixed.urdf", dir / "job/model", rover.joints, nullptr,
                          {.mesh_roots = {dir / "upload"}});
  EXPECT_TRUE(bundled.warnings.empty()) << bundled.warnings[0];
  EXPECT_TRUE(
      has(read_text_file(bundled.urdf_copy), "<mesh filename=\"package://rover_description/meshes/body.stl\"/>"));
  EXPECT_TRUE(fs::is_regular_file(bundled.root / "meshes/body.stl"));

  // Again, with a changed mesh: generated texts and the mesh are replaced.
  export_ros2_package(dir / "out", "rover", urdf, dir / "out/meshes", rover.joints);
  write_text_atomic(dir / "out/rover_description/package.xml", "stale");
  dir.write("out/meshes/arm.stl", "solid changed\nendsolid changed\n");
  export_ros2_package(dir / "out", "rover", urdf, dir / "out/meshes", rover.joints);
  EXPECT_TRUE(has(read_text_file(dir / "out/rover_description/package.xml"), "<package format=\"3\">"));
  EXPECT_EQ(read_text_file(dir / "out/rover_description/meshes/arm.stl"), "solid changed\nendsolid changed\n");

  // Failures that stop the export.
  EXPECT_THROW(export_ros2_package(dir / "out", "rover", urdf, dir / "out/meshes", rover.joints, nullptr,
                                   {.sim = "ignition"}),
               model::InvalidNameError);
  EXPECT_THROW(export_ros2_package(dir / "o2", "rover", dir / "missing.urdf", dir / "m", rover.joints),
               std::runtime_error);
  dir.write("bad.urdf", "<robot name=\"r\">\xff</robot>");
  EXPECT_THROW(export_ros2_package(dir / "o3", "rover", dir / "bad.urdf", dir / "m", rover.joints),
               std::runtime_error);
  // A URDF that cannot be read leaves no empty package behind.
  EXPECT_FALSE(fs::exists(dir / "o2"));
  EXPECT_FALSE(fs::exists(dir / "o3"));
}

// A multirotor gets the flight block and files, never the ros2_control
// block; one that already carries flight plugins is no multirotor to the
// package. Catalog sensors land on links the copy has.
TEST(DescriptionPackageExtras, MultirotorFlightFilesAndSensorBlocks) {
  testing::TempDir dir;
  const fs::path urdf = dir.write("in/quad.urdf", testing::quad_urdf());
  const std::vector<AssemblyPart> parts = {testing::box_at("frame", {0, 0, 0}, {0.44, 0.44, 0.02}),
                                           testing::box_at("rotor_1", {0.2, 0, 0.03}, {0.03, 0.03, 0.01}),
                                           testing::box_at("top_lidar", {0, 0, 0.1}, {0.07, 0.07, 0.04})};
  const DescriptionPackage quad = export_ros2_package(dir / "out", "quad", urdf, dir / "in", testing::quad_predictions(),
                                                      &parts, {.gazebo_control = true});
  const std::string copy = read_text_file(quad.urdf_copy);
  EXPECT_TRUE(has(copy, "MulticopterMotorModel"));
  EXPECT_FALSE(has(copy, "<ros2_control"));
  EXPECT_FALSE(has(copy, "top_lidar"));  // a sensor whose link the URDF lacks
  for (const char* f : {"worlds/quad_world.sdf", "model.config", "config/gz_bridge.yaml", "launch/flight.launch.py",
                        "FLIGHT.md"})
    EXPECT_TRUE(fs::is_regular_file(quad.root / f)) << f;
  EXPECT_TRUE(has(read_text_file(quad.root / "package.xml"), "<exec_depend>ros_gz_bridge</exec_depend>"));
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", quad.urdf_copy.string()}).exit_code, 0);

  // The copy fed back in: flight plugins already there, so the control block goes in.
  const DescriptionPackage again = export_ros2_package(dir / "o2", "quad", quad.urdf_copy, dir / "in",
                                                       testing::quad_predictions(), nullptr, {.gazebo_control = true});
  EXPECT_TRUE(has(read_text_file(again.urdf_copy), "<ros2_control name=\"GazeboSystem\""));
  EXPECT_FALSE(fs::exists(again.root / "model.config"));
  EXPECT_TRUE(fs::is_empty(again.root / "worlds"));

  // A lidar on a link of the robot gets its block in the copy only.
  std::string with_lidar = testing::quad_urdf();
  with_lidar.replace(with_lidar.find("</robot>"), 0,
                     testing::box_link("top_lidar", 0.05, "0.07 0.07 0.04") +
                         "  <joint name=\"j_top_lidar\" type=\"fixed\">\n    <parent link=\"frame\"/>\n"
                         "    <child link=\"top_lidar\"/>\n  </joint>\n");
  const fs::path lidar_urdf = dir.write("in/lidar.urdf", with_lidar);
  const DescriptionPackage sensed =
      export_ros2_package(dir / "o3", "quad", lidar_urdf, dir / "in", {}, &parts);
  EXPECT_TRUE(has(read_text_file(sensed.urdf_copy), "<gazebo reference=\"top_lidar\">"));
  EXPECT_EQ(read_text_file(lidar_urdf), with_lidar);
}

// COL: colcon with ament_cmake builds and installs several generated packages
// at once (a wheeled robot for each simulator, a robot with no movable joint).
TEST(DescriptionPackageColcon, BuildsAndInstallsEveryDirectory) {
  if (!fs::exists("/usr/bin/colcon")) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  testing::TempDir dir;
  const Rover rover;
  dir.write("in/meshes/arm.stl", stl_triangle());
  const fs::path urdf = dir.write("in/rover.urdf", rover.urdf());
  const fs::path src = dir / "ws/src";
  export_ros2_package(src, "rover", urdf, dir / "in/meshes", rover.joints, nullptr, {.gazebo_control = true});
  export_ros2_package(src, "rover_gz", urdf, dir / "in/meshes", rover.joints, nullptr,
                      {.gazebo_control = true, .sim = "gz"});
  const fs::path still = dir.write("in/still.urdf", "<robot name=\"still\">\n" + link_xml("base", "<box size=\"1 1 1\"/>") +
                                                        "</robot>\n");
  export_ros2_package(src, "still", still, dir / "in/nowhere", {});

  const std::string script =
      "cd \"$1\" && PATH=/usr/bin:$PATH colcon --log-base log build --base-paths src --build-base build "
      "--install-base install --merge-install --event-handlers console_direct- >colcon.out 2>&1 "
      "|| { cat colcon.out; exit 1; }";
  const auto r = testing::run_command({"/bin/sh", "-c", script, "sh", (dir / "ws").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* pkg : {"rover_description", "rover_gz_description", "still_description"}) {
    const fs::path share = dir / "ws/install/share" / pkg;
    for (const char* d : {"urdf", "meshes", "launch", "config", "rviz", "worlds"})
      EXPECT_TRUE(fs::is_directory(share / d)) << pkg << "/" << d;
    EXPECT_TRUE(fs::is_regular_file(share / "launch/gazebo.launch.py")) << pkg;
    EXPECT_TRUE(fs::is_regular_file(share / "package.xml")) << pkg;
    EXPECT_FALSE(fs::exists(share / "model.config")) << pkg;
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "ws/install/share/rover_description/meshes/arm.stl"));
  EXPECT_TRUE(fs::is_regular_file(dir / "ws/install/share/rover_description/urdf/rover.urdf"));
  // The environment hook is installed where ament's setup files source it.
  bool hook = false;
  for (const auto& e : fs::recursive_directory_iterator(dir / "ws/install/share/rover_description"))
    if (e.path().filename() == "rover_description.dsv") hook = true;
  EXPECT_TRUE(hook);
}

}  // namespace
}  // namespace kinemora::ros2
