#include "kinemora/joints/ball_end.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Vec3;

namespace {

// Points of the part's surface near `point` (within the reach plus the
// slide), each with the area it stands for: every facet cut into a grid of
// sub-triangles no wider than half the shell's band, so that a large facet
// (a flat end, a box's side) counts at every distance it spans.
std::vector<std::pair<Vec3, double>> facets_near(geometry::MeshRef part, const Vec3& point) {
  std::vector<std::pair<Vec3, double>> out;
  const double reach = kBallEndReach + kBallEndSlide;
  constexpr int kMaxCuts = 64;
  for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
    const Vec3 a = part.vertices.row(part.faces(f, 0)).transpose();
    const Vec3 b = part.vertices.row(part.faces(f, 1)).transpose();
    const Vec3 c = part.vertices.row(part.faces(f, 2)).transpose();
    const double span = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
    const Vec3 m = (a + b + c) / 3.0;
    if (!std::isfinite(span) || (m - point).norm() > reach + span) continue;
    const double area = 0.5 * (b - a).cross(c - a).norm();
    if (!(area > 0.0)) continue;
    const int n = std::clamp(static_cast<int>(std::ceil(span / (0.5 * kBallEndBand))), 1, kMaxCuts);
    const double piece = area / (n * n);
    // Sub-triangle centres of the n x n grid in barycentric steps.
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        const Vec3 up = a + ((i + 1.0 / 3.0) * (b - a) + (j + 1.0 / 3.0) * (c - a)) / n;
        if ((up - point).norm() <= reach) out.emplace_back(up, piece);
        if (i + j + 1 < n) {
          const Vec3 down = a + ((i + 2.0 / 3.0) * (b - a) + (j + 2.0 / 3.0) * (c - a)) / n;
          if ((down - point).norm() <= reach) out.emplace_back(down, piece);
        }
      }
  }
  return out;
}

// Whether the best shell about `centre` may reach kBallEndShare, told
// without sorting: the area within the reach is binned a quarter of the
// band wide, and a window one band wide lies within six consecutive bins,
// so their largest sum bounds the best window from above (a hair of slack
// for the order the sums are taken in). Most ends are no ball and stop here.
bool may_hold_ball(const std::vector<std::pair<Vec3, double>>& facets, const Vec3& centre) {
  constexpr double kBin = kBallEndBand / 4.0;
  constexpr int kBins = static_cast<int>(kBallEndReach / kBin) + 2;
  constexpr int kSpan = 6;
  std::array<double, kBins> bins{};
  double total = 0.0;
  for (const auto& [m, area] : facets) {
    const double r = (m - centre).norm();
    if (r > kBallEndReach) continue;
    bins[static_cast<std::size_t>(std::min(kBins - 1, static_cast<int>(r / kBin)))] += area;
    total += area;
  }
  if (!(total > 0.0)) return false;
  double most = 0.0;
  for (int i = 0; i < kBins; ++i) {
    double window = 0.0;
    for (int k = i; k < std::min(kBins, i + kSpan); ++k) window += bins[static_cast<std::size_t>(k)];
    most = std::max(most, window);
  }
  return most >= kBallEndShare * total * (1.0 - 1e-9);
}

// The best shell about `centre`: share of the area within the reach and its inner radius.
std::pair<double, double> best_shell(const std::vector<std::pair<Vec3, double>>& facets, const Vec3& centre) {
  std::vector<std::pair<double, double>> rings;
  double total = 0.0;
  for (const auto& [m, area] : facets) {
    const double r = (m - centre).norm();
    if (r > kBallEndReach) continue;
    rings.emplace_back(r, area);
    total += area;
  }
  if (!(total > 0.0)) return {0.0, 0.0};
  std::sort(rings.begin(), rings.end());
  double best = 0.0, at = 0.0, window = 0.0;
  std::size_t lo = 0;
  for (std::size_t hi = 0; hi < rings.size(); ++hi) {
    window += rings[hi].second;
    while (rings[hi].first - rings[lo].first > kBallEndBand) window -= rings[lo++].second;
    const double inner = rings[lo].first;
    if (inner < kBallEndMinRadius || inner + kBallEndBand > kBallEndReach - kBallEndMargin) continue;
    if (window > best) best = window, at = inner;
  }
  return {best / total, at};
}

}  // namespace

std::optional<BallEnd> ball_end(geometry::MeshRef part, const Vec3& axis, const Vec3& point) {
  const double norm = axis.norm();
  if (!(norm > 0.0) || !std::isfinite(norm) || !point.allFinite() || part.faces.cols() != 3) return std::nullopt;
  const Vec3 a = axis / norm;
  // A part wholly within the reach is no ball at a limb's end but a small
  // link of its own, between the axes it carries.
  bool beyond = false;
  for (Eigen::Index v = 0; v < part.vertices.rows() && !beyond; ++v)
    beyond = (part.vertices.row(v).transpose() - point).norm() > kBallEndReach + kBallEndSlide;
  if (!beyond) return std::nullopt;
  const auto facets = facets_near(part, point);
  if (facets.empty()) return std::nullopt;
  // The centres along the line are measured a few side by side (each holds
  // its own sorted copy of the rings, so not all at once), then weighed in
  // order (the first of equal shares wins).
  constexpr int kSteps = 15;
  constexpr std::size_t kSideBySide = 4;
  std::vector<Vec3> centres;
  for (int i = -kSteps; i <= kSteps; ++i) centres.push_back(point + (kBallEndSlide * i / kSteps) * a);
  std::vector<std::pair<double, double>> shells(centres.size());
  for (std::size_t from = 0; from < centres.size(); from += kSideBySide)
    parallel_for_index(std::min(kSideBySide, centres.size() - from),
                       [&](std::size_t k) {
                         const Vec3& centre = centres[from + k];
                         if (may_hold_ball(facets, centre)) shells[from + k] = best_shell(facets, centre);
                       });
  std::optional<BallEnd> best;
  for (std::size_t k = 0; k < centres.size(); ++k) {
    const auto [share, radius] = shells[k];
    if (share >= kBallEndShare && (!best || share > best->share))
      best = BallEnd{centres[k], radius + 0.5 * kBallEndBand, share};
  }
  return best;
}

}  // namespace kinemora::joints
