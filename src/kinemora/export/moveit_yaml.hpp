#pragma once
// The YAML files of a MoveIt configuration: kinematics.yaml,
// ompl_planning.yaml, joint_limits.yaml, moveit_controllers.yaml and
// ros2_controllers.yaml. Each generator returns the whole file; the first
// four end without a line feed, ros2_controllers.yaml with exactly one.
// Names go in verbatim. Pure functions.
//
// yaml_float: six significant digits in general notation; the text always
// holds a "." so every YAML reader (PyYAML, the ROS 2 parameter loader)
// types it as a float: 2 -> "2.0", 1e-05 -> "1.0e-05", 1.5e7 -> "1.5e+07".
// Infinities and NaN are written ".inf", "-.inf", ".nan". The text overload
// parses a number first and throws std::invalid_argument when it is none.
//
// controller_groups: the groups other than "all_joints", then "all_joints",
// each joint name kept only in the first group that lists it and a group
// left without joints dropped, so no joint is driven by two controllers and
// every joint of a group has one: "all_joints" keeps a controller only for
// the joints no other group holds. Both controller files use it, so they
// name the same controllers ("<group>_controller") with the same joints.
//
// without_mimic_followers: the groups as the controllers see them, every
// mimic follower of `joints` left out: MoveIt leaves a follower out of a
// group's trajectories, and a trajectory controller listing it would refuse
// those goals.
//
// commanded_groups: the groups as the controllers see them, every joint that
// no actuator drives (assemble::is_driven_by_actuator: a mimic follower or a
// joint marked passive) left out. The mock hardware gives such a joint no
// command interface, so a controller listing it would not load; the SRDF
// declares the passive ones, so MoveIt executes a group's plans without them.
//
// urdf_joint_limits: for each direct <joint> child of the URDF's root that
// has a name and a direct <limit> child, the numeric attributes among
// lower, upper, effort, velocity (a value that is not a number is left
// out). Empty for text that is not well-formed XML.
//
// joint_limits_yaml: one entry per movable joint ("j_" + child) in list
// order. Velocity and effort come from the URDF limit, or the seeds 1.0 and
// 10.0 when absent or not positive (each on its own); acceleration is twice
// the velocity; position bounds come from the URDF limit when it gives
// both, from the joint's limits pair when it gives neither, and are left
// out ("has_position_limits: false") otherwise.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/models.hpp"

namespace kinemora::formats {

inline constexpr double kSeedVelocity = 1.0;  // rad/s or m/s
inline constexpr double kSeedEffort = 10.0;   // N m or N

struct UrdfLimit {
  std::optional<double> lower, upper, effort, velocity;
};

std::string yaml_float(double x);
std::string yaml_float(std::string_view number_text);
// The shortest digits that read back to the same double, always read as a
// float by YAML 1.1 ("1.0e-05"): the joint limits MoveIt plans within are the
// URDF's own numbers, not a rounding that may lie outside them.
std::string yaml_float_exact(double x);

std::vector<PlanningGroup> controller_groups(const std::vector<PlanningGroup>& groups);

std::vector<PlanningGroup> without_mimic_followers(std::vector<PlanningGroup> groups,
                                                   const std::vector<JointPrediction>& joints);
std::vector<PlanningGroup> commanded_groups(std::vector<PlanningGroup> groups,
                                            const std::vector<JointPrediction>& joints);

std::string kinematics_yaml(const std::vector<PlanningGroup>& groups);
std::string ompl_planning_yaml(const std::vector<PlanningGroup>& groups);
std::map<std::string, UrdfLimit> urdf_joint_limits(std::string_view urdf_text);
std::string joint_limits_yaml(const std::vector<JointPrediction>& joints,
                              const std::optional<std::string>& urdf_text = std::nullopt);
std::string moveit_controllers_yaml(const std::vector<PlanningGroup>& groups);
std::string ros2_controllers_yaml(const std::vector<PlanningGroup>& groups);

}  // namespace kinemora::formats
