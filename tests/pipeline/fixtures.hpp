#pragma once
// Small assemblies generated in code for the pipeline tests.
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"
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

}  // namespace kinemora::testing
