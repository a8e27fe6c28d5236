/*
 * Decides whether a part may be treated as a wheel when a root is chosen. A wheel name settles the
 * question at once. Otherwise the part must pass tests of mass symmetry, axle, proportions and
 * rim, and the axle found on the way feeds the later ones. The rim test works on vertices alone
 * and keeps no state.
 */
#include "kinemora/features/wheel_like.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "kinemora/features/wheels.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::features {

namespace {
constexpr double kMaxRevolutionRatio = 0.12;
constexpr double kMaxWidthToRadius = 1.2;
constexpr Eigen::Index kMinRimVertices = 12;
constexpr int kSectors = 24;
constexpr double kReferenceSwitch = 0.9;
constexpr double kRimFloor = 0.3;
constexpr std::size_t kMinRimSectors = 12;
constexpr double kMaxRimVariation = 0.12;

Eigen::Vector3d unit_or_self(const Eigen::Vector3d& v) {
  const double n = v.norm();
  return n == 0.0 ? v : Eigen::Vector3d(v / n);
}
}  // namespace

bool is_round_about(const AssemblyPart& part, const Triple& axle) {
  const auto& v = part.mesh.vertices;
  if (v.rows() < kMinRimVertices) return false;
  const Eigen::Vector3d a = unit_or_self(Eigen::Vector3d(axle[0], axle[1], axle[2]));
  const Eigen::RowVector3d mean = v.colwise().mean();
  // Crossing with a nearly parallel reference would give a vanishing e1, so an axle close to x
  // switches to y.
  const Eigen::Vector3d ref = std::abs(a[0]) < kReferenceSwitch ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 1, 0);
  const Eigen::Vector3d e1 = unit_or_self(a.cross(ref));
  const Eigen::Vector3d e2 = a.cross(e1);
  std::vector<double> xs(v.rows()), ys(v.rows()), rs(v.rows());
  double rmax = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d d = (v.row(i) - mean).transpose();
    const Eigen::Vector3d p = d - d.dot(a) * a;
    xs[i] = p.dot(e1);
    ys[i] = p.dot(e2);
    rs[i] = std::sqrt(xs[i] * xs[i] + ys[i] * ys[i]);
    if (rs[i] > rmax) rmax = rs[i];
  }
  // A zero axle makes both basis vectors zero, so rmax stays 0 and the part is refused here.
  if (!(rmax > 0.0) || !std::isfinite(rmax)) return false;
  std::array<double, kSectors> rim{};
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const double angle = std::atan2(ys[i], xs[i]) + M_PI;
    if (!std::isfinite(angle) || !std::isfinite(rs[i])) continue;  // a non-finite vertex has no sector
    // The angle runs from 0 to 2 pi inclusive. A vertex on +e1 has angle pi and lands in sector
    // 12; exactly 2 pi gives 24, which the modulo wraps to 0.
    int sector = static_cast<int>(angle / (2.0 * M_PI) * kSectors) % kSectors;
    if (sector < 0) sector += kSectors;
    if (rs[i] > rim[sector]) rim[sector] = rs[i];
  }
  std::vector<double> kept;
  // Sectors without a vertex still hold 0 and drop out here too.
  for (double r : rim)
    if (r > kRimFloor * rmax) kept.push_back(r);
  if (kept.size() < kMinRimSectors) return false;
  double mean_r = 0.0;
  for (double r : kept) mean_r += r;
  mean_r /= static_cast<double>(kept.size());
  double var = 0.0;
  for (double r : kept) var += (r - mean_r) * (r - mean_r);
  var /= static_cast<double>(kept.size());
  const double cv = std::sqrt(var) / (mean_r != 0.0 ? mean_r : 1.0);
  // Half the sectors at 1.0 and half at 0.8 give mean 0.9, deviation 0.1 and ratio 0.111, which
  // passes; 0.75 instead of 0.8 gives 0.143, which fails.
  return cv < kMaxRimVariation;
}

bool is_wheelish_for_root(const AssemblyPart& part) {
  if (names::is_wheel_name(part.mesh.name)) return true;
  if (revolution_ratio(part) >= kMaxRevolutionRatio) return false;
  const auto axle = wheel_axle(part);
  if (!axle) return false;
  const double radius = wheel_radius(part, *axle);
  const double width = axis_width(part, *axle);
  // Written as a negation so that a NaN radius or width is refused.
  if (!(radius > 0.0 && width < kMaxWidthToRadius * radius)) return false;
  // A thin square plate has two equal moments and passes the tests above, so the rim has to
  // decide.
  return is_round_about(part, *axle);
}

}  // namespace kinemora::features
