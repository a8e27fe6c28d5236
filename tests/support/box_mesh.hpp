#pragma once
// An axis-aligned closed box as a part mesh, the fixture many suites build
// robots and assemblies from.
#include <sstream>
#include <string>
#include <utility>

#include "kinemora/models.hpp"

namespace kinemora::testing {

// The box between corners `lo` and `hi`, outward winding; vertex index is
// x + 2y + 4z over the corner bits. Only name, vertices and faces are set.
inline PartMesh box_part_mesh(std::string name, const Triple& lo, const Triple& hi) {
  PartMesh m;
  m.name = std::move(name);
  m.vertices.resize(8, 3);
  for (int i = 0; i < 8; ++i) {
    m.vertices(i, 0) = (i & 1) ? hi[0] : lo[0];
    m.vertices(i, 1) = (i & 2) ? hi[1] : lo[1];
    m.vertices(i, 2) = (i & 4) ? hi[2] : lo[2];
  }
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  m.faces.resize(12, 3);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 3; ++c) m.faces(r, c) = f[r][c];
  return m;
}

// The same box as an assembly part, belonging to no body.
inline AssemblyPart box_part(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p;
  p.mesh = box_part_mesh(name, lo, hi);
  return p;
}

// An OBJ scene of three stacked boxes touching face to face: base, arm, tip,
// every coordinate multiplied by `scale`.
inline std::string three_box_obj(double scale = 1.0) {
  struct Box {
    const char* name;
    double lo[3], hi[3];
  };
  const Box boxes[] = {{"base", {0, 0, 0}, {0.2, 0.2, 0.05}},
                       {"arm", {0.05, 0.05, 0.05}, {0.15, 0.15, 0.3}},
                       {"tip", {0.07, 0.07, 0.3}, {0.13, 0.13, 0.4}}};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::ostringstream s;
  int offset = 0;
  for (const auto& b : boxes) {
    s << "o " << b.name << "\n";
    for (int i = 0; i < 8; ++i)
      s << "v " << scale * ((i & 4) ? b.hi[0] : b.lo[0]) << " " << scale * ((i & 2) ? b.hi[1] : b.lo[1]) << " "
        << scale * ((i & 1) ? b.hi[2] : b.lo[2]) << "\n";
    for (const auto& q : quads) {
      s << "f " << q[0] + 1 + offset << " " << q[1] + 1 + offset << " " << q[2] + 1 + offset << "\n";
      s << "f " << q[0] + 1 + offset << " " << q[2] + 1 + offset << " " << q[3] + 1 + offset << "\n";
    }
    offset += 8;
  }
  return s.str();
}

}  // namespace kinemora::testing
