#pragma once
// The built-in template robots and where their URDF files are installed.
//
// The system ships none of their files: a template names a ROS 2 package and
// a path inside its share folder, found at the moment of use through the
// package index of the installed ROS 2 environment (AmentIndex). The index is
// the small lookup ament itself defines: each folder of AMENT_PREFIX_PATH
// (':'-separated, in order) that holds
// share/ament_index/resource_index/packages/<package> installs <package>, with
// its share folder <prefix>/share/<package>. The environment is read once per
// lookup, by AmentIndex::from_environment, and never written.
//
// TemplateRobot::resolve: the share folder joined with urdf_relpath, which
// must be an existing regular file. ModelFromUrdfError otherwise:
//   "template robot needs the '<package>' ROS package, but this environment
//    has no ROS 2 install (ament_index_python unavailable): <reason>"
//   "template robot's source package '<package>' is not installed in this
//    ROS 2 environment: <reason>"
//   "template robot URDF not found at <path> (package layout changed?)"
// resolve_template_urdf(name): the catalogue entry of exactly that name
// (case matters), else "unknown template robot '<name>' -- known templates:
// ['turtlebot3_burger', ...]" before the package index is consulted.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/xacro/context.hpp"

namespace kinemora::ros2 {

struct AmentIndex {
  std::optional<std::string> prefix_path;  // AMENT_PREFIX_PATH as read; absent when unset

  static AmentIndex from_environment();

  // The share folder of an installed package. Throws ModelFromUrdfError with
  // the "no ROS 2 install" message (for `package`) when there is no prefix
  // path, and PackageNotFoundError when no prefix installs it.
  std::filesystem::path package_share_directory(const std::string& package) const;

  // What an expansion may see of this environment: every package.xml under
  // the prefixes' share folders names its package (xacro::scan_package_index),
  // so $(find <package>) resolves to installed packages.
  xacro::Inputs xacro_inputs() const;
};

struct TemplateRobot {
  std::string package;
  std::string urdf_relpath;  // '/'-separated, relative to the package's share folder
  std::string drive;         // "diff_drive" for every built-in entry

  std::filesystem::path resolve(const AmentIndex& index = AmentIndex::from_environment()) const;

  bool operator==(const TemplateRobot&) const = default;
  auto operator<=>(const TemplateRobot&) const = default;
};

// turtlebot3_burger, turtlebot3_waffle, turtlebot3_waffle_pi, in that order.
const std::vector<std::pair<std::string, TemplateRobot>>& template_robots();

std::optional<TemplateRobot> find_template_robot(std::string_view name);

std::filesystem::path resolve_template_urdf(std::string_view name,
                                            const AmentIndex& index = AmentIndex::from_environment());

}  // namespace kinemora::ros2
