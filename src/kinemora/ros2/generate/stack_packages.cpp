#include "kinemora/ros2/generate/stack_packages.hpp"

#include "kinemora/ros2/generate/stacks/nav2.hpp"
#include "kinemora/ros2/generate/stacks/perception.hpp"
#include "kinemora/ros2/generate/stacks/slam.hpp"

namespace kinemora::ros2::generate {

void generate_stack_packages(const StackPlan& plan, const std::filesystem::path& src_root) {
  stacks::generate_nav2_package(plan, src_root);
  stacks::generate_slam_package(plan, src_root);
  stacks::generate_perception_package(plan, src_root);
}

}  // namespace kinemora::ros2::generate
