#include "kinemora/ros2/generate/stacks/moveit.hpp"

#include "kinemora/export/moveit_yaml.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/package_files.hpp"

namespace kinemora::ros2::generate::stacks {

namespace fs = std::filesystem;

std::optional<fs::path> generate_moveit_stack_config(const StackPlan& plan, const fs::path& src_root,
                                                     const std::vector<formats::PlanningGroup>& planning_groups,
                                                     const std::vector<JointPrediction>& joints) {
  if (!json_truthy(plan.manipulation) || planning_groups.empty()) return std::nullopt;
  require_robot_name(plan);
  // The caller's names become YAML keys and values as they stand: refused
  // before anything is written unless they are plain ROS names.
  for (const auto& group : planning_groups) {
    model::require_joint_name(group.name, "planning group name");
    for (const auto& joint : group.joints) model::require_joint_name(joint, "joint name of planning group " + group.name);
  }
  const std::string pkg = plan.robot_name + "_moveit_config";
  const fs::path root = src_root / pkg;
  make_directories(root / "config");
  write_text_atomic(root / "package.xml",
                    ament_package_xml(pkg, "MoveIt 2 planning configuration for " + plan.robot_name +
                                               " (kinemora ros2 workflow).",
                                      {"moveit_ros_move_group", "moveit_kinematics", "moveit_planners_ompl"}));
  write_text_atomic(root / "CMakeLists.txt", ament_cmakelists(pkg, "config"));
  write_text_atomic(root / "config/kinematics.yaml", formats::kinematics_yaml(planning_groups));
  write_text_atomic(root / "config/ompl_planning.yaml", formats::ompl_planning_yaml(planning_groups));
  write_text_atomic(root / "config/joint_limits.yaml", joint_limits_yaml(joints));
  return root;
}

}  // namespace kinemora::ros2::generate::stacks
