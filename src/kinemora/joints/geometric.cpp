#include "kinemora/joints/geometric.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/names/linear_name.hpp"

namespace kinemora::joints {

namespace {

using geometry::Mat3;
using geometry::Points;
using geometry::TriMesh;
using geometry::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

Triple to_triple(const Vec3& v) { return {v.x(), v.y(), v.z()}; }

// Largest-magnitude component positive (the first on a tie), so a direction
// does not flip with the solver's sign choice.
Vec3 canonical_sign(const Vec3& v) {
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i)
    if (std::abs(v(i)) > std::abs(v(k))) k = i;
  return v(k) < 0.0 ? Vec3(-v) : v;
}

JointPrediction fixed_prediction(std::string_view parent_name, std::string_view child_name,
                                 const Triple& origin, std::string_view source) {
  JointPrediction p;
  p.parent = std::string(parent_name);
  p.child = std::string(child_name);
  p.kind = JointKind::FIXED;
  p.origin_xyz = origin;
  p.confidence = 0.5;
  p.source = std::string(source);
  return p;
}

std::optional<geometry::MeshMassProperties> solid_properties(const TriMesh& mesh) {
  if (mesh.empty()) return std::nullopt;
  try {
    return geometry::mass_properties(mesh);
  } catch (const geometry::InvalidMeshError&) {
    return std::nullopt;  // bounds no volume: no centre of mass, no tensor
  }
}

}  // namespace

std::optional<Vec3> normalize_direction(const Vec3& v) {
  const double length = v.norm();
  if (!std::isfinite(length) || length < 1e-9) return std::nullopt;
  return Vec3(v / length);
}

double bounding_radius(const TriMesh& mesh) {
  if (mesh.empty()) return 1.0;
  const double r = geometry::extents(mesh).norm() / 2.0;
  return r == 0.0 ? 1.0 : r;
}

Points surface_sample(const TriMesh& mesh, std::size_t n) {
  try {
    return geometry::sample_surface(mesh, n).points;
  } catch (const geometry::InvalidMeshError&) {
    return mesh.vertices;  // nothing to sample: the vertices stand in
  }
}

geometry::KdTree surface_tree(const TriMesh& mesh, std::size_t n) { return geometry::KdTree(surface_sample(mesh, n)); }

bool is_shaft_like(const TriMesh& mesh, const Vec3& axis_in, std::optional<double> assembly_diag) {
  if (!assembly_diag || !(*assembly_diag > 0.0)) return false;
  const auto axis = normalize_direction(axis_in);
  if (!axis) return false;
  const auto& v = mesh.vertices;
  if (v.rows() < 4) return false;
  const Vec3 c = v.colwise().mean().transpose();
  double lo = kInf, hi = -kInf, radial_max = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Vec3 rel = v.row(i).transpose() - c;
    const double along = rel.dot(*axis);
    lo = std::min(lo, along);
    hi = std::max(hi, along);
    radial_max = std::max(radial_max, (rel - along * *axis).norm());
  }
  const double diameter = 2.0 * radial_max;
  if (diameter <= 1e-9) return false;
  const bool elongated = (hi - lo) / diameter > kShaftAspectTol;
  const bool small = diameter < kShaftMaxDiameterFraction * *assembly_diag;
  return elongated && small;
}

std::optional<WholePartAxis> whole_part_axis_of_inertia(const Mat3& inertia) {
  if (!inertia.allFinite()) return std::nullopt;
  const geometry::PrincipalAxes pa = geometry::principal_axes(inertia);
  double scale = pa.moments.cwiseAbs().maxCoeff();
  if (scale == 0.0) scale = 1.0;
  const Vec3 e = pa.moments / scale;
  // Candidate i is the axis of moment i, the other two being compared.
  const std::array<std::pair<int, double>, 3> gaps{{
      {2, std::abs(e(0) - e(1))},
      {0, std::abs(e(1) - e(2))},
      {1, std::abs(e(0) - e(2))},
  }};
  auto best = gaps[0];
  for (const auto& g : gaps)
    if (g.second < best.second) best = g;
  if (!(best.second <= kMomentEqualTol)) return std::nullopt;
  const auto axis = normalize_direction(pa.axes.col(best.first));
  if (!axis) return std::nullopt;
  return WholePartAxis{canonical_sign(*axis), 1.0 - best.second / kMomentEqualTol};
}

std::optional<WholePartAxis> whole_part_axis(const TriMesh& mesh) {
  const auto props = solid_properties(mesh);
  if (!props) return std::nullopt;
  return whole_part_axis_of_inertia(props->inertia);
}

double symmetry_residual(const geometry::KdTree& tree, const Vec3& axis, const Vec3& center, const Points& points,
                         double radius) {
  if (!(radius > 0.0) || points.rows() == 0) return kInf;
  const auto unit = normalize_direction(axis);
  if (!unit) return kInf;
  double worst = 0.0;
  for (double deg : kSymmetryAnglesDeg) {
    const Mat3 r = Eigen::AngleAxisd(deg * kPi / 180.0, *unit).toRotationMatrix();
    // p' = center + R (p - center), row-wise.
    Points rotated = (points.rowwise() - center.transpose()) * r.transpose();
    rotated.rowwise() += center.transpose();
    const auto hits = tree.nearest(rotated);
    const double sum = std::accumulate(hits.distance.begin(), hits.distance.end(), 0.0);
    const double mean = sum / static_cast<double>(hits.distance.size()) / radius;
    if (!std::isfinite(mean)) return kInf;  // never let a NaN pass as "symmetric"
    worst = std::max(worst, mean);
  }
  return worst;
}

std::optional<LocalAxis> local_axis(const TriMesh& mesh, const Vec3& interface, const geometry::KdTree& tree) {
  const Points sample = surface_sample(mesh, kSymmetrySamples);
  const Eigen::Index m = sample.rows();
  if (m < 16 || !interface.allFinite()) return std::nullopt;

  std::vector<double> d(static_cast<std::size_t>(m));
  for (Eigen::Index i = 0; i < m; ++i) d[static_cast<std::size_t>(i)] = (sample.row(i).transpose() - interface).norm();
  const auto k = static_cast<Eigen::Index>(
      std::max<double>(12.0, std::floor(static_cast<double>(m) * kNeighborhoodFraction)));
  std::vector<Eigen::Index> order(static_cast<std::size_t>(m));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  // Equal distances keep sample order.
  std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
    return d[static_cast<std::size_t>(a)] < d[static_cast<std::size_t>(b)];
  });
  Points nbr(k, 3);
  for (Eigen::Index i = 0; i < k; ++i) nbr.row(i) = sample.row(order[static_cast<std::size_t>(i)]);
  const Vec3 center = nbr.colwise().mean().transpose();
  const Eigen::MatrixXd centered = nbr.rowwise() - center.transpose();

  Eigen::JacobiSVD<Eigen::MatrixXd> svd(centered, Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) return std::nullopt;
  const Eigen::MatrixXd& dirs = svd.matrixV();  // columns by decreasing singular value

  std::optional<LocalAxis> best;
  double best_radius = 0.0;
  for (Eigen::Index j = 0; j < dirs.cols(); ++j) {
    const auto unit = normalize_direction(dirs.col(j));
    if (!unit) continue;
    const Vec3 axis = canonical_sign(*unit);
    Eigen::VectorXd radii(k);
    for (Eigen::Index i = 0; i < k; ++i) {
      const Vec3 c = centered.row(i).transpose();
      radii(i) = (c - c.dot(axis) * axis).norm();
    }
    const double mean_r = radii.mean();
    if (!(mean_r > 1e-9)) continue;
    const double var = (radii.array() - mean_r).square().mean();
    const double cv = std::sqrt(var) / mean_r;
    if (std::isnan(cv)) continue;
    if (!best || cv < best->cv) {
      best = LocalAxis{axis, center, cv};
      best_radius = centered.rowwise().norm().maxCoeff();
    }
  }
  if (!best) return std::nullopt;
  if (best->cv > kLocalCvTol) return best;  // untested: the classifier rejects it
  const double sym = symmetry_residual(tree, best->axis, best->center, nbr, best_radius);
  if (!(sym <= kLocalSymTol)) return std::nullopt;
  return best;
}

JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name, const Vec3& axis,
                                    const Vec3& center, const Vec3& interface, double confidence,
                                    std::string_view source) {
  const Vec3 hinge = center + (interface - center).dot(axis) * axis;
  JointPrediction p;
  p.parent = std::string(parent_name);
  p.child = std::string(child_name);
  p.kind = JointKind::REVOLUTE;
  p.axis = to_triple(axis);
  p.origin_xyz = to_triple(hinge);
  p.limits = std::make_pair(-kRevoluteLimit, kRevoluteLimit);
  p.confidence = std::clamp(confidence, 0.5, 0.95);
  p.source = std::string(source);
  return p;
}

JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name, const TriMesh& child_mesh,
                               const Triple& interface_xyz, std::optional<double> assembly_diag) {
  try {
    if (names::name_is_linear(child_name))
      return fixed_prediction(parent_name, child_name, interface_xyz, kSourceFixedLinearBody);
  } catch (const std::exception&) {
    // A failing name test leaves the decision to the geometry.
  }

  const Vec3 interface(interface_xyz[0], interface_xyz[1], interface_xyz[2]);
  const auto props = solid_properties(child_mesh);
  const Points full_sample = surface_sample(child_mesh, kSymmetrySamples);
  const double full_radius = bounding_radius(child_mesh);
  const geometry::KdTree tree = surface_tree(child_mesh);

  if (props) {
    if (const auto whole = whole_part_axis_of_inertia(props->inertia)) {
      const double residual = symmetry_residual(tree, whole->axis, props->center_mass, full_sample, full_radius);
      if (residual <= kWholeResidualTol && !is_shaft_like(child_mesh, whole->axis, assembly_diag)) {
        return revolute_prediction(parent_name, child_name, whole->axis, props->center_mass, interface,
                                   0.6 + 0.35 * whole->moment_score, kSourceWholeSymmetry);
      }
    }
  }

  if (const auto local = local_axis(child_mesh, interface, tree)) {
    if (local->cv <= kLocalCvTol) {
      return revolute_prediction(parent_name, child_name, local->axis, local->center, interface,
                                 0.55 + 0.35 * (1.0 - local->cv / kLocalCvTol), kSourceLocalCircularity);
    }
  }

  return fixed_prediction(parent_name, child_name, to_triple(interface), kSourceFixedDefault);
}

}  // namespace kinemora::joints
