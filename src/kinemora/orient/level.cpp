/*
 * Makes two passes over the vertices: the first finds the height range and the full box, the
 * second boxes only the vertices near the lowest height. The two boxes are then compared across
 * the up axis.
 */
#include "kinemora/orient/level.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kinemora::orient {

bool stands_level(const std::vector<AssemblyPart>& parts, const Eigen::Vector3d& up) {
  int axis = 0;
  up.cwiseAbs().maxCoeff(&axis);
  // Flipping the height for a negative up lets the lowest point be a minimum in either case.
  const double sign = up[axis] < 0.0 ? -1.0 : 1.0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo = inf, hi = -inf;
  Eigen::Vector3d box_lo = Eigen::Vector3d::Constant(inf), box_hi = Eigen::Vector3d::Constant(-inf);
  for (const auto& p : parts) {
    const Vertices& v = p.mesh.vertices;
    for (Eigen::Index i = 0; i < v.rows(); ++i) {
      const Eigen::Vector3d q = v.row(i).transpose();
      if (!q.allFinite()) continue;
      const double h = sign * q[axis];
      lo = std::min(lo, h);
      hi = std::max(hi, h);
      box_lo = box_lo.cwiseMin(q);
      box_hi = box_hi.cwiseMax(q);
    }
  }
  if (!(lo <= hi)) return false;
  // An assembly 0.8 m tall gets a 0.002 m band; one 0.002 m tall would get 0.000005 m, so the
  // 0.00001 m floor applies instead.
  const double band = std::max(1e-5, kFootingBandFrac * (hi - lo));
  Eigen::Vector3d foot_lo = Eigen::Vector3d::Constant(inf), foot_hi = Eigen::Vector3d::Constant(-inf);
  for (const auto& p : parts) {
    const Vertices& v = p.mesh.vertices;
    for (Eigen::Index i = 0; i < v.rows(); ++i) {
      const Eigen::Vector3d q = v.row(i).transpose();
      if (!q.allFinite() || sign * q[axis] > lo + band) continue;
      foot_lo = foot_lo.cwiseMin(q);
      foot_hi = foot_hi.cwiseMax(q);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (k == axis) continue;
    const double extent = box_hi[k] - box_lo[k];
    if (extent <= 1e-12) continue;
    // A box 0.4 m wide needs a footing at least 0.04 m wide, and one failing direction is enough
    // to refuse.
    if (foot_hi[k] - foot_lo[k] < kFootingSpreadFrac * extent) return false;
  }
  return true;
}

}  // namespace kinemora::orient
