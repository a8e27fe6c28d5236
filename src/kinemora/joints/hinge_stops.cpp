#include "kinemora/joints/hinge_stops.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

namespace {

using geometry::Points;
using geometry::Vec3;

constexpr double kPi = 3.14159265358979323846;
// Samples per surface: the parent's set the touch distance, the child's are
// the points that travel.
constexpr std::size_t kParentSamples = 6000;
constexpr std::size_t kChildSamples = 1500;
constexpr std::int64_t kSeed = 7;
// A child point this many touch distances from the parent at rest is free to
// meet it; nearer ones sit in the seat the hinge turns in.
constexpr double kSeatedTouches = 2.5;

double surface_area(const PartMesh& m) {
  double area = 0.0;
  for (Eigen::Index k = 0; k < m.faces.rows(); ++k) {
    const Eigen::Index a = m.faces(k, 0), b = m.faces(k, 1), c = m.faces(k, 2);
    if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= m.vertices.rows()) return 0.0;
    const Vec3 p = m.vertices.row(a).transpose(), q = m.vertices.row(b).transpose(), r = m.vertices.row(c).transpose();
    area += 0.5 * (q - p).cross(r - p).norm();
  }
  return std::isfinite(area) ? area : 0.0;
}

}  // namespace

std::optional<HingeStops> sweep_hinge_stops(const PartMesh& parent, const PartMesh& child, const Vec3& point,
                                            const Vec3& axis, double reach) {
  if (!(axis.norm() > 1e-12) || !point.allFinite() || !(reach > 0.0)) return std::nullopt;
  const double parent_area = surface_area(parent);
  if (!(parent_area > 0.0) || !(surface_area(child) > 0.0)) return std::nullopt;
  const Vec3 a = axis.normalized();
  reach = std::min(reach, kPi);
  const Points on_parent = geometry::sample_surface(geometry::MeshRef(parent.vertices, parent.faces), kParentSamples,
                                                    kSeed)
                               .points;
  const Points on_child =
      geometry::sample_surface(geometry::MeshRef(child.vertices, child.faces), kChildSamples, kSeed).points;
  const geometry::KdTree tree(on_parent);
  const double touch = std::sqrt(parent_area / static_cast<double>(kParentSamples));
  // The points free to meet the parent, as offsets from the hinge's point.
  std::vector<Vec3> free;
  for (Eigen::Index k = 0; k < on_child.rows(); ++k) {
    const Vec3 p = on_child.row(k).transpose();
    if (!tree.any_within(p, kSeatedTouches * touch)) free.push_back(p - point);
  }
  const std::size_t needed =
      std::max<std::size_t>(kStopHits, static_cast<std::size_t>(std::ceil(kStopShare * free.size())));
  HingeStops stops;
  if (free.size() < needed) return stops;  // nothing but the seat: no side is blocked
  const int steps = static_cast<int>(std::floor(reach / kStopStep + 1e-9));
  for (const double sign : {-1.0, 1.0}) {
    std::optional<double> stop;
    for (int k = 1; k <= steps && !stop; ++k) {
      const Eigen::Matrix3d turn = Eigen::AngleAxisd(sign * k * kStopStep, a).toRotationMatrix();
      std::size_t hits = 0;
      for (const Vec3& d : free)
        if (tree.any_within(point + turn * d, touch) && ++hits >= needed) break;
      if (hits >= needed) stop = (k - 1) * kStopStep;
    }
    (sign < 0.0 ? stops.negative : stops.positive) = stop;
  }
  return stops;
}

std::vector<std::string> put_hinges_against_stops(const std::vector<AssemblyPart>& parts,
                                                  std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::string> changed;
  for (JointPrediction& j : joints) {
    if (j.kind != JointKind::REVOLUTE || !j.axis || !j.limits || j.mimic || j.is_loop ||
        model::is_declared_source(j.source))
      continue;
    const std::string source = j.limits_source.value_or("");
    if (!source.starts_with("corpus:motion(") || source.find('+') != std::string::npos) continue;
    const auto [lo, hi] = *j.limits;
    if (!(lo < 0.0 && 0.0 < hi) || one_sided_travel(*j.limits)) continue;
    const AssemblyPart* parent = lookup.find(j.parent);
    const AssemblyPart* child = lookup.find(j.child);
    if (!parent || !child || parent == child) continue;
    // The axis is in the joint's frame: only an unturned frame reads it in the parts' directions.
    if (std::abs(j.origin_rpy[0]) > 1e-9 || std::abs(j.origin_rpy[1]) > 1e-9 || std::abs(j.origin_rpy[2]) > 1e-9)
      continue;
    const double travel = std::max(-lo, hi);
    const Vec3 point(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const auto stops = sweep_hinge_stops(parent->mesh, child->mesh, point, axis, travel);
    if (!stops) continue;
    // A part drawn against its stop one way turns only the other way: it
    // meets its parent within a few degrees of play, a small share of the
    // run it has the other way.
    const auto run = [&](const std::optional<double>& s) { return s.value_or(travel); };
    const auto against = [&](const std::optional<double>& s, const std::optional<double>& other) {
      return s && *s <= kRestPlay && *s <= kRestShare * run(other);
    };
    std::optional<std::pair<double, double>> range;
    if (against(stops->negative, stops->positive))
      range = std::pair{0.0, run(stops->positive)};
    else if (against(stops->positive, stops->negative))
      range = std::pair{-run(stops->negative), 0.0};
    if (!range) continue;
    j.limits = range;
    j.limits_source = source + kHingeStopSuffix;
    changed.push_back(j.child);
  }
  return changed;
}

}  // namespace kinemora::joints
