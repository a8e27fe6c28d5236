#pragma once
// Records the assembly tests build robots from.
#include <string>
#include <utility>

#include "kinemora/models.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::assemble::fixtures {

// An axis-aligned closed box mesh between corners `lo` and `hi`.
inline PartMesh box_mesh(std::string name, Triple lo, Triple hi) {
  return testing::box_part_mesh(std::move(name), lo, hi);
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
