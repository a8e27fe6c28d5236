#pragma once
// The one table of the formats a conversion writes: each format's name (its
// writer's name, the key of `options.formats` and of the result's outputs,
// the command line's `--<name>` switch and the service's query switch), the
// label its lines use, the file suffix after the robot name, the media type
// of its download, the JSON alias of the options record and the attribute of
// the result record. The pipeline's writers, the option and result field
// lists, the service's artefacts and stale-file sweep, the web downloads and
// the command line's report all read it; no other file spells a format name.
//
// The order is the writers' order: the description package before the
// MoveIt package that needs its URDF, the drive file after both, the SDF
// model before the world that includes it.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kinemora::formats {

inline constexpr const char* kUrdf = "urdf";
inline constexpr const char* kRos2 = "ros2";
inline constexpr const char* kMoveit = "moveit";
inline constexpr const char* kDiffDrive = "diff_drive";
inline constexpr const char* kSdf = "sdf";
inline constexpr const char* kMjcf = "mjcf";
inline constexpr const char* kUsd = "usd";
inline constexpr const char* kDrake = "drake";
inline constexpr const char* kWorld = "world";

enum class FormatKind {
  Model,       // the URDF itself, which every conversion writes
  PackageDir,  // a folder beside the URDF
  SideFile,    // one file <robot><suffix> beside the URDF
};

struct FormatInfo {
  const char* name;
  const char* label;
  FormatKind kind;
  const char* suffix;      // "" for a folder
  const char* mime;        // "" when the service offers no download of it
  const char* json_alias;  // the options record's switch ("export_sdf"); "" when none
  const char* result_key;  // the result record's attribute ("sdf_path")

  // A side file the caller switches on by its name.
  constexpr bool selectable_side_file() const { return kind == FormatKind::SideFile && *json_alias != '\0'; }
  constexpr bool downloadable() const { return *mime != '\0'; }
};

inline constexpr std::array<FormatInfo, 9> kFormatTable{{
    {kUrdf, "URDF", FormatKind::Model, ".urdf", "application/xml", "", "urdf_path"},
    {kRos2, "ROS 2 description package", FormatKind::PackageDir, "", "", "export_ros2", "ros2_package_path"},
    {kMoveit, "MoveIt configuration package", FormatKind::PackageDir, "", "", "", "moveit_config_path"},
    {kDiffDrive, "differential-drive configuration", FormatKind::SideFile, "_diff_drive.yaml", "", "",
     "diff_drive_path"},
    {kSdf, "SDF export", FormatKind::SideFile, ".sdf", "application/xml", "export_sdf", "sdf_path"},
    {kMjcf, "MJCF export", FormatKind::SideFile, ".mjcf.xml", "application/xml", "export_mjcf", "mjcf_path"},
    {kUsd, "USD export", FormatKind::SideFile, ".usd", "application/octet-stream", "export_usd", "usd_path"},
    {kDrake, "Drake export", FormatKind::SideFile, ".dmd.yaml", "application/x-yaml", "export_drake", "drake_path"},
    {kWorld, "Gazebo world export", FormatKind::SideFile, ".world.sdf", "application/xml", "export_world",
     "world_path"},
}};

// The row of `name`; std::out_of_range when the table has none (a call with
// one of the names above cannot fail).
constexpr const FormatInfo& format_info(std::string_view name) {
  for (const FormatInfo& f : kFormatTable)
    if (name == f.name) return f;
  throw std::out_of_range("no format named '" + std::string(name) + "'");
}

constexpr const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo& f : kFormatTable)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace kinemora::formats
