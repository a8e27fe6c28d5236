#pragma once
// URDF text as the tests load it in MuJoCo: mesh paths kept, static bodies
// not fused and visuals kept, so every link and joint of the file shows up in
// the compiled model. Our URDF writer already carries a <mujoco><compiler/>
// block (strippath only); this widens it, or adds one to a file without it.
#include <string>

namespace kinemora::testing {

inline std::string with_full_mujoco_compiler(std::string urdf) {
  const std::string written = R"(strippath="false")";
  const std::string settings = R"(strippath="false" fusestatic="false" discardvisual="false")";
  if (const auto at = urdf.find(written); at != std::string::npos) {
    urdf.replace(at, written.size(), settings);
    return urdf;
  }
  urdf.insert(urdf.find('>', urdf.find("<robot")) + 1, "<mujoco><compiler " + settings + "/></mujoco>");
  return urdf;
}

}  // namespace kinemora::testing
