#pragma once
// One sign for a direction that has none of its own (an eigenvector, a fitted
// axis): the largest-magnitude component positive, the first on a tie, so an
// axis does not flip with a solver's sign choice.
#include <cmath>
#include <cstddef>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

inline Vec3 canonical_sign(const Vec3& v) {
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i)
    if (std::abs(v(i)) > std::abs(v(k))) k = i;
  return v(k) < 0.0 ? Vec3(-v) : v;
}

// `n` directions spread evenly over the half sphere z > 0 (a Fibonacci
// set): the starts of an axis search, where a line and its reverse are one.
std::vector<Vec3> half_sphere(std::size_t n);

// The centre of the least-squares (algebraic) circle of the points seen
// along `axis`, at the points' mean height along it; the points' mean where
// the fit fails.
Vec3 circle_centre(const Points& points, const Vec3& axis);

}  // namespace kinemora::geometry
