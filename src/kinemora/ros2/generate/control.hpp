#pragma once
// The control package `<robot>_control` of a generated workspace: the
// ros2_control controller configuration and the joint limits, installed under
// share/<robot>_control/config, where the description's simulator plugin and
// the bringup launch files find config/controllers.yaml.
//
// generate_control_package(plan, src_root, joints) writes, under
// src_root/<robot>_control: package.xml (exec_depend on every package of
// kControlPackages), CMakeLists.txt (installs config), config/controllers.yaml
// and config/joint_limits.yaml, in that order, each replaced atomically;
// returns the package folder. A plan whose robot_name is not a ROS package
// name is refused (InvalidNameError) before any path is built. A controller
// entry without "name" or "type", or a drive entry missing a key of its
// block, raises MissingKeyError after the manifest and build file are
// written and before either YAML file is.
//
// Movable joints are the single-axis kinds (revolute, continuous,
// prismatic), whatever their actuation, mimic or loop flags; the joint name
// of a child link is "j_" + child.
//
// controllers_yaml: controller_manager at 100 Hz with joint_state_broadcaster,
// then the plan's controller entries in order, or, with none, one
// "arm_controller" (joint_trajectory_controller, position command, position
// and velocity state) over every movable joint, or no entry without movable
// joints. An entry whose type names diff_drive_controller gets the
// differential-drive block, else one naming ackermann_steering_controller the
// Ackermann block, else its "joints" list (trajectory controllers add their
// interfaces). Every value from the plan or the joints is a YAML scalar that
// reads back as itself: ROS-like names plain, other text double-quoted,
// list items single-quoted names, integers as digits, reals in their
// shortest round-trip form with a decimal point ("1.0e-05" for 1e-05, so a
// YAML 1.1 reader keeps it a float). Ends with exactly one line feed.
//
// joint_limits_yaml: one entry per movable joint (mimic followers included)
// with its velocity and effort limits, those of the URDF text's <limit> when
// it gives them above zero, else the seeds, and its position limits, the
// URDF's lower and upper when it gives both, else the joint's limits pair,
// else none; every number in its shortest round-trip form that YAML reads as
// a float (formats::yaml_float_exact), so the file holds the URDF's numbers
// exactly; no line feed after the last line.
//
// The default "arm_controller" leaves out the joints no actuator drives
// (assemble::is_driven_by_actuator): mimic followers move with their
// leaders, and a passive joint has nothing to command.
//
// base_frame_id: the one link that is a parent but no child over all joints,
// else "base_link".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

inline constexpr double kDefaultVelocity = 1.0;  // rad/s or m/s, seeded for every joint
inline constexpr double kDefaultEffort = 10.0;   // N m or N, seeded for every joint

std::string joint_name(std::string_view child_link);
std::string base_frame_id(const std::vector<JointPrediction>& joints);

std::string control_package_xml(std::string_view pkg, std::string_view robot_name);
std::string control_cmakelists(std::string_view pkg);
std::string controllers_yaml(const StackPlan& plan, const std::vector<JointPrediction>& joints);
std::string joint_limits_yaml(const std::vector<JointPrediction>& joints,
                              const std::optional<std::string>& urdf_text = std::nullopt);

// `urdf_text`: the URDF the joints describe, for joint_limits.yaml.
std::filesystem::path generate_control_package(const StackPlan& plan, const std::filesystem::path& src_root,
                                               const std::vector<JointPrediction>& joints,
                                               const std::optional<std::string>& urdf_text = std::nullopt);

}  // namespace kinemora::ros2::generate
