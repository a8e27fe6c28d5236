#pragma once
// A quadcopter URDF written in code: airframe "frame" (0.8 kg), four rotor
// links on continuous joints "j_rotor_<i>" at (0.2, 0), (0, 0.2), (-0.2, 0),
// (0, -0.2), z 0.03, each rotor carrying a fixed propeller link; every rotor
// and propeller 0.05 kg, 1.2 kg in all. Primitive geometry only, so urdfdom
// and sdformat read it without meshes. The predictions tag the rotor joints
// and the propeller joints with the rotor source, as the rotor tree does.
#include <string>
#include <vector>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/models.hpp"

namespace kinemora::testing {

inline std::string inertial(double mass) {
  return "    <inertial><mass value=\"" + std::to_string(mass) +
         "\"/><inertia ixx=\"0.001\" ixy=\"0\" ixz=\"0\" iyy=\"0.001\" iyz=\"0\" izz=\"0.001\"/></inertial>\n";
}

inline std::string box_link(const std::string& name, double mass, const std::string& size) {
  return "  <link name=\"" + name + "\">\n" + inertial(mass) + "    <visual><geometry><box size=\"" + size +
         "\"/></geometry></visual>\n    <collision><geometry><box size=\"" + size +
         "\"/></geometry></collision>\n  </link>\n";
}

inline const std::vector<Triple>& quad_stations() {
  static const std::vector<Triple> s{{0.2, 0.0, 0.03}, {0.0, 0.2, 0.03}, {-0.2, 0.0, 0.03}, {0.0, -0.2, 0.03}};
  return s;
}

inline std::string quad_urdf(const std::string& robot = "quad") {
  std::string t = "<?xml version=\"1.0\"?>\n<robot name=\"" + robot + "\">\n";
  t += box_link("frame", 0.8, "0.44 0.44 0.02");
  for (std::size_t i = 0; i < quad_stations().size(); ++i) {
    const Triple& p = quad_stations()[i];
    const std::string n = std::to_string(i + 1);
    t += box_link("rotor_" + n, 0.05, "0.03 0.03 0.01");
    t += box_link("prop_" + n, 0.05, "0.2 0.02 0.004");
    const std::string xyz = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    t += "  <joint name=\"j_rotor_" + n + "\" type=\"continuous\">\n";
    t += "    <parent link=\"frame\"/>\n    <child link=\"rotor_" + n + "\"/>\n";
    t += "    <origin xyz=\"" + xyz + "\" rpy=\"0 0 0\"/>\n    <axis xyz=\"0 0 1\"/>\n  </joint>\n";
    t += "  <joint name=\"j_prop_" + n + "\" type=\"fixed\">\n";
    t += "    <parent link=\"rotor_" + n + "\"/>\n    <child link=\"prop_" + n + "\"/>\n";
    t += "    <origin xyz=\"0 0 0.01\" rpy=\"0 0 0\"/>\n  </joint>\n";
  }
  return t + "</robot>\n";
}

inline JointPrediction prediction(const std::string& parent, const std::string& child, JointKind kind,
                                  std::string_view source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.source = std::string(source);
  return j;
}

inline std::vector<JointPrediction> quad_predictions() {
  std::vector<JointPrediction> joints;
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    joints.push_back(prediction("frame", "rotor_" + n, JointKind::CONTINUOUS, joints::kRotorSource));
    joints.push_back(prediction("rotor_" + n, "prop_" + n, JointKind::FIXED, joints::kRotorSource));
  }
  return joints;
}

}  // namespace kinemora::testing
