#include "kinemora/joints/shell_rims.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/turned_joints.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rim {
  Vec3 centre;
  Vec3 normal;
  double radius = 0.0;     // the median distance from the centre, in the plane
  double aspect = 0.0;     // the fitted ellipse's minor half axis over its major
  double misfit = 0.0;     // the loop's greatest distance off that ellipse, over its distance
};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The patch as a rim (header), or none.
std::optional<Rim> rim_of(const InterfacePatch& patch) {
  const auto n = patch.points.rows();
  if (n < 3 * kRimSectors) return std::nullopt;
  Vec3 mean = Vec3::Zero();
  for (Eigen::Index i = 0; i < n; ++i) mean += patch.points.row(i).transpose();
  mean /= static_cast<double>(n);
  geometry::Mat3 cov = geometry::Mat3::Zero();
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vec3 d = patch.points.row(i).transpose() - mean;
    cov += d * d.transpose();
  }
  const Eigen::SelfAdjointEigenSolver<geometry::Mat3> eig(cov / static_cast<double>(n));
  if (eig.info() != Eigen::Success) return std::nullopt;
  const Vec3 values = eig.eigenvalues();  // ascending
  if (!(values(1) > 0.0) || !(std::sqrt(std::max(values(0), 0.0)) <= kRimFlatness * std::sqrt(values(2))))
    return std::nullopt;
  const Vec3 normal = eig.eigenvectors().col(0).normalized();
  const Vec3 u = eig.eigenvectors().col(2).normalized();
  const Vec3 w = normal.cross(u);
  // The centre: the middle of the points' extent in the plane, which an
  // uneven sampling of the loop moves less than their mean.
  double lo_u = 1e300, hi_u = -1e300, lo_w = 1e300, hi_w = -1e300;
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vec3 d = patch.points.row(i).transpose() - mean;
    lo_u = std::min(lo_u, d.dot(u)), hi_u = std::max(hi_u, d.dot(u));
    lo_w = std::min(lo_w, d.dot(w)), hi_w = std::max(hi_w, d.dot(w));
  }
  const Vec3 centre = mean + 0.5 * (lo_u + hi_u) * u + 0.5 * (lo_w + hi_w) * w;
  // Each point's distance from the centre, and an empty middle: a patch
  // filled to its middle, as most are, is refused before the points'
  // directions are read.
  std::vector<double> all(static_cast<std::size_t>(n)), xs(all.size()), ys(all.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vec3 d = patch.points.row(i).transpose() - centre;
    const auto k = static_cast<std::size_t>(i);
    xs[k] = d.dot(u), ys[k] = d.dot(w), all[k] = std::hypot(xs[k], ys[k]);
  }
  const double radius = median(all);
  if (!(radius > 0.0)) return std::nullopt;
  const auto inner = std::count_if(all.begin(), all.end(), [&](double r) { return r < kRimInnerRadius * radius; });
  if (static_cast<double>(inner) > kRimInnerShare * static_cast<double>(n)) return std::nullopt;
  // Each point's direction in the plane.
  std::vector<double> cosines(all.size()), sines(all.size());
  std::vector<int> sector_of(all.size());
  std::vector<int> filled(kRimSectors, 0);
  for (std::size_t k = 0; k < all.size(); ++k) {
    const double x = xs[k], y = ys[k], r = all[k];
    cosines[k] = r > 0.0 ? x / r : 1.0, sines[k] = r > 0.0 ? y / r : 0.0;
    sector_of[k] = std::clamp(static_cast<int>(std::floor((std::atan2(y, x) + kPi) / (2.0 * kPi) * kRimSectors)), 0,
                              kRimSectors - 1);
    ++filled[static_cast<std::size_t>(sector_of[k])];
  }
  // A closed loop: no two neighbouring sectors empty, and only a few empty
  // at all. Two oval covers turned on each other part a little where one's
  // long side passes the other's short one, so the band next to the other
  // shell misses a short arc or two of the rim; an open arc or a C leaves a
  // run of sectors empty.
  {
    int empty = 0;
    for (int k = 0; k < kRimSectors; ++k) {
      if (filled[static_cast<std::size_t>(k)] != 0) continue;
      ++empty;
      if (filled[static_cast<std::size_t>((k + 1) % kRimSectors)] == 0) return std::nullopt;
    }
    if (empty > kRimEmptySectors) return std::nullopt;
  }
  // An ellipse about the centre fitted to every point on the loop (the few
  // in the middle left out):
  // 1 / r^2 = A cos^2 + B cos sin + C sin^2 is linear in (A, B, C).
  std::vector<std::size_t> on_loop;
  for (std::size_t k = 0; k < all.size(); ++k)
    if (!(all[k] < kRimInnerRadius * radius)) on_loop.push_back(k);
  Eigen::MatrixXd rows(static_cast<Eigen::Index>(on_loop.size()), 3);
  Eigen::VectorXd rhs(rows.rows());
  for (std::size_t q = 0; q < on_loop.size(); ++q) {
    const std::size_t k = on_loop[q];
    const auto i = static_cast<Eigen::Index>(q);
    rows(i, 0) = cosines[k] * cosines[k], rows(i, 1) = cosines[k] * sines[k], rows(i, 2) = sines[k] * sines[k];
    rhs(i) = 1.0 / (all[k] * all[k]);
  }
  const Eigen::Vector3d conic = rows.colPivHouseholderQr().solve(rhs);
  // The fitted ellipse's half axes from its matrix's eigenvalues.
  Eigen::Matrix2d m;
  m << conic(0), 0.5 * conic(1), 0.5 * conic(1), conic(2);
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> axes(m);
  if (axes.info() != Eigen::Success || !(axes.eigenvalues()(0) > 0.0)) return std::nullopt;
  const double aspect = std::sqrt(axes.eigenvalues()(0) / axes.eigenvalues()(1));  // minor over major
  // How far the loop strays off the ellipse: the worst sector's median
  // signed share (of the ellipse's distance there), so that a wall's two
  // faces either side of the loop, or a stray point or two, move no sector.
  std::vector<std::vector<double>> off(kRimSectors);
  for (std::size_t q = 0; q < on_loop.size(); ++q) {
    const std::size_t k = on_loop[q];
    const double fitted = 1.0 / std::sqrt(std::max(rows.row(static_cast<Eigen::Index>(q)).dot(conic), 1e-300));
    off[static_cast<std::size_t>(sector_of[k])].push_back((all[k] - fitted) / fitted);
  }
  double worst = 0.0;
  for (const auto& o : off) worst = std::max(worst, std::abs(median(o)));
  if (!(aspect >= kRimAspect) || !(worst <= kRimEllipseFit)) return std::nullopt;
  return Rim{centre, normal, radius, aspect, worst};
}

}  // namespace

std::size_t turn_shell_rims(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
    // Most pairs meet on no rim: each patch is read as a rim before the
    // other side's band it needs is looked for.
    std::optional<Rim> child_rim, parent_rim;
    if (!interface_patch_where(c, p, kRimPatchScale, [&](const InterfacePatch& patch) {
          child_rim = rim_of(patch);
          return child_rim.has_value();
        }))
      return std::nullopt;
    if (!interface_patch_where(p, c, kRimPatchScale, [&](const InterfacePatch& patch) {
          parent_rim = rim_of(patch);
          return parent_rim.has_value();
        }))
      return std::nullopt;
    if (std::abs(child_rim->normal.dot(parent_rim->normal)) < std::cos(kRimAngleDeg * kPi / 180.0)) return std::nullopt;
    // One loop about one line: the parent's centre off the child's line,
    // measured across it. How far apart the two loops stand along the line
    // says nothing of it (each patch's middle sits where its band reaches,
    // and a waist drawn apart along its line, as an exploded view draws it,
    // holds its two rims a gap apart).
    const Vec3 off = parent_rim->centre - child_rim->centre;
    if ((off - off.dot(child_rim->normal) * child_rim->normal).norm() >
        kRimCentreShare * std::min(child_rim->radius, parent_rim->radius))
      return std::nullopt;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge = revolute_prediction(j.parent, j.child, child_rim->normal, child_rim->centre, origin,
                                                kRimConfidence, kSourceShellRims);
    if (neighbour_turns_on_line(joints, j, hinge)) return std::nullopt;
    char why[320];
    std::snprintf(why, sizeof why,
                  "turns where two shells meet rim to rim: each touches the other only along one closed loop in one "
                  "plane about an empty middle, %.0f mm across, an ellipse of aspect %.2f within %.1f%% (%.2f "
                  "within %.1f%% on the part before it), the two loops one",
                  2000.0 * child_rim->radius, child_rim->aspect, 100.0 * child_rim->misfit, parent_rim->aspect,
                  100.0 * parent_rim->misfit);
    hinge.evidence = why;
    return hinge;
  });
}

}  // namespace kinemora::joints
