#pragma once
// A minimal MoveIt 2 planning configuration `<robot>_moveit_config`: a
// library entry that no road of the workspace generator calls yet (the
// workspace's MoveIt package comes from formats::export_moveit_config, a
// richer package). It shares its producers with the rest of the system so
// the two cannot drift: kinematics.yaml and ompl_planning.yaml are the
// MoveIt exporter's own (export/moveit_yaml.hpp), joint_limits.yaml is the
// control package's.
//
// generate_moveit_stack_config(plan, src_root, planning_groups, joints):
// nothing (and no folder) when the plan's manipulation is null or empty or
// there is no planning group; else writes src_root/<robot>_moveit_config:
// package.xml (exec_depend moveit_ros_move_group, moveit_kinematics,
// moveit_planners_ompl), CMakeLists.txt (installs config),
// config/kinematics.yaml, config/ompl_planning.yaml and
// config/joint_limits.yaml, in that order, each replaced atomically; other
// files in the folder (an exporter's launch files) stay. Returns the folder.
// A robot name that is not a ROS package name, and a planning group or
// group joint name that is not a ROS name (ASCII letters, digits and '_',
// not starting with a digit), are refused (InvalidNameError) before any path
// is built.
#include <filesystem>
#include <optional>
#include <vector>

#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

std::optional<std::filesystem::path> generate_moveit_stack_config(const StackPlan& plan,
                                                                  const std::filesystem::path& src_root,
                                                                  const std::vector<formats::PlanningGroup>& planning_groups,
                                                                  const std::vector<JointPrediction>& joints);

}  // namespace kinemora::ros2::generate::stacks
