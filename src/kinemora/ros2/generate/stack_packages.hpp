#pragma once
// The autonomy stack packages of a workspace — navigation, SLAM and
// perception, in that order — each written only when the plan asks for its
// stack. generate_workspace calls this once, after the bringup package and
// before the MoveIt package (stacks/nav2.hpp, stacks/slam.hpp,
// stacks/perception.hpp).
#include <filesystem>

#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

void generate_stack_packages(const StackPlan& plan, const std::filesystem::path& src_root);

}  // namespace kinemora::ros2::generate
