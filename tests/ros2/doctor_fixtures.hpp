#pragma once
// Small URDF texts for the doctor's tests, generated so each case shows one
// fault against a base that is clean in every audit.
#include <string>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/ros2/doctor/audit.hpp"

namespace kinemora::ros2::doctor::testing {

// A link with a box visual and collision and a sound inertial.
inline std::string sound_link(const std::string& name) {
  return "<link name=\"" + name +
         "\"><visual><geometry><box size=\"0.1 0.1 0.1\"/></geometry></visual>"
         "<collision><geometry><box size=\"0.1 0.1 0.1\"/></geometry></collision>"
         "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" "
         "iyz=\"0\"/></inertial></link>";
}

// base -> arm through the revolute joint "j", with dynamics and ros2_control.
inline std::string sound_robot() {
  return "<robot name=\"r\">" + sound_link("base") + sound_link("arm") +
         "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/>"
         "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/>"
         "<dynamics damping=\"0.1\"/></joint><ros2_control name=\"r\" type=\"system\"/></robot>";
}

// Findings as "severity code target | message" lines, absent target as -.
inline std::vector<std::string> lines(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    out.push_back(f.severity + " " + f.code + " " + f.target.value_or("-") + " | " + f.message);
  }
  return out;
}

inline std::vector<Finding> audit_text(const std::string& text,
                                       const MeshResolver& resolver = MeshResolver(std::nullopt)) {
  return audit_urdf(formats::parse_xml(text, "fixture"), resolver);
}

}  // namespace kinemora::ros2::doctor::testing
