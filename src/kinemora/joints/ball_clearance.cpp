#include "kinemora/joints/ball_clearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/target_grid.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Points;
using geometry::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kSeed = 1;
// Cells of the fixed part's grid per sample: about a touch distance across
// each at the usual sampling density, so that its floors tell clear points
// from a cell or two beyond the touch distance on.
constexpr double kClearCellsPerPoint = 8.0;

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

// The points reordered along a Morton curve of cells `cell` across: the
// sweep counts its points, so their order changes no count, and points
// that follow one another near each other in space walk the same branches
// of the fixed part's tree while they are still in the cache.
Points in_space_order(const Points& points, double cell) {
  if (points.rows() < 2 || !(cell > 0.0)) return points;
  const Eigen::RowVector3d lo = points.colwise().minCoeff();
  std::vector<std::pair<std::uint64_t, Eigen::Index>> keys(static_cast<std::size_t>(points.rows()));
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    std::uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
      const double q = std::floor((points(i, a) - lo(a)) / cell);
      const auto v = std::isfinite(q) ? static_cast<std::uint64_t>(std::clamp(q, 0.0, double((1 << 21) - 1))) : 0u;
      for (int b = 0; b < 21; ++b) key |= ((v >> b) & 1u) << (3 * b + a);
    }
    keys[static_cast<std::size_t>(i)] = {key, i};
  }
  std::sort(keys.begin(), keys.end());
  Points out(points.rows(), 3);
  for (std::size_t k = 0; k < keys.size(); ++k) out.row(static_cast<Eigen::Index>(k)) = points.row(keys[k].second);
  return out;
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
  const Points mover = in_space_order(near_samples(ball_part, ball.centre, kClearReach * r, spacing), spacing);
  const Points fixed = near_samples(other, ball.centre, kClearOtherReach * r, spacing);
  if (mover.rows() == 0 || fixed.rows() == 0) return std::nullopt;
  const geometry::KdTree tree(fixed);
  // The fixed samples bucketed finely enough that a turned point a few touch
  // distances from all of them is known to be so from its cell alone.
  TargetGrid cells(fixed, kClearCellsPerPoint);
  cells.index_clearance();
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
  static_assert(kClearMaxDeg / kClearStepDeg < 255.0, "a turn's step number fits a byte");
  const int steps = static_cast<int>(std::floor(kClearMaxDeg / kClearStepDeg + 1e-9));
  const std::size_t lc = lines.size();
  const Eigen::Index n = mover.rows();
  // What each turn may skip. A point's distance to the nearest fixed
  // sample, known at one pose, bounds it at any later pose of the same
  // sweep: a turn of k steps moves a point at distance rho from the line by
  // rho * chord[k]. A point the bound keeps clear of the touch distance (or
  // within it), by a margin far beyond rounding, is counted without a
  // look-up. Of the others, one that touched at its last look-up is asked
  // only whether it still touches (the search stops at the first sample it
  // finds); the rest are looked up with a wider bound than the touch
  // distance, which gives a fresh distance for the turns after, and one that
  // ends too near the touch distance to trust is asked again as before.
  // Before a look-up, the grid's floor of a point's distance (no larger
  // than the tree's, see TargetGrid::floor_sq) that keeps it clear of the
  // touch distance by the margin counts it as clear instead, and stands as
  // the distance it lies beyond for the turns after.
  // Every point is thus counted as the plain look-up counts it.
  std::vector<double> chord(static_cast<std::size_t>(steps) + 1);
  for (int k = 0; k <= steps; ++k) chord[k] = 2.0 * std::sin(0.5 * k * kClearStepDeg * kPi / 180.0);
  double extent = touch + ball.centre.cwiseAbs().maxCoeff() + 2.0 * kClearCentreSteps * kClearCentreStep * r;
  for (Eigen::Index i = 0; i < n; ++i) extent = std::max(extent, (mover.row(i).transpose() - ball.centre).norm());
  const double slack = 1e-9 * extent;
  const double look = 2.0 * touch;
  const std::vector<double> at_rest = tree.nearest(mover).distance;
  std::vector<double> range(centres.size() * lc, 0.0), plus(range.size(), 0.0), minus(range.size(), 0.0);
  // What a point's last look-up told: its distance, a distance it lies
  // beyond, or that it touched.
  enum Known : std::uint8_t { kDistance, kBeyond, kTouched };
  const auto measure = [&](std::size_t job) {
    const Vec3& c = centres[job / lc];
    const Vec3& d = lines[job % lc];
    // Per point: its distance from the line; the distance its last look-up
    // (or the rest pose) gave, what kind, and at which turn.
    std::vector<double> rho(static_cast<std::size_t>(n)), known(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> kind(static_cast<std::size_t>(n)), when(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
      const Vec3 x = mover.row(i).transpose() - c;
      rho[i] = (x - d * d.dot(x)).norm();
    }
    std::vector<std::uint32_t> asked, unsure;
    std::vector<Vec3> at;
    Points turned;
    double total = 0.0;
    for (const double sense : {1.0, -1.0}) {
      for (Eigen::Index i = 0; i < n; ++i) {
        known[i] = std::isfinite(at_rest[i]) ? at_rest[i] : look;
        kind[i] = std::isfinite(at_rest[i]) ? kDistance : kBeyond;
      }
      std::fill(when.begin(), when.end(), std::uint8_t{0});
      double free = steps * kClearStepDeg;
      for (int s = 1; s <= steps; ++s) {
        const double t = sense * s * kClearStepDeg * kPi / 180.0;
        const double ct = std::cos(t), st = std::sin(t);
        const auto turn = [&](std::uint32_t i) {
          const Vec3 x = mover.row(i).transpose() - c;
          return Vec3(c + x * ct + d.cross(x) * st + d * d.dot(x) * (1.0 - ct));
        };
        std::int64_t count = 0;
        asked.clear();
        at.clear();
        for (Eigen::Index i = 0; i < n; ++i) {
          const double moved = rho[i] * chord[s - when[i]] + slack;
          if (kind[i] == kTouched) {
            if (tree.any_within(turn(static_cast<std::uint32_t>(i)), touch)) {
              ++count;
              when[i] = static_cast<std::uint8_t>(s);
            } else {
              kind[i] = kBeyond, known[i] = touch - slack, when[i] = static_cast<std::uint8_t>(s);
            }
            continue;
          }
          if (known[i] - moved > touch) continue;
          if (kind[i] == kDistance && known[i] + moved < touch) {
            ++count;
            continue;
          }
          const Vec3 p = turn(static_cast<std::uint32_t>(i));
          if (const double floor = std::sqrt(cells.floor_sq(p)) - slack; floor > touch + slack) {
            kind[i] = kBeyond, known[i] = floor, when[i] = static_cast<std::uint8_t>(s);
            continue;
          }
          asked.push_back(static_cast<std::uint32_t>(i));
          at.push_back(p);
        }
        turned.resize(static_cast<Eigen::Index>(asked.size()), 3);
        for (std::size_t k = 0; k < asked.size(); ++k) turned.row(static_cast<Eigen::Index>(k)) = at[k].transpose();
        const auto near = tree.nearest(turned, look);
        unsure.clear();
        for (std::size_t k = 0; k < asked.size(); ++k) {
          const std::uint32_t i = asked[k];
          const double f = near.distance[k];
          when[i] = static_cast<std::uint8_t>(s);
          known[i] = std::isfinite(f) ? f : look;
          kind[i] = std::isfinite(f) ? kDistance : kBeyond;
          if (f < touch - slack) {
            ++count;
            // Unless the next turn's bound still holds it within reach, it
            // is only asked whether it touches from now on.
            if (f + rho[i] * chord[1] + slack >= touch) kind[i] = kTouched;
          } else if (f <= touch + slack)
            unsure.push_back(static_cast<std::uint32_t>(k));
        }
        if (!unsure.empty()) {
          Points again(static_cast<Eigen::Index>(unsure.size()), 3);
          for (std::size_t k = 0; k < unsure.size(); ++k) again.row(static_cast<Eigen::Index>(k)) = turned.row(unsure[k]);
          count += touching(tree, again, touch);
        }
        if (static_cast<double>(count) > rest + grow) {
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
