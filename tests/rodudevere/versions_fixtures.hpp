#pragma once
// A two-link arm URDF and its variants for the description-version tests.
#include <string>

namespace kinemora::rodudevere::testing {

struct ArmParts {
  std::string base_mass = "1.0";
  std::string inertia = "0.01";
  std::string axis = "0 0 1";
  std::string origin = "0 0 0.1";
  std::string limit = "<limit lower=\"-1.57\" upper=\"1.57\" effort=\"10\" velocity=\"1\"/>";
  std::string joint = "j_arm";
  std::string joint_extra;  // more elements of the joint (<dynamics>, <mimic>)
  std::string arm_visual;   // a <visual> of the arm link
  std::string materials;    // robot-level <material> elements
};

inline std::string link_xml(const std::string& name, const std::string& mass, const std::string& inertia,
                            const std::string& extra = "") {
  return "  <link name=\"" + name + "\">\n    <inertial>\n      <mass value=\"" + mass +
         "\"/>\n      <inertia ixx=\"" + inertia + "\" ixy=\"0\" ixz=\"0\" iyy=\"" + inertia + "\" iyz=\"0\" izz=\"" +
         inertia + "\"/>\n    </inertial>\n" + extra + "  </link>\n";
}

inline std::string arm_urdf(const ArmParts& p = {}) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n" + p.materials + link_xml("base", p.base_mass, p.inertia) +
         link_xml("arm", "0.5", "0.002", p.arm_visual) + "  <joint name=\"" + p.joint +
         "\" type=\"revolute\">\n    <parent link=\"base\"/>\n    <child link=\"arm\"/>\n    <origin xyz=\"" +
         p.origin + "\" rpy=\"0 0 0\"/>\n    <axis xyz=\"" + p.axis + "\"/>\n    " + p.limit + p.joint_extra + "\n  </joint>\n</robot>\n";
}

}  // namespace kinemora::rodudevere::testing
