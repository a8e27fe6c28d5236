#include "kinemora/joints/cross_axis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/shape_vertices.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Line = AxisLine;

// A loop's closing pivot is no joint of the chain.
std::optional<Line> line_of(const JointPrediction& j) {
  if (j.is_loop) return std::nullopt;
  return turning_line(j);
}

struct Ring {
  double radius = 0.0;
  double arc_deg = 0.0;
};

// One side's ring about the line, or none.
std::optional<Ring> ring_about(const std::vector<Vec3>& pts, const Line& line, double min_radius) {
  if (pts.size() < kCrossMinPoints) return std::nullopt;
  std::vector<double> radius;
  radius.reserve(pts.size());
  for (const auto& p : pts) radius.push_back(distance_to(line, p));
  std::vector<double> sorted = radius;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (!(median >= min_radius)) return std::nullopt;
  const Vec3 e1 = line.dir.unitOrthogonal(), e2 = line.dir.cross(e1);
  std::vector<double> angles;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (std::abs(radius[i] - median) > kCrossRingTol * median) continue;
    const Vec3 r = pts[i] - line.point;
    angles.push_back(std::atan2(r.dot(e2), r.dot(e1)));
  }
  if (static_cast<double>(angles.size()) < kCrossRingShare * static_cast<double>(pts.size())) return std::nullopt;
  const double arc = covered_arc_deg(std::move(angles));
  if (arc < kCrossMinArcDeg) return std::nullopt;
  return Ring{median, arc};
}

// The rings of `self`'s vertices next to `other` on either side of the
// point, as one: the larger radius, the smaller arc; or none.
std::optional<Ring> cheeks_of(const Points& self, const geometry::KdTree& other, const Line& line, double band,
                              double min_radius) {
  const auto hit = other.nearest(self, band);
  std::vector<Vec3> below, above;
  for (Eigen::Index i = 0; i < self.rows(); ++i) {
    if (hit.index[static_cast<std::size_t>(i)] < 0) continue;
    const Vec3 p = self.row(i).transpose();
    ((p - line.point).dot(line.dir) < 0.0 ? below : above).push_back(p);
  }
  const auto a = ring_about(below, line, min_radius);
  const auto b = ring_about(above, line, min_radius);
  if (!a || !b) return std::nullopt;
  return Ring{std::max(a->radius, b->radius), std::min(a->arc_deg, b->arc_deg)};
}

// The centre of the circle through the points seen along the line, on the
// line's plane at their mean height: least squares x^2 + y^2 = 2ax + 2by + c.
std::optional<Vec3> ring_centre(const std::vector<Vec3>& pts, const Line& line) {
  if (pts.size() < kCrossMinPoints) return std::nullopt;
  const Vec3 e1 = line.dir.unitOrthogonal(), e2 = line.dir.cross(e1);
  Eigen::MatrixXd a(static_cast<Eigen::Index>(pts.size()), 3);
  Eigen::VectorXd b(static_cast<Eigen::Index>(pts.size()));
  double height = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3 r = pts[i] - line.point;
    const double x = r.dot(e1), y = r.dot(e2);
    a.row(static_cast<Eigen::Index>(i)) << 2.0 * x, 2.0 * y, 1.0;
    b(static_cast<Eigen::Index>(i)) = x * x + y * y;
    height += r.dot(line.dir);
  }
  const Eigen::Vector3d s = a.colPivHouseholderQr().solve(b);
  if (!s.allFinite()) return std::nullopt;
  return Vec3(line.point + s(0) * e1 + s(1) * e2 + (height / static_cast<double>(pts.size())) * line.dir);
}

// The line through the centres of `self`'s two rings next to `other`, one
// on either side of the point, started from the chain's line: the cheeks
// show the line the chain only points to (a roll read a few degrees off
// tilts the chain's cross line as much). Kept within kCrossTiltDeg of the
// chain's line and within the reach of its point, else the chain's line.
Line cheek_line(const Points& self, const geometry::KdTree& other, const Line& chain, double band, double reach) {
  const auto hit = other.nearest(self, band);
  Line line = chain;
  const double square = std::cos(kCrossTiltDeg * kPi / 180.0);
  for (int round = 0; round < 3; ++round) {
    std::vector<Vec3> below, above;
    for (Eigen::Index i = 0; i < self.rows(); ++i) {
      if (hit.index[static_cast<std::size_t>(i)] < 0) continue;
      const Vec3 p = self.row(i).transpose();
      ((p - line.point).dot(line.dir) < 0.0 ? below : above).push_back(p);
    }
    const auto a = ring_centre(below, line), b = ring_centre(above, line);
    if (!a || !b || !((*b - *a).norm() > 0.0)) return chain;
    Vec3 dir = (*b - *a).normalized();
    if (dir.dot(chain.dir) < 0.0) dir = -dir;
    const Vec3 mid = 0.5 * (*a + *b);
    if (!(dir.dot(chain.dir) >= square) || distance_to(chain, mid) > reach) return chain;
    line = Line{mid, dir};
  }
  return Line{line.point, geometry::canonical_sign(line.dir)};
}

// The share of `self`'s vertices next to `other` that lie within the ring.
double inside_share(const Points& self, const geometry::KdTree& other, const Line& line, double band,
                    double radius) {
  const auto hit = other.nearest(self, band);
  std::size_t near = 0, inside = 0;
  for (Eigen::Index i = 0; i < self.rows(); ++i) {
    if (hit.index[static_cast<std::size_t>(i)] < 0) continue;
    ++near;
    if (distance_to(line, self.row(i).transpose()) <= (1.0 + kCrossRingTol) * radius) ++inside;
  }
  return near == 0 ? 0.0 : static_cast<double>(inside) / static_cast<double>(near);
}

}  // namespace

std::size_t turn_wrist_middles(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::map<std::string, std::size_t, std::less<>> by_child;
  std::multimap<std::string, std::size_t, std::less<>> by_parent;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (joints[i].is_loop) continue;
    by_child.emplace(joints[i].child, i);
    by_parent.emplace(joints[i].parent, i);
  }
  const double square = std::sin(kCrossSquareDeg * kPi / 180.0);
  std::vector<std::pair<std::size_t, JointPrediction>> turned;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    const auto pair = default_fixed_pair(j, lookup);
    if (!pair) continue;
    const AssemblyPart* parent = pair->parent;
    const AssemblyPart* child = pair->child;
    if (parent->mesh.vertices.rows() < 4 || child->mesh.vertices.rows() < 4) continue;
    const auto up = by_child.find(j.parent);
    if (up == by_child.end() || up->second == i) continue;
    const auto before = line_of(joints[up->second]);
    if (!before) continue;
    // The corners of the facets: a vertex that only splits a flat face or a
    // straight edge lies off the rings the corners lie on.
    const Points pp = shape_vertices(parent->mesh.vertices, parent->mesh.faces);
    const Points cp = shape_vertices(child->mesh.vertices, child->mesh.faces);
    const double pd = geometry::box_diagonal(pp), cd = geometry::box_diagonal(cp);
    const bool child_smaller = cd <= pd;
    const double small = std::min(pd, cd);
    if (!(small > 0.0)) continue;
    const Vec3 small_centre = (child_smaller ? cp : pp).colwise().mean().transpose();
    std::optional<geometry::KdTree> ptree, ctree;
    const auto range = by_parent.equal_range(j.child);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == i) continue;
      const auto after = line_of(joints[it->second]);
      if (!after || std::abs(before->dir.dot(after->dir)) > square) continue;
      const auto [w, apart] = nearest_between(*before, *after);
      if (apart > kCrossOpenShare * small) continue;
      const Line chain{w, geometry::canonical_sign(before->dir.cross(after->dir).normalized())};
      if (distance_to(chain, small_centre) > 0.5 * small) continue;
      if (!ptree) {
        ptree.emplace(pp);
        ctree.emplace(cp);
      }
      // Lines that miss each other by more than a reading's error are a
      // wrist drawn opened along its middle axis: the piece stands off the
      // link before it along the cross line by their gap, which is taken
      // back before its cheeks are read, as it would be drawn assembled.
      std::optional<Points> closed;
      std::optional<geometry::KdTree> closed_tree;
      if (apart > kCrossReach * small) {
        const auto [on_before, on_after] = nearest_points(*before, *after);
        closed = cp;
        closed->rowwise() += (on_before - on_after).transpose();
        closed_tree.emplace(*closed);
      }
      const Points& cv = closed ? *closed : cp;
      const geometry::KdTree& ct = closed ? *closed_tree : *ctree;
      const double band = kCrossBand * small, min_radius = kCrossMinRadius * small;
      // The cheeks: rings on one part that the other part's meeting
      // vertices lie within (a round end of the piece alone is no yoke).
      const Line on_pp = cheek_line(pp, ct, chain, band, kCrossReach * small);
      const Line on_cp = cheek_line(cv, *ptree, chain, band, kCrossReach * small);
      Line line = on_pp;
      auto ring = cheeks_of(pp, ct, line, band, min_radius);
      bool on_parent = ring && inside_share(cv, *ptree, line, band, ring->radius) >= kCrossInsideShare;
      if (!on_parent) {
        line = on_cp;
        ring = cheeks_of(cv, *ptree, line, band, min_radius);
        if (!ring || inside_share(pp, ct, line, band, ring->radius) < kCrossInsideShare) continue;
      }
      const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
      JointPrediction hinge = revolute_prediction(j.parent, j.child, line.dir, line.point, origin, kCrossConfidence,
                                                  kSourceCrossAxis);
      char why[300];
      std::snprintf(why, sizeof why,
                    "turns about the line across the axes before and after it, which meet at right angles in one "
                    "point: on both sides of the point the %s's vertices next to the %s lie on rings about that "
                    "line (radius %.1f mm, %.0f degrees of the turn) round the other part",
                    on_parent ? "part before it" : "part", on_parent ? "part" : "part before it",
                    ring->radius * 1000.0, ring->arc_deg);
      hinge.evidence = why;
      turned.emplace_back(i, std::move(hinge));
      break;
    }
  }
  for (auto& [i, hinge] : turned) joints[i] = std::move(hinge);
  return turned.size();
}

}  // namespace kinemora::joints
