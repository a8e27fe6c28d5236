#pragma once
// An axis-aligned closed box as a part mesh, the fixture many suites build
// robots and assemblies from.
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

}  // namespace kinemora::testing
