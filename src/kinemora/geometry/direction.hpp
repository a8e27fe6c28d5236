#pragma once
// One sign for a direction that has none of its own (an eigenvector, a fitted
// axis): the largest-magnitude component positive, the first on a tie, so an
// axis does not flip with a solver's sign choice.
#include <cmath>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

inline Vec3 canonical_sign(const Vec3& v) {
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i)
    if (std::abs(v(i)) > std::abs(v(k))) k = i;
  return v(k) < 0.0 ? Vec3(-v) : v;
}

}  // namespace kinemora::geometry
