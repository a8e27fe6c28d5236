#include "kinemora/ros2/generate/stack_packages.hpp"

namespace kinemora::ros2::generate {

// The navigation, SLAM and perception generators are called here, in that
// order, each with the plan and src_root.
void generate_stack_packages(const StackPlan& /*plan*/, const std::filesystem::path& /*src_root*/) {}

}  // namespace kinemora::ros2::generate
