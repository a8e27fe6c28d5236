#pragma once
// What the navigation, SLAM and perception packages share: the plan's
// perception entries and its lidar, plan values as YAML text, and the
// four-file package layout (package.xml, CMakeLists.txt installing config
// and launch, one parameter file, one launch file).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

// A perception entry, which must be a mapping (ArgumentError otherwise).
const Json& perception_entry(const Json& entry);
// The entry's "mount" as text: "sensor" when it is absent, null or empty;
// a non-text value in its literal form.
std::string mount_of(const Json& entry);
// The first entry whose "sensor" is "lidar_2d" or "lidar_3d", or null.
const Json* first_lidar(const StackPlan& plan);
// The topic of each perception entry, in order: sensor_gz_topics of the
// entries' mounts (mount_of) and sensors ("" when not a text), the same
// topics composition gives the sensors the entries were planned from.
std::vector<std::string> perception_topics(const StackPlan& plan);

// The plan's navigation mapping; an empty one when it is null or empty;
// ArgumentError when it is something other than a mapping.
const Json& navigation_of(const StackPlan& plan);

// A topic as a YAML scalar: plain when it is "/" and a ROS-like name
// ("/front/lidar_2d"), else double-quoted, so no mount text adds a key or
// flow entry to the file.
std::string yaml_topic(std::string_view topic);
// A number that is computed with: ConversionError naming `what` unless the
// value is an integer or a real (a boolean is neither).
double plan_real(const Json& value, std::string_view what);
// Lines joined by "\n", with none after the last.
std::string join_lines(const std::vector<std::string>& lines);

struct StackPackageFiles {
  std::string description;                 // the manifest's description
  std::vector<std::string> exec_depends;   // run-time dependencies after launch, launch_ros, ament_index_python
  std::string config_name, launch_name;    // file names under config/ and launch/
  std::function<std::string()> config_text;  // built after the manifest and build file are written
  std::string launch_text;
};

// Writes src_root/<pkg> with config/ and launch/, in the order package.xml,
// CMakeLists.txt, the parameter file, the launch file, each replaced
// atomically; returns the package folder. The robot name is checked before
// any path is built (InvalidNameError).
std::filesystem::path write_stack_package(const StackPlan& plan, const std::filesystem::path& src_root,
                                          std::string_view role, const StackPackageFiles& files);

}  // namespace kinemora::ros2::generate::stacks
