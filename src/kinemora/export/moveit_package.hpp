#pragma once
// The MoveIt 2 configuration package `<robot_name>_moveit_config`, an
// ament_cmake package to build beside `<robot_name>_description`, whose
// meshes its URDF copy reaches through package:// URIs.
//
// export_moveit_config(robot_name, joints, out_dir, urdf_text, urdf_path)
// builds the planning groups once (moveit_groups.hpp); with none (no
// movable joint) it writes nothing and returns absent. Otherwise it writes,
// under out_dir/<robot_name>_moveit_config:
//   package.xml (first run-time dependency <robot_name>_description),
//   CMakeLists.txt (installs config/ and launch/ only),
//   config/<robot_name>.srdf (declaring the joints marked passive, which
//     stay in their groups), moveit_controllers.yaml and ros2_controllers.yaml
//     (commanded_groups: only joints an actuator drives), kinematics.yaml (a
//     solver for each limb group, the chains; every group without limbs),
//     ompl_planning.yaml, pilz_cartesian_limits.yaml, joint_limits.yaml,
//     moveit.rviz, and <robot_name>.urdf (the
//     description's URDF text with the mock ros2_control block, its mimic
//     followers naming their leaders when name_mimic_leaders, see
//     mock_ros2_control.hpp) when urdf_text is non-empty;
//   launch/demo, move_group, moveit_rviz, rsp, spawn_controllers and
//     warehouse_db .launch.py, each a moveit_configs_utils generator over
//     the OMPL pipeline only, its robot description the package's
//     config/<robot_name>.urdf when it holds one (the builder would find no
//     URDF of its own: the package has no Setup Assistant file).
// The SRDF's robot element carries the URDF's own robot name when urdf_text
// gives one (MoveIt refuses differing names), else robot_name; files and
// packages follow robot_name. The RViz fixed frame is the URDF's root link
// ("base_link" without URDF text); the camera is sized from the canonical
// URDF at urdf_path when given and measurable. The SRDF disables the
// collisions of each joint's links, and of each of loop_joints' (the joints
// closing loops that the URDF's tree cut: their links meet at the pin), then
// (reason "Default") those of home_contacts, the links whose collision
// geometry overlaps in the home pose, that no joint already names: without
// them a robot drawn with a hand against its hip starts in self-collision.
// Returns the package root. Files are replaced; files of an earlier export
// that this one does not write stay.
//
// Fails: InvalidNameError when "<robot_name>_moveit_config" is not a ROS
// package name (it names a folder and the package) and UrdfParseError when
// urdf_text is not well-formed XML, both before anything is written; file
// errors pass through, leaving what was written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/export/moveit_srdf.hpp"
#include "kinemora/models.hpp"

namespace kinemora::formats {

std::optional<std::filesystem::path> export_moveit_config(const std::string& robot_name,
                                                          const std::vector<JointPrediction>& joints,
                                                          const std::filesystem::path& out_dir,
                                                          const std::optional<std::string>& urdf_text = std::nullopt,
                                                          const std::optional<std::filesystem::path>& urdf_path =
                                                              std::nullopt,
                                                          bool name_mimic_leaders = true,
                                                          const std::vector<JointPrediction>& loop_joints = {},
                                                          const std::vector<LinkPair>& home_contacts = {});

}  // namespace kinemora::formats
