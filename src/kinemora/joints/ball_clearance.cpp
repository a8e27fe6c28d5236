#include "kinemora/joints/ball_clearance.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kSeed = 1;

// Samples of the faces whose centres lie within `reach` of `centre`, about
// one per spacing squared (at most kClearMaxSamples); empty when none.
Points near_samples(geometry::MeshRef mesh, const Vec3& centre, double reach, double spacing) {
  const auto& V = mesh.vertices;
  const auto& F = mesh.faces;
  std::vector<Eigen::Index> kept;
  double area = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Vec3 a = V.row(F(f, 0)).transpose(), b = V.row(F(f, 1)).transpose(), c = V.row(F(f, 2)).transpose();
    if (((a + b + c) / 3.0 - centre).norm() > reach) continue;
    const double s = 0.5 * (b - a).cross(c - a).norm();
    if (!(s > 0.0) || !std::isfinite(s)) continue;
    kept.push_back(f);
    area += s;
  }
  if (kept.empty()) return Points(0, 3);
  Faces sub(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t i = 0; i < kept.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = F.row(kept[i]);
  const auto count = static_cast<std::size_t>(std::min<double>(static_cast<double>(kClearMaxSamples),
                                                               std::ceil(area / (spacing * spacing))));
  return geometry::sample_surface(geometry::MeshRef(V, sub), count, kSeed).points;
}

std::int64_t touching(const geometry::KdTree& other, const Points& points, double touch) {
  const auto hits = other.nearest(points, touch);
  return std::count_if(hits.index.begin(), hits.index.end(), [](std::int64_t i) { return i >= 0; });
}

}  // namespace

std::optional<KnuckleAxis> clearance_axis(geometry::MeshRef ball_part, geometry::MeshRef other, const BallEnd& ball,
                                          const Vec3& axis) {
  const double norm = axis.norm();
  const double r = ball.radius;
  if (!(norm > 0.0) || !std::isfinite(norm) || !(r > 0.0) || !ball.centre.allFinite()) return std::nullopt;
  const Vec3 a = axis / norm;
  const double spacing = r / kClearSamplesPerRadius;
  const Points mover = near_samples(ball_part, ball.centre, kClearReach * r, spacing);
  const Points fixed = near_samples(other, ball.centre, kClearOtherReach * r, spacing);
  if (mover.rows() == 0 || fixed.rows() == 0) return std::nullopt;
  const geometry::KdTree tree(fixed);
  const double touch = kClearTouch * spacing;
  const double rest = static_cast<double>(touching(tree, mover, touch));
  const double grow = std::max(kClearGrowMin, kClearGrowShare * static_cast<double>(mover.rows()));

  const Vec3 u = a.unitOrthogonal(), w = a.cross(u);
  std::vector<Vec3> lines(kClearDirections);
  for (int k = 0; k < kClearDirections; ++k) {
    const double phi = kPi * k / kClearDirections;
    lines[k] = std::cos(phi) * u + std::sin(phi) * w;
  }
  // Centres along the hinge: 0, +1, -1, +2, ... steps from the ball's.
  std::vector<Vec3> centres;
  for (int s = 0; s <= 2 * kClearCentreSteps; ++s) {
    const int k = (s + 1) / 2 * (s % 2 == 1 ? 1 : -1);
    centres.push_back(ball.centre + k * kClearCentreStep * r * a);
  }
  const int steps = static_cast<int>(std::floor(kClearMaxDeg / kClearStepDeg + 1e-9));
  const std::size_t lc = lines.size();
  std::vector<double> range(centres.size() * lc, 0.0), plus(range.size(), 0.0), minus(range.size(), 0.0);
  const auto measure = [&](std::size_t job) {
    const Vec3& c = centres[job / lc];
    const Vec3& d = lines[job % lc];
    Points turned(mover.rows(), 3);
    double total = 0.0;
    for (const double sense : {1.0, -1.0}) {
      double free = steps * kClearStepDeg;
      for (int s = 1; s <= steps; ++s) {
        const double t = sense * s * kClearStepDeg * kPi / 180.0;
        const double ct = std::cos(t), st = std::sin(t);
        for (Eigen::Index i = 0; i < mover.rows(); ++i) {
          const Vec3 x = mover.row(i).transpose() - c;
          turned.row(i) = (c + x * ct + d.cross(x) * st + d * d.dot(x) * (1.0 - ct)).transpose();
        }
        if (static_cast<double>(touching(tree, turned, touch)) > rest + grow) {
          free = (s - 1) * kClearStepDeg;
          break;
        }
      }
      total += free;
      (sense > 0.0 ? plus : minus)[job] = free;
    }
    range[job] = total;
  };
  parallel_for_index(range.size(), measure);
  // About each centre, its widest line (the first of equals) against the
  // widest of the lines well apart from it; the centre where that stands
  // out most (the first of equals: centres nearest the ball's first).
  const double near = std::cos(kClearApartDeg * kPi / 180.0) + 1e-9;
  std::optional<std::size_t> pick;
  double pick_margin = 0.0;
  for (std::size_t at = 0; at < centres.size(); ++at) {
    const auto first = range.begin() + static_cast<std::ptrdiff_t>(at * lc);
    const auto best = static_cast<std::size_t>(std::max_element(first, first + static_cast<std::ptrdiff_t>(lc)) - first);
    const double widest = range[at * lc + best];
    double rival = 0.0;
    for (std::size_t k = 0; k < lc; ++k)
      if (std::abs(lines[k].dot(lines[best])) < near) rival = std::max(rival, range[at * lc + k]);
    const double each = std::min(plus[at * lc + best], minus[at * lc + best]);
    if (widest < kClearMinRangeDeg || each < kClearEachDeg || rival > kClearRivalShare * widest) continue;
    // Free through the whole sweep both ways, the line meets no stop at
    // all: the other part does not hold the ball across the hinge there, so
    // its clearance tells no bend from a part the other never reaches.
    if (each >= steps * kClearStepDeg) continue;
    if (!pick || widest - rival > pick_margin) pick = at * lc + best, pick_margin = widest - rival;
  }
  if (!pick) return std::nullopt;
  return KnuckleAxis{geometry::canonical_sign(lines[*pick % lc]), centres[*pick / lc], range[*pick], 0.0, r, r};
}

}  // namespace kinemora::joints
