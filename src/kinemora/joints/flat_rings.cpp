#include "kinemora/joints/flat_rings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

// How much of the turn about the ring's centre the faces (three corners
// each, in order) span, each face over the least arc holding its corners,
// in whole-degree steps (radians).
double arc_covered(const std::vector<Vec>& points, const FlatRing& ring, const Vec& e1, const Vec& e2) {
  constexpr int kSteps = 360;
  constexpr double kTurn = 2.0 * std::numbers::pi;
  std::vector<bool> covered(kSteps, false);
  const auto step_of = [&](double angle) {
    const int s = static_cast<int>(std::floor(angle / kTurn * kSteps));
    return ((s % kSteps) + kSteps) % kSteps;
  };
  for (std::size_t f = 0; f + 2 < points.size(); f += 3) {
    std::array<double, 3> a{};
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec d = points[f + k] - ring.centre;
      a[k] = std::atan2(d.dot(e2), d.dot(e1));
    }
    std::sort(a.begin(), a.end());
    // The face spans the turn but for the widest gap between its corners.
    const std::array<double, 3> gaps{a[1] - a[0], a[2] - a[1], a[0] + kTurn - a[2]};
    const std::size_t widest = static_cast<std::size_t>(std::max_element(gaps.begin(), gaps.end()) - gaps.begin());
    const double from = a[(widest + 1) % 3], span = kTurn - gaps[widest];
    const int first = step_of(from), count = static_cast<int>(std::floor(span / kTurn * kSteps)) + 1;
    for (int s = 0; s <= count && s < kSteps; ++s) covered[static_cast<std::size_t>((first + s) % kSteps)] = true;
  }
  return static_cast<double>(std::count(covered.begin(), covered.end(), true)) * kTurn / kSteps;
}

// The plane and circle of the corners of one plane's faces, where they make
// a ring.
}  // namespace

std::optional<FlatRing> ring_of_corners(const std::vector<Vec>& points, double area, const Vec& axis) {
  // Each corner once: a mesh lists a corner once per triangle.
  std::map<std::tuple<long long, long long, long long>, Vec> unique;
  for (const Vec& p : points)
    unique.emplace(std::make_tuple(std::llround(p.x() * 1e6), std::llround(p.y() * 1e6), std::llround(p.z() * 1e6)), p);
  if (unique.size() < kOpeningMinCorners) return std::nullopt;
  Vec mean = Vec::Zero();
  for (const auto& [key, p] : unique) mean += p;
  mean /= static_cast<double>(unique.size());
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const auto& [key, p] : unique) scatter += (p - mean) * (p - mean).transpose();
  // The plane through the corners themselves, not one triangle's normal: a
  // sliver among them leans.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(scatter);
  Vec n = eig.eigenvectors().col(0).normalized();
  if (n.dot(axis) < 0.0) n = -n;
  const Vec e1 = n.unitOrthogonal(), e2 = n.cross(e1);
  // The circle through the corners in that plane (algebraic least squares).
  Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
  Eigen::Vector3d b = Eigen::Vector3d::Zero();
  for (const auto& [key, p] : unique) {
    const Vec d = p - mean;
    const Eigen::Vector3d row(d.dot(e1), d.dot(e2), 1.0);
    a += row * row.transpose();
    b -= row * (row.x() * row.x() + row.y() * row.y());
  }
  const Eigen::Vector3d s = a.ldlt().solve(b);
  const double cx = -s(0) / 2.0, cy = -s(1) / 2.0, r2 = cx * cx + cy * cy - s(2);
  if (!(r2 > 0.0)) return std::nullopt;
  FlatRing ring;
  ring.normal = n;
  ring.centre = mean + cx * e1 + cy * e2;
  ring.radius = std::sqrt(r2);
  ring.area = area;
  ring.inner = ring.radius;
  std::vector<double> angles;
  for (const auto& [key, p] : unique) {
    const Vec d = p - ring.centre;
    const double x = d.dot(e1), y = d.dot(e2), dist = std::hypot(x, y);
    if (std::abs(dist - ring.radius) > kOpeningRingWidth * ring.radius) return std::nullopt;
    ring.inner = std::min(ring.inner, dist);
    ring.outer = std::max(ring.outer, dist);
    angles.push_back(std::atan2(y, x));
  }
  // Round the line at least half way: no gap between its corners wider than
  // the rest of the circle.
  std::sort(angles.begin(), angles.end());
  double gap = angles.front() + 2.0 * std::numbers::pi - angles.back();
  for (std::size_t k = 1; k < angles.size(); ++k) gap = std::max(gap, angles[k] - angles[k - 1]);
  if (gap > kOpeningMaxGapDeg * std::numbers::pi / 180.0) return std::nullopt;
  // One face round the line, not a scatter of facets that happen to lie in
  // one plane: its faces fill the band between its nearest and farthest
  // corners over the arc they span, give or take the facets' corners; or,
  // where the band is narrow beside that spread (a flat between bevels, cut
  // thinner where the surfaces round it were drawn back), they follow one
  // another round the arc without a break.
  const double arc = 2.0 * std::numbers::pi - gap;
  if (ring.area < kOpeningMinFill * 0.5 * arc * (ring.outer * ring.outer - ring.inner * ring.inner) &&
      arc_covered(points, ring, e1, e2) < kOpeningMinCover * arc)
    return std::nullopt;
  return ring;
}


std::vector<PartFace> faces_in_box(geometry::MeshRef part, const Vec& lo, const Vec& hi) {
  std::vector<PartFace> faces;
  for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
    const Vec a = part.vertices.row(part.faces(f, 0)).transpose(), b = part.vertices.row(part.faces(f, 1)).transpose(),
              d = part.vertices.row(part.faces(f, 2)).transpose();
    const Vec centre = (a + b + d) / 3.0;
    if ((centre.array() < lo.array()).any() || (centre.array() > hi.array()).any()) continue;
    const Vec n = (b - a).cross(d - a);
    const double len = n.norm();
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    faces.push_back({n / len, centre, 0.5 * len, f});
  }
  return faces;
}

std::vector<PlaneFaces> planes_of(geometry::MeshRef part, std::vector<PartFace> faces) {
  std::stable_sort(faces.begin(), faces.end(), [](const PartFace& x, const PartFace& y) { return x.area > y.area; });
  const double same_dir = std::cos(kPlaneAngleDeg * std::numbers::pi / 180.0);
  const double step = kPlaneOffsetShare * geometry::box_diagonal(part.vertices);
  // The faces by their normal's cell on a grid as fine as the angle a plane
  // spans: a face's plane mates lie in its cell or the next, so a curved
  // mesh of many directions costs no pass over every face for each.
  const double cell = 2.0 * std::sin(kPlaneAngleDeg * std::numbers::pi / 360.0);
  using Key = std::tuple<long long, long long, long long>;
  const auto key_of = [&](const Vec& n, int dx, int dy, int dz) {
    return Key{std::llround(std::floor(n.x() / cell)) + dx, std::llround(std::floor(n.y() / cell)) + dy,
               std::llround(std::floor(n.z() / cell)) + dz};
  };
  std::map<Key, std::vector<std::size_t>> cells;
  for (std::size_t t = 0; t < faces.size(); ++t) cells[key_of(faces[t].normal, 0, 0, 0)].push_back(t);
  std::vector<bool> taken(faces.size(), false);
  std::vector<PlaneFaces> planes;
  for (std::size_t s = 0; s < faces.size(); ++s) {
    if (taken[s]) continue;
    const Vec u = faces[s].normal;
    std::vector<std::size_t> near;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          if (const auto at = cells.find(key_of(u, dx, dy, dz)); at != cells.end())
            near.insert(near.end(), at->second.begin(), at->second.end());
    std::sort(near.begin(), near.end());
    std::vector<std::pair<double, std::size_t>> by_offset;
    for (const std::size_t t : near)
      if (t >= s && !taken[t] && faces[t].normal.dot(u) >= same_dir) {
        taken[t] = true;
        by_offset.emplace_back(u.dot(faces[t].centre), t);
      }
    std::sort(by_offset.begin(), by_offset.end());
    for (std::size_t start = 0; start < by_offset.size();) {
      std::size_t end = start + 1;
      while (end < by_offset.size() && by_offset[end].first - by_offset[end - 1].first <= step) ++end;
      PlaneFaces plane{u, {}, 0.0};
      for (std::size_t m = start; m < end; ++m) {
        const PartFace& t = faces[by_offset[m].second];
        plane.area += t.area;
        for (int k = 0; k < 3; ++k) plane.points.push_back(part.vertices.row(part.faces(t.row, k)).transpose());
      }
      planes.push_back(std::move(plane));
      start = end;
    }
  }
  return planes;
}

std::vector<FlatRing> part_flat_rings(geometry::MeshRef part, const Vec& lo, const Vec& hi) {
  std::vector<FlatRing> rings;
  for (const PlaneFaces& plane : planes_of(part, faces_in_box(part, lo, hi)))
    if (const auto ring = ring_of_corners(plane.points, plane.area, plane.normal)) rings.push_back(*ring);
  std::stable_sort(rings.begin(), rings.end(), [](const FlatRing& x, const FlatRing& y) { return x.area > y.area; });
  return rings;
}

}  // namespace kinemora::joints
