#pragma once
// Test fixture: a humanoid export folder (<dir>/humanoid.urdf and meshes/) as a
// conversion with a transplanted skeleton writes it, with the variants the
// performance package tests need.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"

namespace kinemora::testing {

inline const std::vector<std::string> kLimbJoints = {
    "j_left_shoulder_pitch", "j_right_shoulder_pitch", "j_left_shoulder_roll", "j_right_shoulder_roll",
    "j_left_elbow",          "j_right_elbow",          "j_left_hip_pitch",     "j_right_hip_pitch",
    "j_left_knee",           "j_right_knee",           "j_left_ankle_pitch",   "j_right_ankle_pitch"};

struct HumanoidFixture {
  std::string mesh_scale = "1 1 1";
  double mesh_unit = 1.0;  // the mesh file's vertices are metres times this
  std::string extra;       // more elements inside <robot>
  std::string joint_type = "revolute";
};

// A humanoid export: pelvis root carrying the lowest mesh (z = -0.9 m), a torso
// and one link per limb joint hanging from it.
inline std::filesystem::path write_humanoid_export(const std::filesystem::path& dir, const HumanoidFixture& f = {}) {
  std::filesystem::create_directories(dir / "meshes");
  const double u = f.mesh_unit;
  write_text_atomic(dir / "meshes" / "pelvis.obj", "v 0 0 " + std::to_string(-0.9 * u) + "\nv " +
                                                      std::to_string(0.1 * u) + " 0 0\nv 0 " +
                                                      std::to_string(0.1 * u) + " " + std::to_string(0.2 * u) +
                                                      "\nf 1 2 3\n");
  std::string s = "<?xml version=\"1.0\"?>\n<robot name=\"humanoid\">\n";
  s += "  <link name=\"pelvis\"><inertial><mass value=\"5\"/><inertia ixx=\"0.1\" ixy=\"0\" ixz=\"0\" "
       "iyy=\"0.1\" iyz=\"0\" izz=\"0.1\"/></inertial><collision><geometry><mesh filename=\"meshes/pelvis.obj\" scale=\"" + f.mesh_scale +
       "\"/></geometry></collision></link>\n";
  std::vector<std::string> joints = {"j_torso"};
  joints.insert(joints.end(), kLimbJoints.begin(), kLimbJoints.end());
  for (const std::string& j : joints) {
    const std::string link = j.substr(2) + "_link";
    s += "  <link name=\"" + link +
         "\"><inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" "
         "izz=\"0.01\"/></inertial><visual><geometry><box size=\"0.05 0.05 0.05\"/></geometry></visual></link>\n";
    s += "  <joint name=\"" + j + "\" type=\"" + f.joint_type + "\"><parent link=\"pelvis\"/><child link=\"" + link +
         "\"/><origin xyz=\"0 0 0.1\"/><axis xyz=\"0 1 0\"/><limit lower=\"-3.0\" upper=\"3.0\" effort=\"10\" "
         "velocity=\"2\"/></joint>\n";
  }
  s += f.extra + "</robot>\n";
  write_text_atomic(dir / "humanoid.urdf", s);
  return dir;
}

}  // namespace kinemora::testing
