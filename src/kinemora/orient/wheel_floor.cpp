/*
 * Reduces each wheel to a radius and a contact height along a candidate up, and uses the spread of
 * those heights to choose between a measured up and its canonical axis. Radii do not depend on the
 * up, so the same wheels can be scored under both directions.
 */
#include "kinemora/orient/wheel_floor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "kinemora/orient/snap.hpp"

namespace kinemora::orient {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Vec3 centroid(const AssemblyPart& p) { return p.mesh.vertices.colwise().mean().transpose(); }

}  // namespace

std::map<std::string, double> wheel_radii(const std::vector<AssemblyPart>& parts,
                                          const std::vector<JointPrediction>& joints, const NameSet& wheel_names) {
  std::unordered_map<std::string, Vec3> axes;
  // A joint without an axis leaves an earlier joint's entry for the same child in place.
  for (const auto& j : joints)
    if (j.axis) axes[j.child] = Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
  std::map<std::string, double> radii;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (!wheel_names.count(p.mesh.name) || v.rows() == 0) continue;
    Eigen::MatrixXd d = v.rowwise() - v.colwise().mean();
    const auto it = axes.find(p.mesh.name);
    if (it != axes.end()) {
      const double n = it->second.norm();
      if (n > 1e-9) {
        const Vec3 a = it->second / n;
        const Eigen::VectorXd along = d * a;
        // Removes the axial part of each offset, so a wheel's width does not inflate its radius.
        // About the axis (0, 0, 1), an offset of (3, 4, 12) becomes (3, 4, 0) and counts as 5, not
        // 13.
        d -= along * a.transpose();
      }
    }
    radii[p.mesh.name] = d.rowwise().norm().maxCoeff();
  }
  return radii;
}

double wheel_contact_spread(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                            const NameSet& wheel_names, const Vec3& up) {
  const double n = up.norm();
  // Written as a negation so that a NaN length also gives infinity.
  if (!(n >= 1e-9)) return kInf;
  const Vec3 u = up / n;
  const auto radii = wheel_radii(parts, joints, wheel_names);
  std::vector<double> hs;
  for (const auto& p : parts) {
    if (!wheel_names.count(p.mesh.name) || p.mesh.vertices.rows() == 0) continue;
    const auto it = radii.find(p.mesh.name);
    const double r = it == radii.end() ? 0.0 : it->second;
    // Centroids at heights 0.5 and 0.3 with radii 0.5 and 0.3 both give 0: unequal wheels on one
    // floor show no spread.
    hs.push_back(centroid(p).dot(u) - r);
  }
  if (hs.size() < 2) return kInf;
  const auto [lo, hi] = std::minmax_element(hs.begin(), hs.end());
  return *hi - *lo;
}

Vec3 prefer_canonical_up(const Vec3& up, const std::vector<AssemblyPart>& parts,
                         const std::vector<JointPrediction>& joints, const NameSet& wheel_names) {
  const Vec3 canon = snap_to_canonical(up, kCanonicalUpSnapDeg);
  bool same = true;
  for (int k = 0; k < 3; ++k)
    if (!(std::abs(canon[k] - up[k]) <= 1e-08 + 1e-05 * std::abs(up[k]))) same = false;
  if (same) return up;
  const double can_spread = wheel_contact_spread(parts, joints, wheel_names, canon);
  const auto radii = wheel_radii(parts, joints, wheel_names);
  double biggest = 0.0;
  for (const auto& [name, r] : radii) biggest = std::max(biggest, 2.0 * r);
  // With a largest radius of 0.4 the diameter is 0.8, so a canonical spread up to 0.2 is accepted
  // without scoring `up`.
  if (biggest > 0.0 && can_spread <= kUprightSpreadFraction * biggest) return canon;
  // A tie goes to the canonical axis. That covers fewer than two scorable wheels, where both
  // spreads are infinite and the comparison still holds.
  if (can_spread <= wheel_contact_spread(parts, joints, wheel_names, up)) return canon;
  return up;
}

}  // namespace kinemora::orient
