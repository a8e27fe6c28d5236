#pragma once
// Small assemblies generated in code for the pipeline tests, and the
// derivation passes with a fixed joint reading.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::testing {

struct BoxSpec {
  std::string name;
  std::array<double, 3> lo;
  std::array<double, 3> hi;
};

// An axis-aligned box as a closed, outward-wound triangle mesh.
inline PartMesh box_mesh(const std::string& name, const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  PartMesh m = box_part_mesh(name, lo, hi);
  m.is_watertight = true;
  return m;
}

inline AssemblyPart box_part(const BoxSpec& b) { return AssemblyPart{box_mesh(b.name, b.lo, b.hi), -1}; }

// A hinge as a geometric reading writes it when it knows no travel: the full
// turn, confidence 0.7, source "geometric:contact".
inline JointPrediction contact_hinge(const std::string& parent, const std::string& child, const Triple& axis,
                                     const Triple& at) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = axis;
  j.origin_xyz = at;
  j.limits = std::pair{-std::numbers::pi, std::numbers::pi};
  j.confidence = 0.7;
  j.source = "geometric:contact";
  return j;
}

// A standing box humanoid in millimetres, z up, facing +x, mirror-symmetric
// about y = 0: pelvis, torso, head and, per side, thigh, shin, foot, upper
// arm, forearm and hand (15 separate boxes, left side at positive y).
inline std::vector<BoxSpec> box_humanoid() {
  std::vector<BoxSpec> out = {{"pelvis", {-80, -120, 850}, {80, 120, 1000}},
                              {"torso", {-100, -160, 1000}, {100, 160, 1400}},
                              {"head", {-80, -70, 1440}, {80, 70, 1640}}};
  for (const auto& [side, s] : {std::pair{"l", 1.0}, std::pair{"r", -1.0}}) {
    auto add = [&, side = std::string(side), s = s](const char* name, double x0, double x1, double y0, double y1,
                                                     double z0, double z1) {
      out.push_back({side + "_" + name, {x0, std::min(s * y0, s * y1), z0}, {x1, std::max(s * y0, s * y1), z1}});
    };
    add("thigh", -60, 60, 40, 140, 480, 840);
    add("shin", -55, 55, 45, 135, 100, 470);
    add("foot", -60, 160, 45, 135, 0, 80);
    add("upper_arm", -40, 40, 170, 250, 1100, 1390);
    add("forearm", -35, 35, 175, 245, 850, 1090);
    add("hand", -30, 30, 180, 240, 720, 840);
  }
  return out;
}

// The boxes as one OBJ scene, one object per box (named after it).
inline std::filesystem::path write_obj(const std::filesystem::path& path, const std::vector<BoxSpec>& boxes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path);
  int base = 1;
  for (const auto& b : boxes) {
    const PartMesh m = box_mesh(b.name, b.lo, b.hi);
    out << "o " << b.name << "\n";
    for (int i = 0; i < 8; ++i)
      out << "v " << m.vertices(i, 0) << " " << m.vertices(i, 1) << " " << m.vertices(i, 2) << "\n";
    for (int i = 0; i < 12; ++i)
      out << "f " << m.faces(i, 0) + base << " " << m.faces(i, 1) + base << " " << m.faces(i, 2) + base << "\n";
    base += 8;
  }
  return path;
}

// The meshes as one OBJ scene, one object per mesh (named after it).
inline std::filesystem::path write_obj(const std::filesystem::path& path,
                                       const std::vector<std::pair<std::string, geometry::TriMesh>>& meshes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path);
  out.precision(10);
  std::int64_t base = 1;
  for (const auto& [name, mesh] : meshes) {
    out << "o " << name << "\n";
    for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i)
      out << "v " << mesh.vertices(i, 0) << " " << mesh.vertices(i, 1) << " " << mesh.vertices(i, 2) << "\n";
    for (Eigen::Index i = 0; i < mesh.faces.rows(); ++i)
      out << "f " << mesh.faces(i, 0) + base << " " << mesh.faces(i, 1) + base << " " << mesh.faces(i, 2) + base
          << "\n";
    base += mesh.vertices.rows();
  }
  return path;
}

// A base plate, a column on it and an arm on the column (metres).
inline std::vector<BoxSpec> three_box_stack() {
  return {{"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.02}},
          {"column", {-0.02, -0.02, 0.02}, {0.02, 0.02, 0.2}},
          {"arm", {-0.02, -0.02, 0.2}, {0.15, 0.02, 0.23}}};
}

// The stack's boxes as parts.
inline std::vector<AssemblyPart> three_box_stack_parts() {
  std::vector<AssemblyPart> parts;
  for (const auto& b : three_box_stack()) parts.push_back(box_part(b));
  return parts;
}

// The stack as a mechanism: the column turns about z on the base, the arm
// slides up to 5 cm along z on the column.
inline std::vector<JointPrediction> three_box_stack_joints() {
  std::vector<JointPrediction> joints(2);
  joints[0].parent = "base";
  joints[0].child = "column";
  joints[0].kind = JointKind::REVOLUTE;
  joints[0].axis = Triple{0, 0, 1};
  joints[0].origin_xyz = {0, 0, 0.02};
  joints[1].parent = "column";
  joints[1].child = "arm";
  joints[1].kind = JointKind::PRISMATIC;
  joints[1].axis = Triple{0, 0, 1};
  joints[1].limits = {{0.0, 0.05}};
  joints[1].origin_xyz = {0, 0, 0.2};
  return joints;
}

// A planar four-bar standing on a base: crank and rocker turn about x on the
// base and the coupler joins their tops. The tree runs base-crank-coupler-
// rocker; four_bar_loop() is the rocker's pivot on the base, which closes it
// with one freedom left.
inline std::vector<AssemblyPart> four_bar_parts() {
  std::vector<AssemblyPart> parts;
  for (const BoxSpec& b : std::vector<BoxSpec>{{"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.02}},
                                               {"crank", {-0.01, -0.06, 0.02}, {0.01, -0.04, 0.12}},
                                               {"coupler", {-0.01, -0.06, 0.12}, {0.01, 0.06, 0.14}},
                                               {"rocker", {-0.01, 0.04, 0.02}, {0.01, 0.06, 0.12}}})
    parts.push_back(box_part(b));
  return parts;
}

inline JointPrediction four_bar_hinge(const std::string& parent, const std::string& child, const Triple& at) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{1, 0, 0};
  j.origin_xyz = at;
  j.limits = {{-0.5, 0.5}};
  return j;
}

inline std::vector<JointPrediction> four_bar_joints() {
  return {four_bar_hinge("base", "crank", {0, -0.05, 0.02}), four_bar_hinge("crank", "coupler", {0, -0.05, 0.13}),
          four_bar_hinge("coupler", "rocker", {0, 0.05, 0.13})};
}

inline JointPrediction four_bar_loop() {
  JointPrediction j = four_bar_hinge("base", "rocker", {0, 0.05, 0.02});
  j.is_loop = true;
  return j;
}

// This build's derivation passes with a fixed joint reading in place of
// inference: `inferred` as the joints and `loops` as the loop contacts (the
// stage gathers those with or without an out-record).
inline pipeline::DerivationPasses passes_inferring(std::vector<JointPrediction> inferred,
                                                   std::vector<JointPrediction> loops = {}) {
  pipeline::DerivationPasses passes = pipeline::standard_derivation_passes();
  passes.at("infer_joints").run = [inferred = std::move(inferred), loops = std::move(loops)](pipeline::DeriveState& st) {
    st.joints = inferred;
    st.raw_loops.insert(st.raw_loops.end(), loops.begin(), loops.end());
  };
  return passes;
}

}  // namespace kinemora::testing
