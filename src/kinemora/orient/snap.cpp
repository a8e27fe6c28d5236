/*
 * Measures how closely directions and geometry follow the world axes and replaces a nearby
 * direction by the axis itself. Tolerances in degrees become cosines through cos_deg, so a larger
 * value means a closer fit. snap_up_if_axis_aligned consults the spread of the vertices before it
 * touches a direction, while faces_axis_aligned and kept_world_axes both rest on the face areas
 * that carried_axes sums, the first over all parts together, the second part by part.
 */
#include "kinemora/orient/snap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <Eigen/Geometry>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::orient {

namespace {

double cos_deg(double deg) { return std::cos(deg * std::numbers::pi / 180.0); }

}  // namespace

Vec3 snap_to_canonical(const Vec3& up, double tol_deg) {
  const double n = up.norm();
  if (n < 1e-9) return up;
  const Vec3 u = up / n;
  static const std::array<Vec3, 6> kAxes = {Vec3::UnitX(),  Vec3::UnitY(),  Vec3::UnitZ(),
                                            -Vec3::UnitX(), -Vec3::UnitY(), -Vec3::UnitZ()};
  const Vec3* best = nullptr;
  // Starting at the tolerance's cosine lets one strict comparison test both the limit and the best
  // so far. At 18 degrees the start is about 0.951: (0.6, 0, 0.8) reaches only 0.8 and stays
  // unsnapped.
  double best_dot = cos_deg(tol_deg);
  for (const Vec3& axis : kAxes) {
    const double d = u.dot(axis);
    if (d > best_dot) {
      best = &axis;
      best_dot = d;
    }
  }
  return best ? *best : u;
}

bool assembly_axis_aligned(const std::vector<AssemblyPart>& parts, double tol_deg) {
  Eigen::Index total = 0;
  for (const auto& p : parts) total += p.mesh.vertices.rows();
  if (total < 3) return false;
  Eigen::MatrixXd all(total, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    all.middleRows(at, p.mesh.vertices.rows()) = p.mesh.vertices;
    at += p.mesh.vertices.rows();
  }
  const Eigen::MatrixXd centred = all.rowwise() - all.colwise().mean();
  const Eigen::Matrix3d cov = centred.transpose() * centred / static_cast<double>(total - 1);
  // One non-finite vertex spoils the whole covariance, so it is caught before the decomposition.
  if (!cov.allFinite()) return false;
  const auto pa = geometry::principal_axes(cov);
  const double threshold = cos_deg(tol_deg);
  for (int k = 0; k < 3; ++k) {
    const Vec3 v = pa.axes.col(k);
    const double n = v.norm();
    if (!(n >= 1e-9)) return false;
    // The largest component over the length is the cosine of the angle to the nearest world axis,
    // whichever way the vector points.
    const double m = v.cwiseAbs().maxCoeff() / n;
    if (m < threshold) return false;
  }
  return true;
}

Vec3 snap_up_if_axis_aligned(const Vec3& up, const std::vector<AssemblyPart>& parts) {
  if (!assembly_axis_aligned(parts)) return up;
  Eigen::Index k = 0;
  up.cwiseAbs().maxCoeff(&k);  // first index on a tie
  Vec3 snapped = Vec3::Zero();
  snapped[k] = up[k] >= 0.0 ? 1.0 : -1.0;
  if (std::abs(up.dot(snapped)) > cos_deg(kAlignedUpSnapDeg)) return snapped;
  return up;
}

namespace {

// The world axes along which the faces lying within the cone of one carry
// at least kAuthoredAreaShare of the faces' whole area (either sense).
std::array<bool, 3> carried_axes(std::span<const AssemblyPart> parts, double threshold) {
  Vec3 aligned = Vec3::Zero();  // face area per world axis
  double total = 0.0;
  for_each_facet(parts, [&](const Vec3& n, double twice_area) {
    total += twice_area;
    Eigen::Index k = 0;
    const double m = n.cwiseAbs().maxCoeff(&k) / twice_area;
    // Doubled areas serve in both the sums and the total, so the factor cancels. A box of 2 x 1 x
    // 0.1 has 4.6 of surface: 4 facing Z, 0.4 facing Y (8.7 percent) and 0.2 facing X (4.3
    // percent), so Z and Y are carried and X is not.
    if (m >= threshold) aligned[k] += twice_area;
  });
  std::array<bool, 3> carried{false, false, false};
  // Without this return a part with no face area would carry all three axes, as 0 >= 0 holds.
  if (!(total > 0.0)) return carried;
  for (int k = 0; k < 3; ++k) carried[static_cast<std::size_t>(k)] = aligned[k] >= kAuthoredAreaShare * total;
  return carried;
}

}  // namespace

bool faces_axis_aligned(const std::vector<AssemblyPart>& parts, double tol_deg) {
  const auto carried = carried_axes(parts, cos_deg(tol_deg));
  return std::count(carried.begin(), carried.end(), true) >= 2;
}

std::array<bool, 3> kept_world_axes(const std::vector<AssemblyPart>& parts, double tol_deg) {
  const double threshold = cos_deg(tol_deg);
  std::array<bool, 3> kept{false, false, false};
  for (const auto& part : parts) {
    const auto carried = carried_axes(std::span(&part, 1), threshold);
    for (std::size_t k = 0; k < 3; ++k) kept[k] = kept[k] || carried[k];
  }
  return kept;
}

Vec3 nearest_world_axis(const Vec3& up) {
  Eigen::Index k = 0;
  up.cwiseAbs().maxCoeff(&k);  // first index on a tie
  Vec3 axis = Vec3::Zero();
  axis[k] = up[k] >= 0.0 ? 1.0 : -1.0;
  return axis;
}

bool is_world_axis(const Vec3& v) {
  int ones = 0;
  for (int k = 0; k < 3; ++k) {
    if (std::abs(std::abs(v[k]) - 1.0) <= 1e-12)
      ++ones;
    else if (std::abs(v[k]) > 1e-12)
      return false;
  }
  // The count rejects the zero vector (none) and (1, 1, 0) (two).
  return ones == 1;
}

}  // namespace kinemora::orient
