#pragma once
// One doctor run: read (and expand) a URDF or xacro file, audit it, repair
// it, write the fixed URDF, screen it in the physics check and save the
// report, all on the caller's thread with nothing kept between runs.
//
// Files in `out_dir` (created with its parents), `<name>` the settled robot
// name:
//   <name>.fixed.urdf          the repaired tree: `<?xml version="1.0"?>`, a
//                              line feed, two-space indentation, UTF-8, no
//                              comments of the source; written atomically
//   <name>_doctor_meshes/      generated collision hulls, when there are any
//   <name>.doctor_report.json  the report, written last
// An input that cannot be read, expanded or parsed writes no file: the
// returned report holds the reason in `xacro_error` ("could not read ...",
// "xacro expansion failed: ...", "URDF does not parse: ..."). Every other
// failure, a file that is not UTF-8 included, is thrown; files written before
// it stay and the report is not saved.
//
// The robot name is the root's `name`, else the file name without its last
// suffix and every ".urdf" and ".xacro", made a ROS package-name stem
// (sanitize_pkg_name), so every output name is a plain file name under
// `out_dir`. The physics check is skipped, with a record saying why, when the
// audit found a structure the URDF importer cannot take (duplicate links or
// joints, no root, several roots) or a number that is not finite. It runs in
// a child process (validate/isolated_check.hpp): an engine that crashes on the
// file leaves a sim_check record with `available` false and the reason.
// Elements nested deeper than formats::kMaxXmlDepth are a parse failure.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "kinemora/xacro/context.hpp"

namespace kinemora::ros2::doctor {

struct DoctorOptions {
  // Extra folders for meshes a reference does not resolve to by itself.
  std::optional<std::vector<std::filesystem::path>> mesh_search_paths;
  std::string distro = "humble";
  std::string sim = "gz";
  bool run_sim_check = true;
  // The package holding controllers.yaml is "<robot>_<suffix>".
  std::string controllers_pkg_suffix = "description";
};

DoctorReport run_doctor(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir,
                        const DoctorOptions& options = {});

// The folders a run on `urdf_path` resolves mesh references from: the
// URDF's folder, its parent, then the options' search paths (MeshResolver's
// roots), for a check of the fixed file to read those meshes where they are.
std::vector<std::filesystem::path> doctor_mesh_folders(const std::filesystem::path& urdf_path,
                                                       const DoctorOptions& options = {});

// Any text as a ROS 2 package-name stem: lower case, runs of characters
// other than [a-z0-9_] as one "_", no leading, trailing or doubled "_", a
// leading digit prefixed with "robot_", nothing left giving "robot".
std::string sanitize_pkg_name(std::string_view name);

// The root's `name`, else `fallback`, through sanitize_pkg_name.
std::string robot_name_of(const formats::XmlElement& root, std::string_view fallback);

// What a xacro input at `file` may $(find): the package holding it and the
// packages beside it, when a package.xml lies at most four folders up.
xacro::Inputs xacro_inputs_for(const std::filesystem::path& file);

// Findings the physics engine's URDF importer cannot take: the four
// structural codes, and numbers that are not finite (whose screen could only
// report motion of NaN).
bool is_unsafe_for_sim_check(std::string_view code) noexcept;

}  // namespace kinemora::ros2::doctor
