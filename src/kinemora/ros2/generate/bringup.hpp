#pragma once
// The bringup package `<robot>_bringup`: the launch layer of a generated
// workspace. `ros2 launch <robot>_bringup bringup.launch.py` starts the
// simulator world, robot_state_publisher and the spawn of the robot (with
// sensors also the perception bridge), then joint_state_broadcaster 3.0 s
// later, then each controller when the previous spawner's process exits,
// then the autonomy stacks of the plan's launch order together when the last
// spawner exits. A controller spawned before the simulated robot carries its
// hardware interface, or before controller_manager is up, is the failure
// this order prevents.
//
// generate_bringup_package(plan, src_root, urdf_name, movable_joint_count,
// spawn_z) writes under src_root/<robot>_bringup, in this order:
//   worlds/sensors_ign.sdf, worlds/sensors_gz.sdf  (sensors: plan.perception
//                                                   non-empty and sim "gz")
//   package.xml, CMakeLists.txt (installs launch, and worlds with sensors)
//   launch/description.launch.py  robot_state_publisher only
//   launch/gazebo.launch.py       world, robot_state_publisher, spawn
//   launch/control.launch.py      the spawner chain alone
//   launch/bringup.launch.py      the one-command entry
// and returns the package folder. The simulator packages are resolved first,
// so an unsupported (distro, sim) pair raises SchemaValidationError before
// anything is made; a robot_name that is not a ROS package name raises
// InvalidNameError before any path is built. Files are replaced atomically;
// nothing is deleted.
//
// Both launch files that serve the robot read the description package's URDF
// (urdf/<urdf_name>) and replace "$(find <robot>_control)" with the control
// package's share directory: the URDF is served flat, never through xacro.
// The gz world runs `gz sim` (or `ign gazebo`) without a shell, the
// user's gz_args split into words and the sensor world its own argument.
// Every value from the plan is a Python string literal or a literal list or
// truth value in the generated code, never code.
//
// controller_names: the plan's controller names in order; else
// ["arm_controller"] when the robot has a movable joint; else none.
// autonomy_includes_src: the generated lines that append one include per
// "slam", "nav2" or "moveit" stage of the launch order (other stages are
// passed over), or "    pass" when none is kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

struct BringupOptions {
  std::string urdf_name;         // file name of the URDF under <robot>_description/urdf
  int movable_joint_count = 0;   // revolute, continuous and prismatic joints
  // Those of them an actuator drives, which the default "arm_controller"
  // commands (none: no such controller to spawn); absent: all of them.
  std::optional<int> commanded_joint_count;
  double spawn_z = 0.0;          // m; written as "-z" only when above 0
};

std::vector<std::string> controller_names(const StackPlan& plan, int movable_joint_count);
std::string autonomy_includes_src(const StackPlan& plan);

std::filesystem::path generate_bringup_package(const StackPlan& plan, const std::filesystem::path& src_root,
                                               const BringupOptions& options);

}  // namespace kinemora::ros2::generate
