#include "kinemora/joints/hinge_stops.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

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

// How near a point must come to a part's surface to touch it: about the
// spacing of the part's surface samples.
double touch_of(double area) { return std::sqrt(area / static_cast<double>(kParentSamples)); }

Points samples_of(const PartMesh& m, std::size_t count) {
  return geometry::sample_surface(geometry::MeshRef(m.vertices, m.faces), count, kSeed).points;
}

// Whether the child touches, as drawn, a part outside its own chain: none of
// the parts above it in the tree, none it carries. A four-bar's coupler
// rides on a second bar so; it moves as the linkage lets it, and turned
// alone against its parent it meets that parent on the very side the
// linkage closes it to.
bool rides_on_another_part(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                           const JointPrediction& j, const PartMesh& child, double touch) {
  std::map<std::string, std::string> up;
  std::map<std::string, std::vector<std::string>> down;
  for (const auto& k : joints)
    if (!k.is_loop) {
      up.emplace(k.child, k.parent);
      down[k.parent].push_back(k.child);
    }
  std::set<std::string> chain{j.child};
  for (std::string at = j.child; up.count(at) && chain.insert(up.at(at)).second;) at = up.at(at);
  std::vector<std::string> queue{j.child};
  for (std::size_t q = 0; q < queue.size(); ++q)
    if (const auto it = down.find(queue[q]); it != down.end())
      for (const auto& c : it->second)
        if (chain.insert(c).second) queue.push_back(c);
  for (const auto& p : parts)
    if (!chain.count(p.mesh.name) && parts_touch(child, p.mesh, touch)) return true;
  return false;
}

}  // namespace

double touch_distance(const PartMesh& m) { return touch_of(surface_area(m)); }

bool parts_touch(const PartMesh& a, const PartMesh& b, double touch) {
  if (a.vertices.rows() == 0 || b.vertices.rows() == 0) return false;
  const Vec3 lo = a.vertices.colwise().minCoeff().transpose().array() - touch;
  const Vec3 hi = a.vertices.colwise().maxCoeff().transpose().array() + touch;
  const Vec3 plo = b.vertices.colwise().minCoeff().transpose();
  const Vec3 phi = b.vertices.colwise().maxCoeff().transpose();
  if ((plo.array() > hi.array()).any() || (phi.array() < lo.array()).any()) return false;
  if (!(surface_area(a) > 0.0) || !(surface_area(b) > 0.0)) return false;
  const geometry::KdTree near(samples_of(a, kChildSamples));
  const Points on = samples_of(b, kChildSamples);
  for (Eigen::Index k = 0; k < on.rows(); ++k)
    if (near.any_within(on.row(k).transpose(), touch)) return true;
  return false;
}

StopSweep::StopSweep(const PartMesh& parent, const PartMesh& child, const Vec3& point) : point_(point) {
  const double parent_area = surface_area(parent);
  if (!point.allFinite() || !(parent_area > 0.0) || !(surface_area(child) > 0.0)) return;
  const Points on_parent = samples_of(parent, kParentSamples);
  const Points on_child = samples_of(child, kChildSamples);
  tree_.emplace(on_parent);
  touch_ = touch_of(parent_area);
  for (Eigen::Index k = 0; k < on_child.rows(); ++k) {
    const Vec3 p = on_child.row(k).transpose();
    if (!tree_->any_within(p, kSeatedTouches * touch_)) free_.push_back(p - point);
  }
  needed_ = std::max<std::size_t>(kStopHits, static_cast<std::size_t>(std::ceil(kStopShare * free_.size())));
}

bool StopSweep::meets(const Eigen::Matrix3d& turn, const Vec3& shift) const {
  if (!tree_ || free_.size() < needed_) return false;
  std::size_t hits = 0;
  for (const Vec3& d : free_)
    if (tree_->any_within(point_ + shift + turn * d, touch_) && ++hits >= needed_) return true;
  return false;
}

namespace {

// The last free turn before the first of steps first..last (kStopStep each,
// the `sign` way about `a`) that meets the parent, or none.
std::optional<double> turn_until_met(const StopSweep& sweep, const Vec3& a, double sign, int first, int last) {
  for (int k = first; k <= last; ++k)
    if (sweep.meets(Eigen::AngleAxisd(sign * k * kStopStep, a).toRotationMatrix(), Vec3::Zero()))
      return (k - 1) * kStopStep;
  return std::nullopt;
}

int steps_in(double reach) { return static_cast<int>(std::floor(std::min(reach, kPi) / kStopStep + 1e-9)); }

std::optional<HingeStops> sweep_with(const StopSweep& sweep, const Vec3& axis, double reach) {
  if (!sweep.readable()) return std::nullopt;
  HingeStops stops;
  if (!sweep.has_free_points()) return stops;  // nothing but the seat: no side is blocked
  const Vec3 a = axis.normalized();
  stops.negative = turn_until_met(sweep, a, -1.0, 1, steps_in(reach));
  stops.positive = turn_until_met(sweep, a, 1.0, 1, steps_in(reach));
  return stops;
}

}  // namespace

std::optional<HingeStops> sweep_hinge_stops(const PartMesh& parent, const PartMesh& child, const Vec3& point,
                                            const Vec3& axis, double reach) {
  if (!(axis.norm() > 1e-12) || !point.allFinite() || !(reach > 0.0)) return std::nullopt;
  return sweep_with(StopSweep(parent, child, point), axis, reach);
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
    if (!(axis.norm() > 1e-12) || !point.allFinite()) continue;
    const StopSweep sweep(parent->mesh, child->mesh, point);
    const auto stops = sweep_with(sweep, axis, travel);
    if (!stops) continue;
    // A part drawn against its stop one way turns only the other way: it
    // meets its parent within a few degrees of play, a small share of the
    // run it has the other way.
    const auto run = [&](const std::optional<double>& s) { return s.value_or(travel); };
    const auto against = [&](const std::optional<double>& s, const std::optional<double>& other) {
      return s && *s <= kRestPlay && *s <= kRestShare * run(other);
    };
    // The free side runs to the stop the sweep meets there, past the
    // borrowed travel too (the prior knows a class of robot, the geometry
    // this part): swept on up to a half turn where it met none within the
    // travel, and the travel where it meets none at all.
    const auto reach = [&](const std::optional<double>& s, double sign) {
      if (s) return *s;
      if (!sweep.has_free_points()) return travel;
      return turn_until_met(sweep, axis.normalized(), sign, steps_in(travel) + 1, steps_in(kPi)).value_or(travel);
    };
    // A part that turns clear of its rest play before it meets its parent
    // one way, short of the borrowed bound there, and runs past the bound
    // the other way, shows its own travel each way: from the stop it meets
    // to the one it meets (or the bound) the other way. A stop met within
    // that play of the bound agrees with the bound, which stands.
    const auto short_of = [&](const std::optional<double>& s, double bound, const std::optional<double>& other) {
      return s && *s > kRestPlay && *s < bound - kRestPlay && !other;
    };
    std::optional<std::pair<double, double>> range;
    const char* suffix = kHingeStopSuffix;
    if (against(stops->negative, stops->positive))
      range = std::pair{0.0, reach(stops->positive, 1.0)};
    else if (against(stops->positive, stops->negative))
      range = std::pair{-reach(stops->negative, -1.0), 0.0};
    else if (short_of(stops->negative, -lo, stops->positive)) {
      range = std::pair{-*stops->negative, reach(stops->positive, 1.0)};
      suffix = kHingeReachSuffix;
    } else if (short_of(stops->positive, hi, stops->negative)) {
      range = std::pair{-reach(stops->negative, -1.0), *stops->positive};
      suffix = kHingeReachSuffix;
    }
    if (!range || rides_on_another_part(parts, joints, j, child->mesh, sweep.touch())) continue;
    j.limits = range;
    j.limits_source = source + suffix;
    changed.push_back(j.child);
  }
  return changed;
}

}  // namespace kinemora::joints
