/*
 * Reads the loosely typed JSON of a plan as checked values and text, and writes the files of one
 * stack package. The helpers that read perception entries go through perception_entry, so a
 * malformed entry throws before its keys are looked up. write_stack_package takes its texts from
 * the caller ready-made, except the parameter text, which it requests through a callback partway
 * through the writes.
 */
#include "kinemora/ros2/generate/stacks/stack_package.hpp"

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/package_files.hpp"
#include "kinemora/ros2/generate/yaml_text.hpp"
#include "kinemora/ros2/sensor.hpp"

namespace kinemora::ros2::generate::stacks {

namespace fs = std::filesystem;

const Json& perception_entry(const Json& entry) {
  if (!entry.is_object()) throw ArgumentError("perception entry " + literal(entry) + " is not a mapping");
  return entry;
}

std::string mount_of(const Json& entry) {
  const Json& e = perception_entry(entry);
  if (!e.contains("mount") || !json_truthy(e["mount"])) return "sensor";
  const Json& mount = e["mount"];
  return mount.is_string() ? mount.get<std::string>() : literal(mount);
}

// The pointer refers into plan.perception, so it is valid only while the plan lives and that list
// is unchanged. The search stops at the first match, so a malformed entry after the lidar raises
// no error here.
const Json* first_lidar(const StackPlan& plan) {
  for (const Json& entry : plan.perception) {
    const Json& e = perception_entry(entry);
    if (!e.contains("sensor")) continue;
    if (e["sensor"] == "lidar_2d" || e["sensor"] == "lidar_3d") return &e;
  }
  return nullptr;
}

std::vector<std::string> perception_topics(const StackPlan& plan) {
  std::vector<std::pair<std::optional<std::string>, std::string>> sensors;
  for (const Json& entry : plan.perception) {
    const Json& e = perception_entry(entry);
    const auto it = e.find("sensor");
    // A sensor that is not text still adds a pair, which keeps the pairs aligned with the entries
    // by index. All pairs are collected before naming because a topic's namespace depends on the
    // other entries.
    sensors.emplace_back(mount_of(e), it != e.end() && it->is_string() ? it->get<std::string>() : "");
  }
  return sensor_gz_topics(sensors);
}

const Json& navigation_of(const StackPlan& plan) {
  // Static because the function returns a reference, which would dangle if the empty object were
  // an ordinary local.
  static const Json empty = Json::object();
  if (!json_truthy(plan.navigation)) return empty;
  if (!plan.navigation.is_object())
    throw ArgumentError("navigation must be a mapping, got " + literal(plan.navigation));
  return plan.navigation;
}

std::string yaml_topic(std::string_view topic) {
  // The slash is cut off before the test: "/front/lidar_2d" stays plain if yaml_text returns
  // "front/lidar_2d" unchanged. A lone "/" fails the size test and is quoted.
  if (topic.size() > 1 && topic.front() == '/' && yaml_text(topic.substr(1)) == topic.substr(1))
    return std::string(topic);
  return yaml_quote(topic);
}

double plan_real(const Json& value, std::string_view what) {
  if (!value.is_number()) throw ConversionError(std::string(what) + " must be a number, got " + literal(value));
  return value.get<double>();
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // The separator goes before every line but the first, so {"a", "b"} gives "a\nb" and an empty
  // list gives an empty string.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

fs::path write_stack_package(const StackPlan& plan, const fs::path& src_root, std::string_view role,
                             const StackPackageFiles& files) {
  require_robot_name(plan);
  const std::string pkg = plan.robot_name + "_" + std::string(role);
  const fs::path root = src_root / pkg;
  make_directories(root / "config");
  make_directories(root / "launch");
  // Every stack launch file imports launch, launch_ros and the package index
  // besides the stack's own packages.
  std::vector<std::string> depends = {"launch", "launch_ros", "ament_index_python"};
  depends.insert(depends.end(), files.exec_depends.begin(), files.exec_depends.end());
  write_text_atomic(root / "package.xml", ament_package_xml(pkg, files.description, depends));
  write_text_atomic(root / "CMakeLists.txt", ament_cmakelists(pkg, "config launch"));
  // If the callback throws, both folders and the two files above remain, and no launch file is
  // written by this call.
  write_text_atomic(root / "config" / files.config_name, files.config_text());
  write_text_atomic(root / "launch" / files.launch_name, files.launch_text);
  return root;
}

}  // namespace kinemora::ros2::generate::stacks
