#pragma once
// The assembly's principal long axis, how elongated it is, and the sign that
// stands it up.
//
// principal_long_axis(parts): over all_vertices (at most 40000 evenly spaced
// rows), the unit eigenvector of the largest eigenvalue of the vertex
// covariance, and elongation = sqrt(largest) / sqrt(second) (eigenvalues
// below 0 count as 0; +infinity when the second spread is at most 1e-9).
// nullopt for fewer than 3 vertices, a non-finite covariance or a vanishing
// eigenvector. The axis sign carries no meaning; of two equal eigenvalues the
// one listed later by the ascending eigen-solver is taken.
//
// orient_long_axis_sign(axis): models are authored standing up, head toward
// the positive end of the world axis that dominates the direction; so the
// axis is negated when its largest-magnitude component (first of X, Y, Z on a
// tie) is negative. A zero axis comes back unchanged.
//
// Neither throws on geometry. Pure; any thread.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

// Elongation above which an assembly counts as elongated.
inline constexpr double kElongatedRatio = 1.6;

struct LongAxis {
  Vec3 axis;          // unit
  double elongation;  // >= 1, or +infinity
};

std::optional<LongAxis> principal_long_axis(const std::vector<AssemblyPart>& parts);

Vec3 orient_long_axis_sign(const Vec3& axis);

}  // namespace kinemora::orient
