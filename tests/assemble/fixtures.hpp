#pragma once
// Records the assembly tests build robots from.
#include <string>
#include <utility>

#include "kinemora/models.hpp"

namespace kinemora::assemble::fixtures {

// An axis-aligned closed box mesh between corners `lo` and `hi`, outward
// winding; vertex index is x + 2y + 4z over the corner bits.
inline PartMesh box_mesh(std::string name, Triple lo, Triple hi) {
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

// A joint of `kind` from parent to child at `origin`; every other field at
// its default.
inline JointPrediction jp(std::string parent, std::string child, JointKind kind, Triple origin = {0, 0, 0}) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.origin_xyz = origin;
  return j;
}

}  // namespace kinemora::assemble::fixtures
