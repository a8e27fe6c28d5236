#pragma once
// Generated part meshes for the catalog tests (metres, closed, outward).
#include <cmath>
#include <numbers>
#include <string>

#include "kinemora/models.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::testing {

inline AssemblyPart box_at(const std::string& name, const Triple& center, const Triple& size) {
  const Triple lo{center[0] - size[0] / 2, center[1] - size[1] / 2, center[2] - size[2] / 2};
  const Triple hi{center[0] + size[0] / 2, center[1] + size[1] / 2, center[2] + size[2] / 2};
  return AssemblyPart{box_part_mesh(name, lo, hi), -1};
}

// A ring (tube) about the z axis: outer and inner radius, height, centred
// at `center`; `segments` sides.
inline AssemblyPart ring_part(const std::string& name, double outer, double inner, double height,
                              const Triple& center = {0, 0, 0}, int segments = 48) {
  PartMesh m;
  m.name = name;
  m.vertices.resize(4 * segments, 3);
  // Vertex blocks: outer bottom, outer top, inner bottom, inner top.
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * std::numbers::pi * i / segments;
    const double c = std::cos(a), s = std::sin(a);
    const double r[4] = {outer, outer, inner, inner};
    const double z[4] = {-height / 2, height / 2, -height / 2, height / 2};
    for (int b = 0; b < 4; ++b) {
      m.vertices(b * segments + i, 0) = center[0] + r[b] * c;
      m.vertices(b * segments + i, 1) = center[1] + r[b] * s;
      m.vertices(b * segments + i, 2) = center[2] + z[b];
    }
  }
  m.faces.resize(8 * segments, 3);
  int f = 0;
  auto quad = [&](int a, int b, int c, int d) {  // a b c d counter-clockwise seen from outside
    m.faces.row(f++) << a, b, c;
    m.faces.row(f++) << a, c, d;
  };
  for (int i = 0; i < segments; ++i) {
    const int j = (i + 1) % segments;
    const int ob = 0, ot = segments, ib = 2 * segments, it = 3 * segments;
    quad(ob + i, ob + j, ot + j, ot + i);  // outer wall
    quad(ib + j, ib + i, it + i, it + j);  // inner wall faces the axis
    quad(ot + i, ot + j, it + j, it + i);  // top
    quad(ob + j, ob + i, ib + i, ib + j);  // bottom
  }
  return AssemblyPart{m, -1};
}

}  // namespace kinemora::testing
