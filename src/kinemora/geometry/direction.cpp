/*
 * Supplies evenly spread trial axes and a least-squares circle centre for points viewed along an
 * axis; the two functions share no state.
 */
#include "kinemora/geometry/direction.hpp"

#include <algorithm>
#include <numbers>

#include <Eigen/Geometry>
#include <Eigen/QR>

namespace kinemora::geometry {

std::vector<Vec3> half_sphere(std::size_t n) {
  std::vector<Vec3> out;
  out.reserve(n);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (std::size_t i = 0; i < n; ++i) {
    // Heights are midpoints of n equal slices, so neither 0 nor 1 is hit: n = 2 gives 0.75 and
    // 0.25.
    const double z = 1.0 - (static_cast<double>(i) + 0.5) / static_cast<double>(n);  // z in (0, 1)
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double t = golden * static_cast<double>(i);
    out.emplace_back(r * std::cos(t), r * std::sin(t), z);
  }
  return out;
}

Vec3 circle_centre(const Points& p, const Vec3& axis) {
  const Vec3 mean = p.colwise().mean().transpose();
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  Eigen::MatrixXd lhs(p.rows(), 3);
  Eigen::VectorXd rhs(p.rows());
  for (Eigen::Index r = 0; r < p.rows(); ++r) {
    const Vec3 d = p.row(r).transpose() - mean;
    const double x = d.dot(u), y = d.dot(v);
    // Each row states D x + E y + F = -(x² + y²), which is linear in the unknowns; the centre is
    // then (-D/2, -E/2).
    lhs.row(r) << x, y, 1.0;
    rhs(r) = -(x * x + y * y);
  }
  const Eigen::Vector3d def = lhs.colPivHouseholderQr().solve(rhs);
  const double cx = -def(0) / 2.0, cy = -def(1) / 2.0;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return mean;
  return mean + cx * u + cy * v;
}

}  // namespace kinemora::geometry
