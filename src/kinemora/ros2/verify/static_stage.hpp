#pragma once
// The release gate's first stage: a generated workspace judged as it lies on
// disk, without building, launching or a ROS 2 installation. Every package
// directly under `src` needs a well-formed package.xml (its content is not
// read) and a CMakeLists.txt, and every "*.launch.py" directly in its
// `launch` folder must compile as Python (python_compile.hpp); the launch
// graph and the packages it names are left to the later stages.
//
// Packages: the directories directly in <ws>/src (links followed), sorted by
// code point, dot-names included; when there is none, the plan's `packages`,
// else "<robot_name>_description". The report holds one GateCheck "static":
// passed when no problem was found, else taxonomy class "xacro/parse" and the
// problems joined with "; " (per package: the manifest's, the missing build
// file, then the launch files' in name order). Evidence "packages_checked"
// lists per package "package", "package_xml", "cmakelists",
// "package_xml_parses" (only when the manifest exists) and
// "launch_files_valid_python".
//
// Absence is never an error. A file that cannot be read, a manifest that is a
// folder, a launch file that is not UTF-8 or that the compiler cannot take
// for another reason than its syntax is thrown. Reads only; no state.
#include <filesystem>

#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"

namespace kinemora::ros2::verify {

VerdictReport verify_stub(const std::filesystem::path& ws_dir, const StackPlan& plan);

}  // namespace kinemora::ros2::verify
