#pragma once
// The navigation package `<robot>_navigation`: the Nav2 parameters and a
// launch file that starts the Nav2 lifecycle nodes itself. The numbers users
// get wrong by hand (robot radius, inflation, speed, the topic the lidar
// really publishes on) come from the plan's navigation mapping, filled from
// the model.
//
// scan_source(plan): (topic without the leading "/", frame). The topic is
// that of the first lidar_2d or lidar_3d perception entry (perception_topics:
// "<mount>/<sensor>", mount "sensor" when absent or empty, under a namespace
// of its own when another entry shares it), the name the simulator bridge
// gives it, or "scan" without a lidar; the frame is always "base_scan".
//
// nav2_params_yaml(plan): the parameter file, lines joined by "\n" with none
// after the last: header, global and local costmaps, planner server (NavFn,
// or Hybrid-A* for "smac_hybrid", with a minimum turning radius of
// round(1.5 wheelbase, 4) when the mapping has "wheelbase"), controller
// server (DWB with its critics, MPPI, or regulated pure pursuit for
// "pure_pursuit" and "stanley"), collision monitor and lifecycle manager,
// and, for a multi-goal task behaviour, the waypoint follower's executor.
// Defaults: footprint 0.3 m, inflation round(2 footprint, 4), speed 0.5 m/s;
// the local window is max(1, round(10 footprint)) cells a side, the stop zone
// round(1.5 footprint, 4). Rounding is half-to-even. A plan value keeps its
// type (an integer stays digits); reals are shortest round-trip decimals
// with a point. A missing or empty navigation mapping gives every default.
// Fails: ArgumentError for a navigation value that is not a mapping or a
// perception entry that is not one; ConversionError for a footprint radius
// or wheelbase that is not a number.
//
// generate_nav2_package(plan, src_root): nothing (and no folder) without a
// navigation mapping; else writes src_root/<robot>_navigation (package.xml,
// CMakeLists.txt, config/nav2_params.yaml, launch/nav2.launch.py, in that
// order, each replaced atomically) and returns its folder. The parameter
// text is built when its file is due: an error in it leaves the manifest and
// build file written.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

inline constexpr double kDefaultFootprintRadius = 0.3;  // m
inline constexpr double kDefaultMaxVel = 0.5;           // m/s
inline constexpr const char* kDefaultScanFrame = "base_scan";

std::pair<std::string, std::string> scan_source(const StackPlan& plan);
std::string nav2_params_yaml(const StackPlan& plan);
std::string nav2_launch_py(std::string_view pkg);
std::optional<std::filesystem::path> generate_nav2_package(const StackPlan& plan, const std::filesystem::path& src_root);

}  // namespace kinemora::ros2::generate::stacks
