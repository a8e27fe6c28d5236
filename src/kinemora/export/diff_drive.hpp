#pragma once
// The ROS 2 diff_drive_controller configuration of a base whose wheel pairs
// were found, `<robot_name>_diff_drive.yaml`, written straight into a
// conversion's output folder. Pure text from the arguments; no ROS needed.
//
// Content (UTF-8, line feeds, one final line feed): a two-line comment, the
// controller_manager block declaring diff_drive_controller with the rate of
// kinemora/model/diff_drive_parameters.hpp, an empty line, then the controller's
// parameters:
//   left_wheel_names / right_wheel_names: one-line flow lists of the wheel
//     joints, "j_" + each pair's wheel link, pairs in the given order, each
//     name a YAML double-quoted scalar (escaped, so any name reads back as
//     itself and never as a number or boolean);
//   wheel_separation: the first pair's separation; wheel_radius: the first
//     pair's radius, or kDefaultWheelRadius when it is 0 (the other pairs'
//     sizes are not used); both fixed-point with four decimals;
//   base_frame_id: `base_frame`, the robot's root link (odometry's child
//     frame; kDiffDriveBaseFrame when not given);
//   publish_rate, use_stamped_vel: the shared parameter set.
//
// write_diff_drive_config creates `out_dir` with its parents, then writes the
// file atomically (readers see the old file or the whole new one), replacing
// it; a symbolic link at the file name is replaced, never followed. Returns
// the path written. Throws, writing nothing: std::invalid_argument for an
// empty list of pairs or a separation or radius that is not finite;
// UnsafePathError when the robot name cannot be part of a file name ('/',
// "..", controls); UnrepresentableTextError for a wheel name YAML cannot hold
// (invalid UTF-8); std::runtime_error or std::filesystem errors when the
// folder or file cannot be made.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/model/diff_drive_parameters.hpp"
#include "kinemora/joints/drive_pair.hpp"

namespace kinemora::formats {

inline constexpr double kDefaultWheelRadius = 0.05;  // m, when a pair's radius is 0

// The file name: robot_name + "_diff_drive.yaml".
std::string diff_drive_config_name(const std::string& robot_name);

// The file's text (the rules above); throws as the writer does for the pairs.
std::string diff_drive_config_text(const std::vector<joints::DrivePair>& pairs,
                                   std::string_view base_frame = model::kDiffDriveBaseFrame);

std::filesystem::path write_diff_drive_config(const std::filesystem::path& out_dir, const std::string& robot_name,
                                              const std::vector<joints::DrivePair>& pairs,
                                              std::string_view base_frame = model::kDiffDriveBaseFrame);

// Removes `<robot_name>_diff_drive.yaml` from `out_dir` when it is a file
// this writer wrote (its first line), for an export whose wheels no longer
// drive: left behind, it would start a controller for joints that do not
// turn. Returns whether a file was removed; anything else there stays.
bool remove_diff_drive_config(const std::filesystem::path& out_dir, const std::string& robot_name);

}  // namespace kinemora::formats
