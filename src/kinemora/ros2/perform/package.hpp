#pragma once
// The "<robot>_perform" package: an ament package that spawns a humanoid export
// in Gazebo, by default with its root link fixed to the world, and loops one
// canned motion (motions.hpp) on its joints.
//
// generate_performance_package(export_dir, out_dir, options):
//   0. options.driver is "ros2_control" or "gz", options.face_yaw finite and
//      options.default_motion a motion of the library (PerformanceError
//      otherwise);
//   1. the URDF is options.urdf_name inside export_dir, else the first "*.urdf"
//      there in name order (PerformanceError when there is none, or when
//      export_dir is no folder);
//   2. the robot name is options.robot_name, else the URDF's stem; it must be a
//      ROS package name, and every movable joint name a ROS base name
//      (InvalidNameError), so no name can leave out_dir or break a file;
//   3. joints: the movable joints in document order (none: PerformanceError
//      "<file> has no movable joints to perform"); the joint graph must be a
//      tree (PerformanceError);
//   4. the URDF text: filename="meshes/ references become package:// URIs;
//      pinned (unless pin_base is off) at the rest-pose ground lift with the
//      facing yaw, on the walk rail when walking; the rail joins `joints` (with
//      bounds +-1000) only when the pin inserted it; then the driver's block:
//      "gz" one JointPositionController per joint, otherwise the ros2_control
//      block of the description package carrying the exact joint names (kept
//      as it is when the URDF has one);
//   5. nothing is written before all of that succeeded; then under
//      out_dir/<robot>_perform: urdf/<robot>.urdf, meshes/ (regular files of the
//      export's meshes/, links skipped, mode 0644, times kept),
//      worlds/<robot>_world.sdf, config/controllers.yaml (ros2_control only),
//      config/motions.json, launch/perform.launch.py, the player in scripts/,
//      package.xml, CMakeLists.txt, README.md, each written atomically;
//      the mesh references it could not carry are reported (missing_meshes),
//      not refused: the robot still spawns and moves without them.
// Files of an earlier run that this run does not write stay.
//
// Text templates (each ends with a line feed; names are checked before they
// get here and escaped for their file all the same; text literals in the
// Python files are JSON string literals, which Python reads alike):
//   world_sdf, controllers_yaml, launch_py (ros2_control: state publisher,
//   gz sim with the package on its resource path, the clock bridge, the spawn,
//   then the broadcaster, the trajectory controller and the player in turn),
//   gz_native_launch_py (gz: no controllers; the player as a python3 process
//   with the pure-Python protobuf backend), package_xml, cmakelists, readme.
//   The players are resources: data/perform/motion_player.py and
//   motion_player_gz.py, their placeholders filled in one pass, the motion
//   rules both carry from data/perform/motion_rules.py.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/ros2/perform/motions.hpp"

namespace kinemora::ros2::perform {

struct PerformanceOptions {
  std::optional<std::string> robot_name;
  std::optional<std::string> urdf_name;
  bool pin_base = true;
  std::string default_motion = std::string(kDefaultMotion);
  std::string driver = "ros2_control";  // or "gz"
  bool walk = false;
  double face_yaw = 0.0;
};

struct PerformancePackage {
  std::filesystem::path path;
  std::string package_name;
  std::vector<std::string> joints;
  std::vector<std::string> motions;
  // The URDF's "meshes/..." references the package does not carry (no such
  // regular file directly in the export's meshes/), each once in document
  // order: Gazebo shows those links without that geometry.
  std::vector<std::string> missing_meshes;
};

using JointBounds = std::vector<std::pair<std::string, std::pair<double, double>>>;

PerformancePackage generate_performance_package(const std::filesystem::path& export_dir,
                                                const std::filesystem::path& out_dir,
                                                const PerformanceOptions& options = {});

std::string world_sdf(std::string_view robot_name);
std::string controllers_yaml(const std::vector<std::string>& joints, int update_rate = 200);
std::string launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_file,
                      std::string_view default_motion);
std::string gz_native_launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_file,
                                std::string_view default_motion);
std::string package_xml(std::string_view pkg, std::string_view driver);
std::string cmakelists(std::string_view pkg, std::string_view player_file);
std::string readme(std::string_view pkg, std::string_view robot_name, const std::vector<std::string>& motions,
                   std::string_view default_motion, std::string_view driver);

// The player literals: a list of JSON strings, and a mapping of name to
// [lower, upper] with shortest round-trip numbers.
std::string joint_list_literal(const std::vector<std::string>& joints);
std::string limit_table_literal(const JointBounds& limits);

}  // namespace kinemora::ros2::perform
