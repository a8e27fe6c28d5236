#pragma once
// The texts of the description package's generated files. Pure producers:
// they read and write nothing, and each result ends with one line feed
// (but the ros2_control block, which is spliced into a URDF).
//
// `pkg` and `robot_name` are REP 144 names (description_package.hpp), so
// they are safe in CMake and file names as they stand; they still go
// through the escaper of each file (Python string literals in the launch
// files, XML text). Joint names ("j_" + child link) go through the XML
// attribute escaper and, unless they are plain ROS names, are quoted in
// YAML. Text a format cannot hold raises UnrepresentableTextError.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ros2 {

// The joints that get controllers and interfaces are the single-axis ones
// (is_single_axis: revolute, continuous, prismatic).
// "j_" + child.
std::string description_joint_name(const JointPrediction& joint);

// package.xml: format 3, ament_cmake, and an exec_depend on every package
// the launch files, the controller configuration and the simulator
// (`sim`: "gz" or "classic") need at run time; with `flight`, also those of
// a multirotor's flight launch (Gazebo Sim, its bridge, ros2 topic and the
// message packages it publishes).
std::string description_package_xml(std::string_view pkg, std::string_view sim, bool flight = false);
// CMakeLists.txt: installs those of urdf meshes launch config rviz worlds
// that exist (an archive drops an empty folder), and model.config when
// present, and registers the environment hook.
std::string description_cmakelists(std::string_view pkg);
// The environment hook (DSV): the install tree's share directory on the
// model path of both simulators.
std::string_view description_env_hook();

// RViz with robot_state_publisher and joint_state_publisher_gui.
std::string display_launch(std::string_view pkg, std::string_view urdf_name);
// RViz alone, for watching a running simulation.
std::string watch_rviz_launch(std::string_view pkg);
// The simulator of `sim` with the robot spawned as `robot_name`; every
// "$(find <pkg>)" of the URDF is replaced with the package's share
// directory before robot_state_publisher gets it (another package's, found
// at launch, or this package's file of the same path where that package is
// not installed). Given `controllers` (the
// URDF carries the simulator's ros2_control block loading this package's
// controllers.yaml), joint_state_broadcaster is spawned once the robot's
// spawn has exited and each of `controllers` after the previous spawner;
// without, the file spawns no controller.
std::string gazebo_launch(std::string_view pkg, std::string_view urdf_name, std::string_view robot_name,
                          std::string_view sim,
                          const std::optional<std::vector<std::string>>& controllers = std::nullopt);

// A differential-drive wheel set: child links of the left (y > 0) and right
// (y < 0) continuous joints, each side sorted; separation and radius in m.
struct DriveWheels {
  std::vector<std::string> left_children;
  std::vector<std::string> right_children;
  double separation = 0.0;
  double radius = 0.0;
  std::string base_frame = "base_link";  // the URDF's root link: odometry's child frame
};

// The wheel set of a URDF text and its joints (detect_diff_drive_wheels over
// the joints an actuator drives: a caster marked passive is no drive wheel),
// its odometry frame the URDF's root link. Absent when the rule finds none
// or the text does not parse; never throws. `why_not`, when given, receives
// the reason for an absent set (empty otherwise).
std::optional<DriveWheels> detect_drive_wheels(const std::string& urdf_text, const std::vector<JointPrediction>& joints,
                                               std::string* why_not = nullptr);

// controllers.yaml: joint_state_broadcaster always; diff_drive_controller
// over the wheel set (separation and radius in shortest round-trip digits,
// always YAML floats), with the rate, command type and odometry rate every
// drive file shares (diff_drive_parameters.hpp); arm_controller (joint
// trajectory, position command) over every other movable joint an actuator
// drives (assemble::is_driven_by_actuator: no mimic follower, no joint
// marked passive).
std::string controllers_yaml(const std::vector<JointPrediction>& joints, const std::optional<DriveWheels>& wheels);
// The controllers controllers_yaml declares beside joint_state_broadcaster,
// in its order: "diff_drive_controller" with a wheel set, "arm_controller"
// when a driven joint is left for it.
std::vector<std::string> description_controller_names(const std::vector<JointPrediction>& joints,
                                                       const std::optional<DriveWheels>& wheels);

// In both ros2_control texts below a joint no actuator drives (a mimic
// follower, a joint marked passive) has state interfaces only; for a
// mimic follower and a `distro` whose plugins need them
// (ros2_control_reads_mimic_params) it also names its leader and factor in
// <param name="mimic"> and <param name="multiplier">, when the leader is a
// joint of the same block.

// ros2_control_hardware.xacro: a macro declaring every movable joint behind
// mock_components/GenericSystem (position command, position and velocity
// state; a continuous joint also takes velocity commands, as a drive
// controller sends them).
std::string hardware_stub_xacro(const std::vector<JointPrediction>& joints, std::string_view distro = "humble");

// The simulator's ros2_control element and plugin block (no final line
// feed); empty when no joint is movable. `sim` must be "gz" or "classic"
// (InvalidNameError otherwise). The plugin loads
// $(find <controllers_pkg>)/config/controllers.yaml, controllers_pkg
// defaulting (absent or empty) to robot_name + "_description".
std::string ros2_control_block(const std::vector<JointPrediction>& joints, std::string_view robot_name,
                               std::string_view sim, const std::optional<std::string>& controllers_pkg,
                               std::string_view distro = "humble");
// `urdf_text` with that block spliced before its closing tag; unchanged
// when it already holds "<ros2_control", the block is empty, or the text
// has no "</robot>".
std::string inject_ros2_control(const std::string& urdf_text, const std::vector<JointPrediction>& joints,
                                std::string_view robot_name, std::string_view sim,
                                const std::optional<std::string>& controllers_pkg,
                                std::string_view distro = "humble");

// The root link of a URDF text: the first link that is no joint's child;
// "base_link" when the text does not parse or has no link.
std::string urdf_root_link(const std::string& urdf_text);

}  // namespace kinemora::ros2
