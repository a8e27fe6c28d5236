#pragma once
// The SLAM package `<robot>_slam`: the slam_toolbox parameters and a launch
// file that starts async_slam_toolbox_node with them. SLAM owns the
// map-to-odom transform; navigation consumes it. Only slam_toolbox is
// generated.
//
// slam_toolbox_params_yaml(plan, options): fourteen lines joined by "\n",
// none after the last. The scan topic is "/" + options.scan_topic (given
// without its leading slash), else "/" + the topic of scan_source, so mapping
// listens where the bridge publishes the lidar. max_laser_range is the first
// truthy (present, non-zero) of options.max_range_m, the lidar's "range_m",
// and 12.0; a plan value keeps its type (30 stays "30"). Fails with
// ArgumentError for a perception entry that is not a mapping.
//
// generate_slam_package(plan, src_root): nothing (and no folder) unless the
// plan's localization is "slam_toolbox"; else writes src_root/<robot>_slam
// (package.xml, CMakeLists.txt, config/slam_toolbox_params.yaml,
// launch/slam.launch.py, in that order, each replaced atomically) and
// returns its folder.
#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

inline constexpr double kDefaultLaserRange = 12.0;  // m

struct SlamOptions {
  std::optional<std::string> scan_topic;  // without the leading "/"
  Json max_range_m;                       // metres; null: from the plan
};

std::string slam_toolbox_params_yaml(const StackPlan& plan, const SlamOptions& options = {});
std::string slam_launch_py(std::string_view pkg);
std::optional<std::filesystem::path> generate_slam_package(const StackPlan& plan, const std::filesystem::path& src_root);

}  // namespace kinemora::ros2::generate::stacks
