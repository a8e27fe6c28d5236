#include "kinemora/ros2/generate/package_files.hpp"

#include "kinemora/escape.hpp"
#include "kinemora/model/ros_names.hpp"

namespace kinemora::ros2::generate {

std::string ament_package_xml(std::string_view pkg, std::string_view description,
                              const std::vector<std::string>& exec_depends) {
  std::string s = "<?xml version=\"1.0\"?>\n<package format=\"3\">\n";
  s += "  <name>" + xml_escape_text(pkg) + "</name>\n";
  s += "  <version>0.0.1</version>\n";
  s += "  <description>" + xml_escape_text(description) + "</description>\n";
  s += "  <maintainer email=\"" + xml_escape_attribute(kMaintainerEmail) + "\">kinemora</maintainer>\n";
  s += "  <license>TODO</license>\n";
  s += "  <buildtool_depend>ament_cmake</buildtool_depend>\n";
  for (const std::string& dep : exec_depends) s += "  <exec_depend>" + xml_escape_text(dep) + "</exec_depend>\n";
  s += "  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
  return s;
}

std::string ament_cmakelists(std::string_view pkg, std::string_view install_dirs) {
  // A package name needs no quoting in CMake; anything else is refused
  // before it could add commands to the file.
  model::require_package_name(pkg, "package name");
  std::string s = "cmake_minimum_required(VERSION 3.8)\nproject(" + std::string(pkg) + ")\n\n";
  s += "find_package(ament_cmake REQUIRED)\n\n";
  if (!install_dirs.empty()) {
    s += "install(\n  DIRECTORY " + std::string(install_dirs) + "\n  DESTINATION share/${PROJECT_NAME}\n)\n\n";
  }
  return s + "ament_package()\n";
}

void require_robot_name(const StackPlan& plan) { model::require_package_name(plan.robot_name, "robot_name"); }

}  // namespace kinemora::ros2::generate
