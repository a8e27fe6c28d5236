#pragma once
// The manifest and build file every package of a generated workspace shares:
// a format 3 ament_cmake package.xml (version 0.0.1, licence TODO, the one
// placeholder maintainer address) and a CMakeLists.txt from
// "cmake_minimum_required(VERSION 3.8)" to "ament_package()".
//
// `pkg` must be a ROS package name (it becomes a folder, a CMake project and
// the manifest's name); it is checked by the generators before any path is
// built, and written through the XML escaper all the same. `description` and
// the dependencies are XML-escaped. Pure; each text ends with one line feed.
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

// The maintainer address of every generated manifest.
inline constexpr std::string_view kMaintainerEmail = "maintainer@example.com";

// Elements in the order name, version, description, maintainer, license,
// buildtool_depend ament_cmake, one exec_depend per entry of
// `exec_depends`, export/build_type ament_cmake; two spaces per level.
std::string ament_package_xml(std::string_view pkg, std::string_view description,
                              const std::vector<std::string>& exec_depends = {});

// With `install_dirs` (folder names joined by blanks, e.g. "launch worlds"):
// an install(DIRECTORY ... DESTINATION share/${PROJECT_NAME}) block between
// find_package and ament_package(); without, none.
std::string ament_cmakelists(std::string_view pkg, std::string_view install_dirs = {});

// Refuses, with InvalidNameError, a plan whose robot_name is not a ROS
// package name: the name becomes folder and package names, so a plan built
// in code without `validate` ("../x") must not reach a path.
void require_robot_name(const StackPlan& plan);

}  // namespace kinemora::ros2::generate
