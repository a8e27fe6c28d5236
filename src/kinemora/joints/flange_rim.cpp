/*
 * Searches the parent mesh for a sharp-edged circle about the given axis by narrowing in stages:
 * vertices are welded, edges gathered with their face normals, sharp edges kept, and those near
 * the child turned into radius, height and angle. The ends of these edges propose rings, and each
 * ring is scored by the sectors its edges sweep. A stage that leaves nothing ends the search with
 * no result.
 */
#include "kinemora/joints/flange_rim.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include <Eigen/Geometry>

namespace kinemora::joints {

namespace {

using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

// One end of an edge seen about the axis: radius, height, angle (radians).
struct End {
  double r, t, phi;
};

struct Edge {
  End a, b;
};

}  // namespace

std::optional<FlangeRim> coaxial_flange_rim(MeshRef child, MeshRef parent, const geometry::KdTree& child_tree,
                                            const Vec3& axis_in, const Vec3& centre, double reach) {
  // The negated comparisons also turn away NaN, which a plain <= 0 test would let through.
  if (child.empty() || parent.empty() || !(axis_in.norm() > 0.0) || !(reach > 0.0) || child_tree.size() == 0)
    return std::nullopt;
  const Vec3 axis = axis_in.normalized();
  // u and w span the plane across the axis and only set where angle zero lies.
  const Vec3 u = axis.unitOrthogonal(), w = axis.cross(u);

  // Weld the parent's vertices on a grid a millionth of its size.
  const Eigen::RowVector3d lo = parent.vertices.colwise().minCoeff(), hi = parent.vertices.colwise().maxCoeff();
  const double size = (hi - lo).norm();
  if (!(size > 0.0) || !std::isfinite(size)) return std::nullopt;
  const double quantum = size * 1e-6;
  std::map<std::array<std::int64_t, 3>, std::int64_t> cell_id;
  std::vector<std::int64_t> weld(static_cast<std::size_t>(parent.vertices.rows()));
  for (Eigen::Index i = 0; i < parent.vertices.rows(); ++i) {
    const std::array<std::int64_t, 3> cell{std::llround((parent.vertices(i, 0) - lo(0)) / quantum),
                                           std::llround((parent.vertices(i, 1) - lo(1)) / quantum),
                                           std::llround((parent.vertices(i, 2) - lo(2)) / quantum)};
    // emplace keeps the first entry, so each vertex maps to the lowest row in its cell. The welded
    // number is thus still a real row of parent.vertices, which the midpoints and end_of rely on.
    weld[static_cast<std::size_t>(i)] = cell_id.emplace(cell, i).first->second;
  }

  // Each edge (welded ends, lower first) with the faces along it.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Vec3>> edges;
  for (Eigen::Index f = 0; f < parent.faces.rows(); ++f) {
    std::array<std::int64_t, 3> v{};
    for (int k = 0; k < 3; ++k) v[k] = static_cast<std::int64_t>(parent.faces(f, k));
    const Vec3 p0 = parent.vertices.row(v[0]).transpose(), p1 = parent.vertices.row(v[1]).transpose(),
               p2 = parent.vertices.row(v[2]).transpose();
    const Vec3 n = (p1 - p0).cross(p2 - p0);
    // A face without area has no direction, and its normal would say nothing about the edge.
    if (!(n.norm() > 0.0)) continue;
    for (int k = 0; k < 3; ++k) {
      std::int64_t a = weld[static_cast<std::size_t>(v[k])], b = weld[static_cast<std::size_t>(v[(k + 1) % 3])];
      if (a == b) continue;
      // Neighbouring faces usually run along their shared edge in opposite directions; ordering
      // the ends brings both under one key.
      if (b < a) std::swap(a, b);
      edges[{a, b}].push_back(n.normalized());
    }
  }

  // The sharp edges, their midpoints asked against the child's surface.
  const double sharp_cos = std::cos(kRimEdgeDeg * std::numbers::pi / 180.0);
  std::vector<std::pair<std::int64_t, std::int64_t>> sharp;
  for (const auto& [ends, normals] : edges) {
    // An edge with one face is open, and one with three or more has no single angle, so both count
    // as sharp. For two faces the limit is cos 30°, about 0.866: a box edge gives 0 and is sharp,
    // while sides 10° apart give 0.985 and are not.
    bool is_sharp = normals.size() != 2;
    if (!is_sharp) is_sharp = normals[0].dot(normals[1]) < sharp_cos;
    if (is_sharp) sharp.push_back(ends);
  }
  if (sharp.empty()) return std::nullopt;
  Points mids(static_cast<Eigen::Index>(sharp.size()), 3);
  for (std::size_t i = 0; i < sharp.size(); ++i)
    mids.row(static_cast<Eigen::Index>(i)) =
        0.5 * (parent.vertices.row(sharp[i].first) + parent.vertices.row(sharp[i].second));
  const auto near = child_tree.nearest(mids, reach);

  const auto end_of = [&](std::int64_t vertex) {
    const Vec3 d = parent.vertices.row(vertex).transpose() - centre;
    const double t = d.dot(axis);
    const Vec3 radial = d - t * axis;
    return End{radial.norm(), t, std::atan2(radial.dot(w), radial.dot(u))};
  };
  std::vector<Edge> close;
  for (std::size_t i = 0; i < sharp.size(); ++i)
    if (near.index[i] >= 0) close.push_back(Edge{end_of(sharp[i].first), end_of(sharp[i].second)});
  if (close.empty()) return std::nullopt;

  double child_radius = 0.0;
  for (Eigen::Index i = 0; i < child.vertices.rows(); ++i) {
    const Vec3 d = child.vertices.row(i).transpose() - centre;
    child_radius = std::max(child_radius, (d - d.dot(axis) * axis).norm());
  }
  const double min_radius = kRimMinRadius * child_radius;

  // Candidate rings: the ends of the close edges, one per cell of the ring
  // tolerance (the first end in edge order stands for its cell).
  std::map<std::pair<std::int64_t, std::int64_t>, End> candidates;
  for (const Edge& e : close)
    for (const End& end : {e.a, e.b}) {
      if (end.r < min_radius) continue;
      const double cell = kRimRingTol * end.r;
      // Dividing the logarithm by the tolerance makes radius cells of equal relative width, about
      // 3 %, and the height cell grows with the radius likewise. Cells only thin out the
      // candidates; on_ring measures edges against the chosen end itself, so a cell border does
      // not split a ring.
      candidates.emplace(std::pair{std::llround(std::log(end.r) / kRimRingTol), std::llround(end.t / cell)}, end);
    }

  const double two_pi = 2.0 * std::numbers::pi;
  // A circle drawn with fewer than nine sides is no ring.
  const double max_edge_span = two_pi / 9.0;
  const auto sector = [&](double phi) {
    const int s = static_cast<int>(std::floor((phi + std::numbers::pi) / two_pi * kRimSectors));
    // Angle 0 falls in sector 18, and exactly pi would give 36, which the clamp brings back to 35.
    return std::clamp(s, 0, kRimSectors - 1);
  };
  std::optional<FlangeRim> best;
  for (const auto& candidate : candidates) {
    const auto& ring = candidate.second;  // by name: a lambda below reads it
    const double tol = kRimRingTol * ring.r;
    const auto on_ring = [&](const End& e) {
      return std::abs(e.r - ring.r) <= tol && std::abs(e.t - ring.t) <= tol;
    };
    std::array<bool, kRimSectors> swept{};
    for (const Edge& e : close) {
      if (!on_ring(e.a) || !on_ring(e.b)) continue;
      // The shorter way round from one end to the other.
      double from = e.a.phi, span = e.b.phi - e.a.phi;
      // From 170° to -170° the difference is -340°, which becomes 20°, starting at 170°.
      if (span > std::numbers::pi) span -= two_pi;
      if (span < -std::numbers::pi) span += two_pi;
      if (span < 0.0) {
        from = e.b.phi;
        span = -span;
      }
      if (span > max_edge_span) continue;  // a chord across the ring, not a side of it
      // Half-sector steps of 5° cannot jump over a 10° sector, and the min below puts the last
      // sample on the edge's end: a span of 12° is sampled at 0, 5, 10 and 12.
      const double step = 0.5 * two_pi / kRimSectors;
      for (double at = 0.0;; at += step) {
        const double a = std::min(at, span);
        swept[static_cast<std::size_t>(sector(std::remainder(from + a, two_pi)))] = true;
        if (a >= span) break;
      }
    }
    const double coverage =
        static_cast<double>(std::count(swept.begin(), swept.end(), true)) / static_cast<double>(kRimSectors);
    // The strict comparison keeps the first of equal rings, which in map order is the one with the
    // smaller radius cell, then the lower height cell.
    if (!best || coverage > best->coverage) best = FlangeRim{ring.r, ring.t, coverage};
  }
  // Of 36 sectors at least 29 must be swept, since 28 give only 0.78.
  if (!best || best->coverage < kRimMinCoverage) return std::nullopt;
  return best;
}

}  // namespace kinemora::joints
