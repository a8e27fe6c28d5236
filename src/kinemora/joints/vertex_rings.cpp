/*
 * Locates circles among 2-D corners in three stages: ring_centres proposes centres by voting on a
 * grid, best_ring picks the fullest ring about one centre, and fitted_centre refines that centre
 * from the ring's corners. The fit needs the radius and band best_ring returned for the same
 * points and centre. No state is kept between calls.
 */
#include "kinemora/joints/vertex_rings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/LU>

namespace kinemora::joints {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A bisector is walked in steps of this share of a cell, so it marks every
// cell it crosses.
constexpr double kStepShare = 0.7;
// A local maximum stands above every cell within this many cells.
constexpr int kPeakReach = 2;

}  // namespace

std::vector<RingCentre> ring_centres(const std::vector<std::vector<Eigen::Vector2d>>& parts, double cell,
                                     std::size_t most) {
  std::vector<RingCentre> out;
  if (!(cell > 0.0) || most == 0) return out;
  Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (const auto& pts : parts)
    for (const auto& p : pts) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
  // With no points the bounds stay inverted, and there is no grid to build.
  if (!(lo.array() <= hi.array()).all()) return out;
  // Rounds up, so a width of 0.053 with cells of 0.01 gives six columns; points in a straight row
  // still get one.
  const int nx = std::max(1, static_cast<int>(std::ceil((hi.x() - lo.x()) / cell)));
  const int ny = std::max(1, static_cast<int>(std::ceil((hi.y() - lo.y()) / cell)));
  std::vector<int> votes(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
  const double step = kStepShare * cell;
  const Eigen::Vector2d top = lo + Eigen::Vector2d(nx * cell, ny * cell);
  for (const auto& pts : parts) {
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (std::size_t j = i + 1; j < pts.size(); ++j) {
        const Eigen::Vector2d d = pts[j] - pts[i];
        const double len = d.norm();
        if (!(len > 2.0 * cell)) continue;
        // The normal is the chord turned a quarter turn at unit length, so t below is a distance
        // along the bisector from its midpoint.
        const Eigen::Vector2d mid = 0.5 * (pts[i] + pts[j]), n(-d.y() / len, d.x() / len);
        // Only the stretch of the bisector inside the grid is walked.
        double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
        // Clips the bisector to the grid one axis at a time. Setting t0 above t1 marks an empty
        // stretch, and it stays empty because t0 can only rise and t1 only fall.
        for (int a = 0; a < 2; ++a) {
          if (std::abs(n[a]) < 1e-12) {
            if (mid[a] < lo[a] || mid[a] > top[a]) t0 = 1.0, t1 = 0.0;
            continue;
          }
          const double ta = (lo[a] - mid[a]) / n[a], tb = (top[a] - mid[a]) / n[a];
          t0 = std::max(t0, std::min(ta, tb));
          t1 = std::min(t1, std::max(ta, tb));
        }
        long last = -1;
        for (double t = t0; t <= t1; t += step) {
          const Eigen::Vector2d q = mid + t * n;
          const int ix = static_cast<int>(std::floor((q.x() - lo.x()) / cell));
          const int iy = static_cast<int>(std::floor((q.y() - lo.y()) / cell));
          if (ix < 0 || iy < 0 || ix >= nx || iy >= ny) continue;
          const long c = static_cast<long>(iy) * nx + ix;
          // Steps are shorter than a cell, so two in a row may land in the same one; remembering
          // the last keeps a chord to one vote there.
          if (c != last) ++votes[static_cast<std::size_t>(c)], last = c;
        }
      }
  }
  for (int iy = 0; iy < ny; ++iy)
    for (int ix = 0; ix < nx; ++ix) {
      const int v = votes[static_cast<std::size_t>(iy) * nx + ix];
      if (v <= 0) continue;
      bool peak = true;
      for (int dy = -kPeakReach; dy <= kPeakReach && peak; ++dy)
        for (int dx = -kPeakReach; dx <= kPeakReach && peak; ++dx) {
          const int x = ix + dx, y = iy + dy;
          if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= nx || y >= ny) continue;
          const int w = votes[static_cast<std::size_t>(y) * nx + x];
          // Of equal neighbours the first in order is the peak.
          if (w > v || (w == v && (dy < 0 || (dy == 0 && dx < 0)))) peak = false;
        }
      if (peak) out.push_back({lo + Eigen::Vector2d((ix + 0.5) * cell, (iy + 0.5) * cell), static_cast<double>(v)});
    }
  // Stable, so centres with equal votes keep their grid order and the cut to `most` is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const RingCentre& a, const RingCentre& b) { return a.votes > b.votes; });
  if (out.size() > most) out.resize(most);
  return out;
}

CornerRing best_ring(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& centre, double cell) {
  std::vector<std::pair<double, double>> polar;  // radius, turn
  polar.reserve(points.size());
  for (const auto& p : points) {
    const Eigen::Vector2d d = p - centre;
    polar.emplace_back(d.norm(), std::atan2(d.y(), d.x()));
  }
  // Sorting by radius makes every band a contiguous run beginning at its innermost corner.
  std::sort(polar.begin(), polar.end());
  CornerRing best;
  std::vector<double> turns;
  for (std::size_t i = 0; i < polar.size(); ++i) {
    const double r = polar[i].first;
    if (r < 2.0 * cell) continue;
    // With a cell of 0.001, a radius of 0.1 gets a band of 0.005, while a radius of 0.02 gets the
    // floor of 0.002.
    const double band = std::max(2.0 * cell, kRingBandShare * r);
    turns.clear();
    for (std::size_t k = i; k < polar.size() && polar[k].first <= r + band; ++k) turns.push_back(polar[k].second);
    if (turns.size() < 3) continue;
    std::sort(turns.begin(), turns.end());
    // The gap across the seam at half a turn, which neighbouring differences miss: turns of -170,
    // 0 and 170 degrees leave 20 there, and the widest is 170.
    double gap = turns.front() + 2.0 * kPi - turns.back();
    for (std::size_t k = 1; k < turns.size(); ++k) gap = std::max(gap, turns[k] - turns[k - 1]);
    std::array<char, kRingBins> held{};
    for (const double t : turns) {
      // A turn of exactly pi computes bin 36, so it is clamped to 35.
      const int b = std::clamp(static_cast<int>(std::floor((t + kPi) / (2.0 * kPi) * kRingBins)), 0, kRingBins - 1);
      held[static_cast<std::size_t>(b)] = 1;
    }
    const int bins = static_cast<int>(std::count(held.begin(), held.end(), 1));
    const double gap_deg = gap * 180.0 / kPi;
    // The strict comparisons keep the smaller radius on a full tie. The stored radius is the
    // band's middle, so half a band either side covers the corners counted here.
    if (bins > best.bins || (bins == best.bins && gap_deg < best.widest_gap_deg))
      best = CornerRing{r + 0.5 * band, band, bins, gap_deg};
  }
  return best;
}

Eigen::Vector2d fitted_centre(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& centre,
                              const CornerRing& ring) {
  if (ring.bins < 3 || !(ring.radius > 0.0)) return centre;
  // x^2 + y^2 = 2 a x + 2 b y + c about the vote's centre, for numbers of
  // the ring's size.
  Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
  Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
  int n = 0;
  for (const auto& p : points) {
    const Eigen::Vector2d d = p - centre;
    if (std::abs(d.norm() - ring.radius) > 0.5 * ring.band) continue;
    const Eigen::Vector3d row(2.0 * d.x(), 2.0 * d.y(), 1.0);
    // Adds one corner to the normal equations, whose unknowns are the centre's offset (a, b) and
    // c, the squared radius less the squared offset.
    normal += row * row.transpose();
    rhs += row * d.squaredNorm();
    ++n;
  }
  if (n < 3) return centre;
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(normal);
  // Corners on one line, or fewer than three distinct ones, fix no circle and leave the matrix
  // singular.
  if (!lu.isInvertible()) return centre;
  const Eigen::Vector3d abc = lu.solve(rhs);
  const Eigen::Vector2d moved(abc.x(), abc.y());
  // A shift larger than the band would leave the ring that chose these corners, so the vote's
  // centre is kept.
  if (!moved.allFinite() || moved.norm() > ring.band) return centre;
  return centre + moved;
}

}  // namespace kinemora::joints
