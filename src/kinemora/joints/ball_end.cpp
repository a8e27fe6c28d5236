#include "kinemora/joints/ball_end.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Vec3;

namespace {

// A facet of the part near the hinge point, cut into a grid of n x n
// sub-triangles no wider than half the shell's band, so that a large facet
// (a flat end, a box's side) counts at every distance it spans. Its points
// are made again on each visit rather than kept: a large part near the point
// holds a million of them, and a facet's corners are a small fraction of that.
struct NearFacet {
  Vec3 a, b, c;
  Vec3 mid;              // the corners' mean
  double spread = 0.0;   // the farthest corner from `mid`: every point lies within it
  double piece = 0.0;    // the area each sub-triangle stands for
  int n = 1;
  Vec3 normal = Vec3::Zero();  // unit
};

// The lengths of the search at one size of ball: each of the header's
// lengths times `unit` (1: the sizes as given).
struct Sizes {
  double reach, slide, band, margin, min_radius;
  double near() const { return reach + slide; }
  // The farthest distance from a centre at which a point may count in the
  // best shell (see `best_shell`): the outermost shell's outer radius, with
  // a millionth of a band to spare for the rounding of the shell's test.
  double last_ring() const { return reach - margin + 1e-6 * band; }
  explicit Sizes(double unit)
      : reach(kBallEndReach * unit),
        slide(kBallEndSlide * unit),
        band(kBallEndBand * unit),
        margin(kBallEndMargin * unit),
        min_radius(kBallEndMinRadius * unit) {}
};

// Rounding slack for the bounds a facet's corners give its points (metres;
// far above the rounding of a point's place, far below any band).
constexpr double kSlack = 1e-9;

std::vector<NearFacet> facets_near(geometry::MeshRef part, const Vec3& point, const Sizes& z) {
  std::vector<NearFacet> out;
  constexpr int kMaxCuts = 64;
  for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
    const Vec3 a = part.vertices.row(part.faces(f, 0)).transpose();
    const Vec3 b = part.vertices.row(part.faces(f, 1)).transpose();
    const Vec3 c = part.vertices.row(part.faces(f, 2)).transpose();
    const double span = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
    const Vec3 m = (a + b + c) / 3.0;
    if (!std::isfinite(span) || (m - point).norm() > z.near() + span) continue;
    const double area = 0.5 * (b - a).cross(c - a).norm();
    if (!(area > 0.0)) continue;
    const int n = std::clamp(static_cast<int>(std::ceil(span / (0.5 * z.band))), 1, kMaxCuts);
    const double spread = std::max({(a - m).norm(), (b - m).norm(), (c - m).norm()});
    out.push_back({a, b, c, m, spread, area / (n * n), n, (b - a).cross(c - a).normalized()});
  }
  return out;
}

// Calls visit(k, r, area, p) for every sub-triangle centre p within the reach and
// the slide of `point` and within kBallEndReach of centres[k] (r its
// distance from that centre, area what it stands for), facet by facet in the
// grid's barycentric steps: the same points in the same order on every
// visit. A facet that lies wholly beyond a centre's reach is not measured
// against it, and one wholly within the slide's reach skips that test; both
// told from its corners with a rounding slack, so no point's answer changes.
template <class Visit>
void for_each_point(const std::vector<NearFacet>& facets, const Vec3& point, const std::vector<Vec3>& centres,
                    const Sizes& z, Visit&& visit) {
  std::vector<std::size_t> every(centres.size()), live;
  for (std::size_t k = 0; k < centres.size(); ++k) every[k] = k;
  live.reserve(centres.size());
  // A facet of a few points is measured against every centre: bounding it
  // would cost as much as measuring it.
  constexpr int kBoundFrom = 3;
  for (const NearFacet& f : facets) {
    const bool bounded = f.n >= kBoundFrom;
    if (bounded) {
      live.clear();
      for (std::size_t k = 0; k < centres.size(); ++k)
        if ((f.mid - centres[k]).norm() - f.spread <= z.reach + kSlack) live.push_back(k);
      if (live.empty()) continue;
    }
    const std::vector<std::size_t>& near = bounded ? live : every;
    const bool all_near = bounded && (f.mid - point).norm() + f.spread < z.near() - kSlack;
    const auto measure = [&](const Vec3& p) {
      if (!all_near && !((p - point).norm() <= z.near())) return;
      for (const std::size_t k : near) {
        const double r = (p - centres[k]).norm();
        if (r <= z.reach) visit(k, r, f.piece, p, f.normal);
      }
    };
    const Vec3 ab = f.b - f.a, ac = f.c - f.a;
    const int n = f.n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        measure(f.a + ((i + 1.0 / 3.0) * ab + (j + 1.0 / 3.0) * ac) / n);
        if (i + j + 1 < n) measure(f.a + ((i + 2.0 / 3.0) * ab + (j + 2.0 / 3.0) * ac) / n);
      }
  }
}

// Whether the best shell about each centre may reach kBallEndShare, told
// without sorting: the area within the reach is binned a quarter of the
// band wide, and a window one band wide lies within six consecutive bins,
// so their largest sum bounds the best window from above (a hair of slack
// for the order the sums are taken in), for the centres the facets' blocks
// could not rule out. Only windows from the bins an inner radius the best
// shell may take falls in count (a bin's slack either side for rounding):
// a rim or core window the best shell rejects would let a centre through
// to be sorted for nothing. The points are made once for all the centres;
// `within` gets the number of points within `Sizes::last_ring` of each.
std::vector<bool> may_hold_ball(const std::vector<NearFacet>& facets, const Vec3& point,
                                const std::vector<Vec3>& centres, const Sizes& z, std::vector<std::size_t>& within) {
  const double bin = z.band / 4.0;
  constexpr int kBins = static_cast<int>(kBallEndReach / (kBallEndBand / 4.0)) + 2;
  constexpr int kSpan = 6;
  std::vector<std::array<double, kBins>> bins(centres.size(), std::array<double, kBins>{});
  std::vector<double> total(centres.size(), 0.0);
  within.assign(centres.size(), 0);
  for_each_point(facets, point, centres, z, [&](std::size_t k, double r, double area, const Vec3&, const Vec3&) {
    bins[k][static_cast<std::size_t>(std::min(kBins - 1, static_cast<int>(r / bin)))] += area;
    total[k] += area;
    if (r <= z.last_ring()) ++within[k];
  });
  const auto bin_of = [&](double r) { return std::clamp(static_cast<int>(r / bin), 0, kBins - 1); };
  const int first = std::max(0, bin_of(z.min_radius) - 1);
  const int last = std::min(kBins - 1, bin_of(z.reach - z.margin - z.band) + 1);
  std::vector<bool> out(centres.size(), false);
  for (std::size_t c = 0; c < centres.size(); ++c) {
    if (!(total[c] > 0.0)) continue;
    double most = 0.0;
    for (int i = first; i <= last; ++i) {
      double window = 0.0;
      for (int k = i; k < std::min(kBins, i + kSpan); ++k) window += bins[c][static_cast<std::size_t>(k)];
      most = std::max(most, window);
    }
    out[c] = most >= kBallEndShare * total[c] * (1.0 - 1e-9);
  }
  return out;
}

// Whether the best shell about each centre may reach kBallEndShare, told
// from blocks of `cells` x `cells` cells of each facet's grid rather than
// from its points, so a block is measured against a centre once where its
// points would be measured up to 2 * cells^2 times. A block's points lie
// within a ball about its middle, so its distance from a centre bounds
// theirs: its area (its points' count times their piece) counts towards
// every shell its span of distances meets that has an inner radius the best
// shell may take (from the least radius to a band and the margin inside the
// reach), and, where the block lies wholly within the reach and the slide's
// reach, towards the least area within the reach. A centre whose most area
// in any such shell is under kBallEndShare of that least area holds no
// ball: its points' shells are smaller still and its area within the reach
// larger (a margin far above the sums' rounding). Most ends are no ball and
// stop here, the ball's own centres passed on to be measured point by point.
//
// The centres lie on the hinge line `a` through `point`, in order along it,
// so a block is first told from its place along the line and off it: a
// centre's distance from the block's middle is at least how far apart
// their places along the line are, and at least how far the middle lies off
// the line. Where either, less the spread, passes the reach by a millionth
// of a band (far above the rounding of the dot products, the difference of
// squares and the norm, a few parts in 1e15 of the distances involved),
// the block's own distance from the centre, as measured, passes the reach
// too and the block would add nothing to it: so it is not measured.
std::vector<bool> may_reach_share(const std::vector<NearFacet>& facets, const Vec3& point, const Vec3& a,
                                  const std::vector<Vec3>& centres, const Sizes& z, int cells) {
  const double bin = z.band / 4.0;
  constexpr int kBins = static_cast<int>(kBallEndReach / (kBallEndBand / 4.0)) + 3;
  const auto bin_of = [&](double r) { return std::clamp(static_cast<int>(r / bin), 0, kBins - 1); };
  // Per centre, the area that may lie in a shell whose inner radius falls in
  // each bin, as steps (a block's area added at the first bin it meets and
  // taken off past the last), summed in order at the end.
  std::vector<std::array<double, kBins + 1>> steps(centres.size(), std::array<double, kBins + 1>{});
  std::vector<double> least(centres.size(), 0.0);
  std::vector<double> along(centres.size());
  for (std::size_t k = 0; k < centres.size(); ++k) along[k] = (centres[k] - point).dot(a);
  const double spare = 1e-6 * z.band;
  for (const NearFacet& f : facets) {
    const Vec3 ab = f.b - f.a, ac = f.c - f.a;
    const int n = f.n;
    for (int i0 = 0; i0 < n; i0 += cells)
      for (int j0 = 0; i0 + j0 < n; j0 += cells) {
        const int i1 = std::min(n, i0 + cells), j1 = std::min(n, j0 + cells);
        // Two points a cell, one where the cell meets the facet's far edge.
        int count = 0;
        for (int i = i0; i < i1 && j0 < n - i; ++i) {
          const int j_end = std::min(j1, n - i);
          count += 2 * (j_end - j0) - (j_end == n - i ? 1 : 0);
        }
        // The points' barycentric steps run from a third into the block's
        // first cells to a third short of the end of its last.
        const double du = i1 - i0 - 2.0 / 3.0, dv = j1 - j0 - 2.0 / 3.0;
        const Vec3 mid = f.a + ((i0 + i1) * 0.5 * ab + (j0 + j1) * 0.5 * ac) / n;
        const double spread = 0.5 * std::max((du * ab + dv * ac).norm(), (du * ab - dv * ac).norm()) / n + kSlack;
        const double from_point = (mid - point).norm();
        if (from_point - spread > z.near()) continue;
        const bool all_near = from_point + spread < z.near();
        const double area = count * f.piece;
        const Vec3 off = mid - point;
        const double at = off.dot(a), apart = z.reach + spread + spare;
        if (off.squaredNorm() - at * at > apart * apart) continue;
        for (std::size_t k = 0; k < centres.size(); ++k) {
          if (along[k] < at - apart) continue;
          if (along[k] > at + apart) break;
          const double d = (mid - centres[k]).norm();
          const double lo = d - spread, hi = d + spread;
          if (lo > z.reach) continue;
          if (all_near && hi < z.reach) least[k] += area;
          // A shell [r, r + band] meets the block's distances for r from
          // lo - band to hi, and r lies within the reach.
          steps[k][static_cast<std::size_t>(bin_of(lo - z.band))] += area;
          steps[k][static_cast<std::size_t>(bin_of(std::min(hi, z.reach)) + 1)] -= area;
        }
      }
  }
  const int first = std::max(0, bin_of(z.min_radius) - 1);
  const int last = std::min(kBins - 1, bin_of(z.reach - z.margin - z.band) + 1);
  std::vector<bool> out(centres.size(), true);
  for (std::size_t k = 0; k < centres.size(); ++k) {
    double sum = 0.0, most = 0.0;
    for (int b = 0; b <= last; ++b) {
      sum += steps[k][static_cast<std::size_t>(b)];
      if (b >= first) most = std::max(most, sum);
    }
    out[k] = !(most < kBallEndShare * least[k] * (1.0 - 1e-6));
  }
  return out;
}

// Calls measure(lo, hi) for up to `groups` consecutive runs [lo, hi) of
// `count` items side by side (each writes only its own items' slots).
template <class Measure>
void in_groups(std::size_t count, std::size_t groups, Measure&& measure) {
  const std::size_t runs = std::min(groups, count);
  if (runs == 0) return;
  const std::size_t per_run = (count + runs - 1) / runs;
  parallel_for_index(runs, [&](std::size_t g) {
    const std::size_t lo = std::min(count, g * per_run), hi = std::min(count, lo + per_run);
    measure(lo, hi);
  });
}

// About each centre, the distance and area of every point within
// `Sizes::last_ring` of it, in the points' order (each list sized exactly to
// its `within` count), and the area of all its points within the reach,
// summed in the points' order; the points are made once for all the centres.
struct Rings {
  std::vector<std::pair<double, double>> rings;
  double total = 0.0;
};

std::vector<Rings> rings_about(const std::vector<NearFacet>& facets, const Vec3& point,
                               const std::vector<Vec3>& centres, const std::vector<std::size_t>& within,
                               const Sizes& z) {
  std::vector<Rings> out(centres.size());
  for (std::size_t k = 0; k < centres.size(); ++k) out[k].rings.reserve(within[k]);
  const double last = z.last_ring();
  for_each_point(facets, point, centres, z, [&](std::size_t k, double r, double area, const Vec3&, const Vec3&) {
    out[k].total += area;
    if (r <= last) out[k].rings.emplace_back(r, area);
  });
  return out;
}

}  // namespace

// Into buckets by range of distances, a few hundred (their next free places
// stay in cache as the rings are moved to them), each long one bucketed
// again over its own range, a few levels at most, and the short ones
// sorted: a bucket's distances all precede the next bucket's (the bucket of
// a distance never falls as the distance grows), so the order is the one
// sort's, where a list of tens of thousands of rings spread over the reach
// sorts in a few passes and many small sorts. Rings that neither precedes
// are the same two numbers. A short list, or one with a distance that is
// not a finite number, is sorted as it is.
namespace {

constexpr std::ptrdiff_t kShortRings = 256;
constexpr std::uint32_t kRingBuckets = 256;
constexpr int kRingLevels = 3;

void bucket_rings(std::span<std::pair<double, double>> rings, int level) {
  const auto first = rings.begin(), last = rings.end();
  const auto n = static_cast<std::ptrdiff_t>(rings.size());
  if (n < kShortRings || level == kRingLevels) {
    std::sort(first, last);
    return;
  }
  double lo = first->first, hi = first->first;
  for (auto it = first; it != last; ++it) lo = std::min(lo, it->first), hi = std::max(hi, it->first);
  const double scale = static_cast<double>(kRingBuckets) / (hi - lo);
  if (!(hi > lo) || !std::isfinite(scale)) {
    std::sort(first, last);
    return;
  }
  const auto bucket_of = [&](double r) {
    const double t = (r - lo) * scale;
    return t >= static_cast<double>(kRingBuckets - 1) ? kRingBuckets - 1 : static_cast<std::uint32_t>(t);
  };
  std::array<std::uint32_t, kRingBuckets + 1> start{};
  for (auto it = first; it != last; ++it) ++start[bucket_of(it->first) + 1];
  for (std::uint32_t b = 0; b < kRingBuckets; ++b) start[b + 1] += start[b];
  // Each ring moved straight to its bucket's next free place, the one found
  // there taken on in its stead, until a bucket's own ring comes back.
  std::array<std::uint32_t, kRingBuckets> next{};
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (std::uint32_t b = 0; b < kRingBuckets; ++b)
    while (next[b] < start[b + 1]) {
      std::pair<double, double> ring = first[next[b]];
      for (std::uint32_t k = bucket_of(ring.first); k != b; k = bucket_of(ring.first))
        std::swap(ring, first[next[k]++]);
      first[next[b]++] = ring;
    }
  for (std::uint32_t b = 0; b < kRingBuckets; ++b)
    if (start[b + 1] - start[b] > 1) bucket_rings(rings.subspan(start[b], start[b + 1] - start[b]), level + 1);
}

}  // namespace

void sort_rings_by_distance(std::span<std::pair<double, double>> rings) {
  if (rings.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::sort(rings.begin(), rings.end());
    return;
  }
  for (const auto& ring : rings)
    if (!std::isfinite(ring.first)) {
      std::sort(rings.begin(), rings.end());
      return;
    }
  bucket_rings(rings, 0);
}

namespace {

// Sorts a long list of rings in runs side by side, merged in place (at most
// half the list again as scratch); a short one as one run. The same order
// as one sort: rings that neither precedes are the same two numbers.
void sort_rings(std::vector<std::pair<double, double>>& rings) {
  constexpr std::size_t kLong = std::size_t{1} << 15;
  constexpr std::size_t kMostRuns = 8;
  const std::size_t runs = std::min(static_cast<std::size_t>(std::max(thread_limit(), 1)), kMostRuns);
  if (runs < 2 || rings.size() < kLong) {
    sort_rings_by_distance(rings);
    return;
  }
  std::vector<std::ptrdiff_t> edge(runs + 1);
  for (std::size_t k = 0; k <= runs; ++k) edge[k] = static_cast<std::ptrdiff_t>(rings.size() * k / runs);
  const auto at = [&](std::size_t k) { return rings.begin() + edge[k]; };
  parallel_for_index(runs, [&](std::size_t k) { sort_rings_by_distance(std::span(at(k), at(k + 1))); });
  for (std::size_t width = 1; width < runs; width *= 2)
    parallel_for_index((runs + 2 * width - 1) / (2 * width), [&](std::size_t m) {
      const std::size_t lo = 2 * width * m, mid = std::min(runs, lo + width), hi = std::min(runs, lo + 2 * width);
      if (mid < hi) std::inplace_merge(at(lo), at(mid), at(hi));
    });
}

// The best shell in one centre's rings: share of the area within the reach
// and its inner radius. Sorts the rings in place.
//
// The rings past `Sizes::last_ring` are left out, unsorted and unweighed:
// in the sorted order of all the rings they come after every ring kept, so
// the window's sums over the kept rings are taken in the same order as with
// them, to the bit; and a window that ends at one of them is never weighed.
// Its first ring lies within the band of its last (up to the subtraction's
// rounding, a few parts in 1e16 of the band), so its inner radius plus the
// band exceeds reach - margin by the millionth of a band `last_ring` spares
// less that rounding: far above the rounding of either side of the test, so
// the test rejects it as it did. Those rings' area still counts in the total.
std::pair<double, double> best_shell(Rings& about, const Sizes& z) {
  const double total = about.total;
  if (!(total > 0.0)) return {0.0, 0.0};
  std::vector<std::pair<double, double>>& rings = about.rings;
  sort_rings(rings);
  double best = 0.0, at = 0.0, window = 0.0;
  std::size_t lo = 0;
  for (std::size_t hi = 0; hi < rings.size(); ++hi) {
    window += rings[hi].second;
    while (rings[hi].first - rings[lo].first > z.band) window -= rings[lo++].second;
    const double inner = rings[lo].first;
    if (inner < z.min_radius || inner + z.band > z.reach - z.margin) continue;
    if (window > best) best = window, at = inner;
  }
  return {best / total, at};
}

// Whether the shell [inner, inner + band] about `centre` is a ball's and
// not a drum's: a ball's facets face its centre, each tilted towards the
// hinge line `a` as far as its point stands towards the line from the
// centre; a drum or collar round the hinge line lies at one distance from a
// centre on that line too, over a height short against its radius, but its
// wall faces the line square to it and its end faces along it. Over the
// shell, the area-weighted mean of how far each facet's tilt (n.a, n
// turned to face away from the centre) misses its point's ((p - c).a /
// |p - c|) must stay within kBallFacingShare of the mean of the points' own.
bool faces_centre(const std::vector<NearFacet>& facets, const Vec3& point, const Vec3& centre, const Vec3& a,
                  double inner, const Sizes& z) {
  double miss = 0.0, stand = 0.0;
  for_each_point(facets, point, {centre}, z, [&](std::size_t, double r, double area, const Vec3& p, const Vec3& n) {
    if (r < inner || r > inner + z.band || !(r > 0.0)) return;
    const Vec3 out = (p - centre) / r;
    const double tilt = (n.dot(out) < 0.0 ? -n : n).dot(a);
    miss += area * std::abs(tilt - out.dot(a));
    stand += area * std::abs(out.dot(a));
  });
  return miss <= kBallFacingShare * stand;
}

// The ball at one size of search (the unit-scaled lengths `z`).
std::optional<BallEnd> ball_end_at(geometry::MeshRef part, const Vec3& a, const Vec3& point, const Sizes& z) {
  // A part wholly within the reach is no ball at a limb's end but a small
  // link of its own, between the axes it carries.
  bool beyond = false;
  for (Eigen::Index v = 0; v < part.vertices.rows() && !beyond; ++v)
    beyond = (part.vertices.row(v).transpose() - point).norm() > z.near();
  if (!beyond) return std::nullopt;
  const auto facets = facets_near(part, point, z);
  if (facets.empty()) return std::nullopt;
  // The centres along the line: first which may hold a ball, told from
  // blocks of the facets' grids, coarse then fine, and of those left from
  // their points, in up to a few groups side by side (one making of the
  // blocks or points per group, so one group on one thread); then the best
  // shell of each that may, as many at a time as there are groups and their
  // rings fit in kRingBytes (each holds its own sorted copy of the rings, so
  // not all at once, and one at a time on one thread or where one centre's
  // rings fill the budget: their rings gathered in one making of the points,
  // then sorted side by side); then weighed in order (the first of equal
  // shares wins). Each centre's answers depend on it alone, not on the
  // others in its group.
  constexpr int kSteps = 15;
  constexpr std::size_t kSideBySide = 4;
  constexpr std::size_t kRingBytes = std::size_t{4} << 20;
  constexpr std::array<int, 2> kBlockCells = {2, 1};
  std::vector<Vec3> centres;
  for (int i = -kSteps; i <= kSteps; ++i) centres.push_back(point + (z.slide * i / kSteps) * a);
  const std::size_t groups = std::clamp<std::size_t>(static_cast<std::size_t>(thread_limit()), 1, kSideBySide);
  std::vector<std::size_t> open(centres.size());
  std::iota(open.begin(), open.end(), std::size_t{0});
  const auto open_centres = [&](std::size_t lo, std::size_t hi) {
    std::vector<Vec3> group;
    for (std::size_t k = lo; k < hi; ++k) group.push_back(centres[open[k]]);
    return group;
  };
  for (const int cells : kBlockCells) {
    std::vector<char> keep(open.size(), 0);  // written side by side: no packed bits
    in_groups(open.size(), groups, [&](std::size_t lo, std::size_t hi) {
      const std::vector<bool> says = may_reach_share(facets, point, a, open_centres(lo, hi), z, cells);
      for (std::size_t k = lo; k < hi; ++k) keep[k] = says[k - lo];
    });
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < open.size(); ++k)
      if (keep[k]) kept.push_back(open[k]);
    open = std::move(kept);
  }
  std::vector<char> may(centres.size(), 0);  // written side by side: no packed bits
  std::vector<std::size_t> within(centres.size(), 0);
  in_groups(open.size(), groups, [&](std::size_t lo, std::size_t hi) {
    std::vector<std::size_t> counts;
    const std::vector<bool> says = may_hold_ball(facets, point, open_centres(lo, hi), z, counts);
    for (std::size_t k = lo; k < hi; ++k) may[open[k]] = says[k - lo], within[open[k]] = counts[k - lo];
  });
  std::vector<std::size_t> asked;
  for (std::size_t k = 0; k < centres.size(); ++k)
    if (may[k]) asked.push_back(k);
  std::vector<std::pair<double, double>> shells(centres.size());
  constexpr std::size_t kRingPointBytes = sizeof(std::pair<double, double>);
  for (std::size_t from = 0; from < asked.size();) {
    std::vector<Vec3> batch;
    std::vector<std::size_t> sizes;
    std::size_t bytes = 0;
    while (from + batch.size() < asked.size() && batch.size() < groups) {
      const std::size_t c = asked[from + batch.size()];
      if (!batch.empty() && bytes + within[c] * kRingPointBytes > kRingBytes) break;
      bytes += within[c] * kRingPointBytes;
      batch.push_back(centres[c]);
      sizes.push_back(within[c]);
    }
    auto rings = rings_about(facets, point, batch, sizes, z);
    parallel_for_index(batch.size(), [&](std::size_t k) { shells[asked[from + k]] = best_shell(rings[k], z); });
    from += batch.size();
  }
  // The centres whose shell holds the share, the largest share first (the
  // first of equal shares), and of those the first whose shell is a ball's.
  std::vector<std::size_t> holding;
  for (std::size_t k = 0; k < centres.size(); ++k)
    if (shells[k].first >= kBallEndShare) holding.push_back(k);
  std::stable_sort(holding.begin(), holding.end(),
                   [&](std::size_t x, std::size_t y) { return shells[x].first > shells[y].first; });
  for (const std::size_t k : holding) {
    const auto [share, inner] = shells[k];
    if (faces_centre(facets, point, centres[k], a, inner, z))
      return BallEnd{centres[k], inner + 0.5 * z.band, share};
  }
  return std::nullopt;
}

}  // namespace

std::optional<BallEnd> ball_end_as_drawn(geometry::MeshRef part, const Vec3& axis, const Vec3& point) {
  const double norm = axis.norm();
  if (!(norm > 0.0) || !std::isfinite(norm) || !point.allFinite() || part.faces.cols() != 3) return std::nullopt;
  const Vec3 a = axis / norm;
  for (const double unit : kBallEndUnits)
    if (auto ball = ball_end_at(part, a, point, Sizes(unit))) return ball;
  return std::nullopt;
}

std::optional<BallEnd> ball_end_at_own_size(geometry::MeshRef part, const Vec3& axis, const Vec3& point) {
  const double norm = axis.norm();
  if (!(norm > 0.0) || !std::isfinite(norm) || !point.allFinite() || part.faces.cols() != 3) return std::nullopt;
  const Vec3 a = axis / norm;
  // A limb drawn far smaller or larger than those the lengths are made for
  // (its reach past the hinge point outside what the units span): searched
  // at every unit taken at the limb's own size, its reach over
  // kBallEndLimbReach, so its ball is found as a limb's of that size is.
  double far = 0.0;
  for (Eigen::Index v = 0; v < part.vertices.rows(); ++v)
    far = std::max(far, (part.vertices.row(v).transpose() - point).norm());
  if (!(far > 0.0) || !std::isfinite(far)) return std::nullopt;
  const double own = far / kBallEndLimbReach;
  const auto [least, most] = std::minmax_element(kBallEndUnits.begin(), kBallEndUnits.end());
  if (own >= *least && own <= *most) return std::nullopt;
  for (const double unit : kBallEndUnits)
    if (auto ball = ball_end_at(part, a, point, Sizes(own * unit))) return ball;
  return std::nullopt;
}

std::optional<BallEnd> ball_end(geometry::MeshRef part, const Vec3& axis, const Vec3& point) {
  if (auto ball = ball_end_as_drawn(part, axis, point)) return ball;
  return ball_end_at_own_size(part, axis, point);
}

}  // namespace kinemora::joints
