/*
 * Tells a wheel-like disc from other meshes by mass first and silhouette second. The principal
 * moments give the axis and the centre of mass; vertices and sampled surface points are then
 * measured about that line, keeping the farthest radius in each angular sector. Width and outline
 * are judged last, since both need the largest of those radii. A failed test ends in nullopt, and
 * the moment tests come before the sampling, so unsuitable shapes are dropped early.
 */
#include "kinemora/joints/treaded_disc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"

namespace kinemora::joints {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Whether the sectors' farthest points lie on the outline circle but for
// grooves no wider than kTreadMaxGrooveSectors: the tops of a tyre's lugs,
// with grooves as wide as the lugs between them. A polygon's corners reach
// the circle only at each corner, leaving its sides' wide arcs inside it.
bool lug_tops_round(const std::vector<double>& sector, double outline) {
  const std::size_t n = sector.size();
  const auto top = [&](std::size_t s) { return sector[s % n] >= (1.0 - kTreadOutlineTol) * outline; };
  std::size_t start = 0;
  while (start < n && !top(start)) ++start;
  if (start == n) return false;
  std::size_t run = 0;
  // Starts at a top and goes once round to it, so a groove across the last and first sectors is
  // one run: with 72 sectors, short ones at 70, 71, 0, 1 and 2 make a run of five and fail.
  for (std::size_t k = 1; k <= n; ++k) {
    if (top(start + k)) {
      run = 0;
    } else if (++run > kTreadMaxGrooveSectors) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::optional<TreadedDisc> treaded_disc(geometry::MeshRef mesh) {
  if (mesh.empty() || mesh.vertices.rows() < 8) return std::nullopt;
  geometry::MeshMassProperties props;
  try {
    props = geometry::mass_properties(mesh);
  } catch (const geometry::InvalidMeshError&) {
    return std::nullopt;
  }
  if (!(props.volume > 0.0) || !props.inertia.allFinite()) return std::nullopt;
  const geometry::PrincipalAxes pa = geometry::principal_axes(props.inertia);
  const double m0 = pa.moments(0), m1 = pa.moments(1), m2 = pa.moments(2);
  if (!(m2 > 0.0)) return std::nullopt;
  // Moments 0.50, 0.51 and 1.00 pass with ratios 0.01 and 0.49; a rod's 0.1, 1.0 and 1.0 fail the
  // first test.
  if (!((m1 - m0) / m2 <= kTreadMomentTol) || !((m2 - m1) / m2 >= kTreadDiscGap)) return std::nullopt;
  geometry::Vec3 axis = pa.axes.col(2).normalized();
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i)
    if (std::abs(axis(i)) > std::abs(axis(k))) k = i;
  if (axis(k) < 0.0) axis = -axis;
  const geometry::Vec3& c = props.center_mass;

  const geometry::Vec3 e1 = axis.unitOrthogonal(), e2 = axis.cross(e1);
  // The -1 marks a sector no point has reached, which the test for a positive smallest radius
  // rejects later.
  std::vector<double> sector(kTreadSectors, -1.0);
  double lo_along = std::numeric_limits<double>::infinity(), hi_along = -lo_along;
  const auto add = [&](const geometry::Vec3& p) {
    const geometry::Vec3 d = p - c;
    lo_along = std::min(lo_along, d.dot(axis));
    hi_along = std::max(hi_along, d.dot(axis));
    const double u = d.dot(e1), v = d.dot(e2);
    const double rho = std::hypot(u, v);
    // A point on the axis has no angle, but it has already counted towards the width.
    if (!(rho > 0.0)) return;
    double angle = std::atan2(v, u);
    if (angle < 0.0) angle += 2.0 * kPi;
    auto s = static_cast<std::size_t>(angle / (2.0 * kPi) * static_cast<double>(kTreadSectors));
    // An angle a hair below zero can round to a full turn, which would index one past the end.
    s = std::min(s, kTreadSectors - 1);
    sector[s] = std::max(sector[s], rho);
  };
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) add(mesh.vertices.row(r).transpose());
  const geometry::Points drawn = geometry::sample_surface(mesh, kTreadSamples).points;
  for (Eigen::Index r = 0; r < drawn.rows(); ++r) add(drawn.row(r).transpose());
  const auto [lo, hi] = std::minmax_element(sector.begin(), sector.end());
  if (!(*lo > 0.0) || !(*hi > 0.0)) return std::nullopt;
  if (!(hi_along - lo_along <= kTreadMaxWidthRatio * *hi)) return std::nullopt;
  const double spread = (*hi - *lo) / *hi;
  if (!(spread <= kTreadOutlineTol) && !(spread <= kTreadMaxDepth && lug_tops_round(sector, *hi)))
    return std::nullopt;
  return TreadedDisc{axis, c, *hi, spread};
}

}  // namespace kinemora::joints
