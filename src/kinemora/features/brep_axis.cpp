/*
 * Estimates an axis from cylindrical faces and aligns a direction with the shape of a part.
 * average_axis turns the cylinders to the seed's side, drops those that point elsewhere, and fits
 * one direction and one origin weighted by area; snap_to_principal then offers a separate step
 * that replaces a direction by a nearby principal axis of the mesh. A direction and its opposite
 * describe the same line, so signs are settled against a reference direction throughout.
 * Degenerate input mostly leads to a fallback value rather than an error.
 */
#include "kinemora/features/brep_axis.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::features {

namespace {

AxisVec to_vec(const Triple& t) { return AxisVec(t[0], t[1], t[2]); }

double deg_to_rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Element-wise closeness: |x - y| <= 1e-8 + 1e-5 * |y| for each component.
bool all_close(const AxisVec& x, const AxisVec& y) {
  for (int k = 0; k < 3; ++k)
    if (!(std::abs(x[k] - y[k]) <= 1e-8 + 1e-5 * std::abs(y[k]))) return false;
  return true;
}

}  // namespace

// A vector of length 1e-12 or less, or with a NaN length, comes back unchanged instead of being
// divided, so callers cannot count on length 1.
AxisVec unit(const AxisVec& v) {
  const double n = v.norm();
  return n > 1e-12 ? AxisVec(v / n) : v;
}

// The three lists run in parallel: index i is the same cylinder in each. With seed (0, 0, 1) a
// direction (0, 0, -1) is stored as (0, 0, 1). The area floor lets a cylinder of zero area still
// carry a tiny weight.
AlignedFamily aligned_dirs(const std::vector<CylinderFeature>& cylinders, const AxisVec& seed_axis) {
  AlignedFamily family;
  for (const auto& c : cylinders) {
    AxisVec d = unit(to_vec(c.axis_dir));
    if (d.dot(seed_axis) < 0.0) d = -d;
    family.dirs.push_back(d);
    family.areas.push_back(std::max(c.area, 1e-12));
    family.origins.push_back(to_vec(c.axis_origin));
  }
  return family;
}

// Finds the direction with the largest area-weighted sum of squared projections, the main
// eigenvector of the scatter matrix. Areas 3 along x and 1 along y give diag(3, 1, 0), hence x.
// Opposite directions add up instead of cancelling, as d enters twice in each product.
AxisVec tls_axis(const std::vector<AxisVec>& dirs, const std::vector<double>& areas, const AxisVec& seed_axis) {
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (std::size_t i = 0; i < dirs.size() && i < areas.size(); ++i) scatter += areas[i] * dirs[i] * dirs[i].transpose();
  // Zero or non-finite directions carry no direction: any eigenvector of
  // such a matrix would be an invented axis.
  if (!scatter.allFinite() || !(scatter.trace() > 0.0)) return seed_axis;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
  if (solver.info() != Eigen::Success) return seed_axis;
  // Eigenvalues come in increasing order, so column 2 belongs to the largest. The sign of an
  // eigenvector is arbitrary, hence the flip towards the seed that follows.
  AxisVec axis = unit(solver.eigenvectors().col(2));
  if (axis.dot(seed_axis) < 0.0) axis = -axis;
  return axis;
}

std::pair<AxisVec, AxisVec> average_axis(const std::vector<CylinderFeature>& cylinders, const CylinderFeature& seed) {
  const AxisVec seed_axis = unit(to_vec(seed.axis_dir));
  const AlignedFamily family = aligned_dirs(cylinders, seed_axis);
  if (family.dirs.empty()) return {seed_axis, to_vec(seed.axis_origin)};

  // The cosine falls as the angle grows, so a dot product at or above this value means within
  // kAxisOutlierDeg of the seed.
  const double cos_tol = std::cos(deg_to_rad(kAxisOutlierDeg));
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < family.dirs.size(); ++i)
    if (std::abs(family.dirs[i].dot(seed_axis)) >= cos_tol) keep.push_back(i);
  if (keep.empty()) {
    // Only a zero-length or non-finite seed direction gets here.
    for (std::size_t i = 0; i < family.dirs.size(); ++i)
      if (all_close(family.dirs[i], seed_axis)) keep.push_back(i);
  }
  // Last resort: with no direction matching the seed, all cylinders count, so the sums below never
  // run over an empty selection.
  if (keep.empty())
    for (std::size_t i = 0; i < family.dirs.size(); ++i) keep.push_back(i);

  std::vector<AxisVec> kept_dirs;
  std::vector<double> kept_areas;
  AxisVec origin_sum = AxisVec::Zero();
  double weight_sum = 0.0;
  for (const std::size_t i : keep) {
    kept_dirs.push_back(family.dirs[i]);
    kept_areas.push_back(family.areas[i]);
    origin_sum += family.areas[i] * family.origins[i];
    weight_sum += family.areas[i];
  }
  // Written as a negated comparison so that a NaN sum also returns the seed's own axis and origin.
  if (!(weight_sum > 0.0)) return {seed_axis, to_vec(seed.axis_origin)};
  // The origin is the area-weighted mean: areas 3 and 1 with origins at x = 0 and x = 4 give x =
  // 1.
  return {tls_axis(kept_dirs, kept_areas, seed_axis), origin_sum / weight_sum};
}

// Centring comes first, so the right singular vectors describe the spread about the mean and not
// the distance from the coordinate origin. The axis of widest spread is first; fewer than three
// vertices or non-finite data give an empty list.
std::vector<AxisVec> vertex_pca_axes(const Vertices& vertices) {
  if (vertices.rows() < 3) return {};
  const Eigen::MatrixXd centred = vertices.rowwise() - vertices.colwise().mean();
  if (!centred.allFinite()) return {};
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) return {};
  std::vector<AxisVec> axes;
  // Singular values come in non-increasing order.
  for (int k = 0; k < svd.matrixV().cols(); ++k) axes.push_back(unit(svd.matrixV().col(k)));
  return axes;
}

std::vector<AxisVec> principal_axes(const PartMesh& part_mesh) {
  try {
    // The part's own arrays (validated, not copied), or its hull when open.
    const geometry::MeshRef part = geometry::view_of(part_mesh);
    std::optional<geometry::TriMesh> hull;
    // Volume-based mass properties need a closed surface, so the convex hull stands in for an open
    // mesh.
    if (!geometry::is_watertight(part)) hull = geometry::convex_hull_or_throw(part.vertices);
    const auto props = geometry::mass_properties(hull ? geometry::MeshRef(*hull) : part);
    const auto pa = geometry::principal_axes(props.inertia);  // ascending moments
    std::vector<AxisVec> axes;
    for (int k = 0; k < 3; ++k) {
      const AxisVec v = pa.axes.col(k);
      if (v.allFinite() && v.norm() > 1e-9) axes.push_back(unit(v));
    }
    // Either all three inertia axes are used or none: a partial set falls through to the vertex
    // spread, as an exception does.
    if (axes.size() == 3) return axes;
  } catch (const std::exception&) {
    // The inertia road failed: fall back to the vertex spread.
  }
  return vertex_pca_axes(part_mesh.vertices);
}

// The axis should have unit length, because its dot product with a candidate is read as a cosine.
// The candidate nearest in angle wins, whichever way it points, and is turned to the axis's side
// so a snap never reverses the direction.
AxisVec snap_to_principal(const AxisVec& axis, const PartMesh& part_mesh) {
  std::optional<AxisVec> best;
  double best_dot = -1.0;
  for (const AxisVec& cand : principal_axes(part_mesh)) {
    const double signed_dot = axis.dot(cand);
    const double dot = std::abs(signed_dot);
    // The strict comparison keeps the first of equal candidates and passes over a NaN dot product;
    // if none is taken, the axis is returned as given.
    if (dot > best_dot) {
      best_dot = dot;
      best = signed_dot >= 0.0 ? cand : AxisVec(-cand);
    }
  }
  if (!best) return axis;
  // Rounding can push the dot product of two unit vectors just above 1, where acos gives NaN; the
  // clamp prevents that. A dot of 0.9998 is an angle of about 1.15 degrees.
  const double angle = std::acos(std::clamp(best_dot, -1.0, 1.0)) * 180.0 / std::numbers::pi;
  return angle <= kPrincipalSnapDeg ? *best : axis;
}

}  // namespace kinemora::features
