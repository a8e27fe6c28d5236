/*
 * Finds the URDF of a named template robot in the installed ROS 2 packages. The name is looked up
 * in a fixed catalogue, the package's share folder is found by searching the index prefixes in
 * order, and the file path is joined on and checked. A local exception type marks a package that
 * no prefix installs, so resolve can reword that case while other failures pass through. Nothing
 * is cached between lookups.
 */
#include "kinemora/ros2/urdf_import/template_robots.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/xacro/package_index.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;

// What the package index says when no prefix installs a package.
class PackageNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Drops empty pieces: "/a::/b" gives "/a" and "/b". A missing colon makes end the text's length,
// so start then moves one past it and the loop stops; empty text gives an empty list.
std::vector<std::string> split_prefixes(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + xacro::py_string_repr(items[i]);
  return out + "]";
}

// No prefixes at all and a package missing from every prefix are different failures and throw
// different types, which TemplateRobot::resolve relies on.
std::filesystem::path share_directory(const AmentIndex& index, const std::string& package) {
  const std::vector<std::string> prefixes = split_prefixes(index.prefix_path.value_or(""));
  if (prefixes.empty())
    throw ModelFromUrdfError("template robot needs the '" + package +
                             "' ROS package, but this environment has no ROS 2 install (ament_index_python "
                             "unavailable): Environment variable 'AMENT_PREFIX_PATH' is not set or empty");
  std::error_code ec;
  for (const std::string& prefix : prefixes) {
    const fs::path marker = fs::path(prefix) / "share" / "ament_index" / "resource_index" / "packages" / package;
    // The marker decides, and the first prefix that has it wins; the share folder itself is not
    // checked here. With the error code form an unreadable prefix counts as lacking the package
    // and the search goes on.
    if (fs::exists(marker, ec)) return fs::path(prefix) / "share" / package;
  }
  throw PackageNotFoundError("package '" + package + "' not found, searching: " + list_text(prefixes));
}

}  // namespace

AmentIndex AmentIndex::from_environment() {
  const char* text = std::getenv("AMENT_PREFIX_PATH");
  // getenv returns null for an unset variable, which must not reach the string constructor. A
  // variable set to empty text stays present, but share_directory treats both alike.
  return AmentIndex{text ? std::optional<std::string>(text) : std::nullopt};
}

std::filesystem::path AmentIndex::package_share_directory(const std::string& package) const {
  return share_directory(*this, package);
}

// Without any prefix this scans an empty list and does not throw, unlike package_share_directory.
xacro::Inputs AmentIndex::xacro_inputs() const {
  std::vector<fs::path> shares;
  for (const std::string& prefix : split_prefixes(prefix_path.value_or(""))) shares.push_back(fs::path(prefix) / "share");
  xacro::Inputs inputs;
  inputs.packages = xacro::scan_package_index(shares);
  return inputs;
}

std::filesystem::path TemplateRobot::resolve(const AmentIndex& index) const {
  fs::path share;
  try {
    share = share_directory(index, package);
  } catch (const PackageNotFoundError& e) {
    // Only the missing package is reworded; the ModelFromUrdfError for an environment without
    // prefixes is not caught here and keeps its own text.
    throw ModelFromUrdfError("template robot's source package '" + package +
                             "' is not installed in this ROS 2 environment: " + e.what());
  }
  const fs::path urdf = share / fs::path(urdf_relpath);
  std::error_code ec;
  // Symbolic links are followed, so a linked file passes. A failed status query reads as false and
  // ends in the same error.
  if (!fs::is_regular_file(urdf, ec))
    throw ModelFromUrdfError("template robot URDF not found at " + urdf.string() + " (package layout changed?)");
  return urdf;
}

const std::vector<std::pair<std::string, TemplateRobot>>& template_robots() {
  // Built once on the first call and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::vector<std::pair<std::string, TemplateRobot>> catalogue = {
      {"turtlebot3_burger", {"turtlebot3_description", "urdf/turtlebot3_burger.urdf", "diff_drive"}},
      {"turtlebot3_waffle", {"turtlebot3_description", "urdf/turtlebot3_waffle.urdf", "diff_drive"}},
      {"turtlebot3_waffle_pi", {"turtlebot3_description", "urdf/turtlebot3_waffle_pi.urdf", "diff_drive"}},
  };
  return catalogue;
}

std::optional<TemplateRobot> find_template_robot(std::string_view name) {
  for (const auto& [key, robot] : template_robots())
    if (key == name) return robot;
  return std::nullopt;
}

std::filesystem::path resolve_template_urdf(std::string_view name, const AmentIndex& index) {
  const std::optional<TemplateRobot> robot = find_template_robot(name);
  if (!robot) {
    std::vector<std::string> names;
    for (const auto& entry : template_robots()) names.push_back(entry.first);
    // Sorts a copy of the names for the message; the catalogue keeps its order.
    std::sort(names.begin(), names.end());
    throw ModelFromUrdfError("unknown template robot " + xacro::py_string_repr(name) +
                             " -- known templates: " + list_text(names));
  }
  return robot->resolve(index);
}

}  // namespace kinemora::ros2
