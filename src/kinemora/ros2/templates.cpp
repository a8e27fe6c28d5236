/*
 * Answers questions about supported targets and control plugins from fixed tables. The lookup of a
 * package set and the list of known targets in its error message both go by the supported flag in
 * kSimPackages, so the message cannot name a pair the lookup refuses. The plugin names come from a
 * separate pair of tables in the header, joined by simulator name.
 */
#include "kinemora/ros2/templates.hpp"

#include <algorithm>

#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {
namespace {

struct SimPackagesRow {
  std::string_view distro;
  std::string_view sim;
  // False keeps the row out of the lookup and the listing, so its empty package fields are never
  // handed out.
  bool supported;
  std::string_view sim_pkg;
  std::optional<std::string_view> bridge_pkg;
  std::string_view spawn_executable;
  std::string_view launch_pkg;
};

// Every pair not listed is unsupported too; ("jazzy", "classic") is listed so
// that it is known and refused.
constexpr std::array<SimPackagesRow, 4> kSimPackages{{
    {"humble", "gz", true, "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"},
    {"humble", "classic", true, "gazebo_ros", std::nullopt, "spawn_entity.py", "gazebo_ros"},
    {"jazzy", "gz", true, "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"},
    {"jazzy", "classic", false, {}, std::nullopt, {}, {}},
}};

std::string replace_pkg(std::string_view pattern, std::string_view pkg) {
  std::string out(pattern);
  // Searching resumes after the inserted text, so a package name holding the placeholder would not
  // be expanded again and the loop ends. The 5 below is the length of "{pkg}".
  for (std::size_t at = out.find("{pkg}"); at != std::string::npos; at = out.find("{pkg}", at + pkg.size())) {
    out.replace(at, 5, pkg);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> supported_targets() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : kSimPackages) {
    if (row.supported) out.emplace_back(row.distro, row.sim);
  }
  // Table order differs from the promised order: ("humble", "gz") is listed before ("humble",
  // "classic") but comes out after it.
  std::sort(out.begin(), out.end());
  return out;
}

SimTargetPackages resolve_sim_packages(std::string_view distro, std::string_view sim) {
  for (const auto& row : kSimPackages) {
    if (row.supported && row.distro == distro && row.sim == sim) {
      return SimTargetPackages{
          std::string(distro), std::string(sim), std::string(row.sim_pkg),
          row.bridge_pkg ? std::optional<std::string>(*row.bridge_pkg) : std::nullopt,
          std::string(row.spawn_executable), std::string(row.launch_pkg)};
    }
  }
  std::string known = "[";
  for (const auto& [d, s] : supported_targets()) {
    if (known.size() > 1) known += ", ";
    known += "(" + literal(std::string_view(d)) + ", " + literal(std::string_view(s)) + ")";
  }
  known += "]";
  throw SchemaValidationError("unsupported (distro=" + literal(distro) + ", sim=" + literal(sim) +
                              ") combination \u2014 known targets: " + known);
}

Ros2ControlPlugin ros2_control_plugin(std::string_view sim) {
  // Has to come first: both searches below are dereferenced without an end check, so each
  // simulator in kSims needs an entry in both tables.
  check_enum(Json(std::string(sim)), kSims, "sim");
  const auto pkg = std::find_if(kGazeboControlPluginPackage.begin(), kGazeboControlPluginPackage.end(),
                                [&](const auto& entry) { return entry.first == sim; });
  const auto names = std::find_if(kSimRos2ControlPlugins.begin(), kSimRos2ControlPlugins.end(),
                                  [&](const auto& entry) { return entry.sim == sim; });
  const std::string package(pkg->second);
  // For "gz" this gives "gz_ros2_control/GazeboSimSystem" and "libgz_ros2_control-system.so"; for
  // "classic" the plugin name is the bare package, "gazebo_ros2_control".
  return Ros2ControlPlugin{package, package + "/" + std::string(names->hardware_class),
                           replace_pkg(names->plugin_filename, package),
                           replace_pkg(names->plugin_name, package)};
}

bool ros2_control_reads_mimic_params(std::string_view distro) { return distro == "humble"; }

}  // namespace kinemora::ros2
