/*
 * Turns a mesh into a ranked list of cut planes by reducing it to a one-dimensional area curve.
 * propose_cuts picks the longest axis, samples areas along it, snaps and smooths them, then passes
 * the same profile to profile_valleys and profile_steps. Both return sample indices with scores
 * relative to the profile's range, which lets necks and steps compete in one ranking. Indices turn
 * back into positions through the offsets ts, so profile and ts must stay the same length and
 * order.
 */
#include "kinemora/ingest/cut_proposals.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/plane_cut.hpp"

namespace kinemora::ingest {

using geometry::Vec3;

Json CutProposal::to_plane() const {
  return Json{{"point", {point.x(), point.y(), point.z()}}, {"normal", {normal.x(), normal.y(), normal.z()}}};
}

std::array<Vec3, 3> principal_axes_by_span(const geometry::TriMesh& mesh) {
  std::array<Vec3, 3> dirs{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  // If the inertia computation throws, dirs still holds the world axes, and the span ordering
  // below applies to those instead.
  try {
    const auto axes = geometry::principal_axes(geometry::mass_properties(mesh).inertia).axes;
    for (int j = 0; j < 3; ++j) dirs[static_cast<std::size_t>(j)] = axes.col(j);
  } catch (const std::exception&) {
  }
  std::array<double, 3> span{};
  for (std::size_t j = 0; j < 3; ++j) {
    const Eigen::VectorXd proj = mesh.vertices * dirs[j];
    // maxCoeff and minCoeff need at least one element, so a mesh without vertices gets span 0.
    span[j] = proj.size() ? proj.maxCoeff() - proj.minCoeff() : 0.0;
  }
  std::array<std::size_t, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return span[a] < span[b]; });
  // The sort is ascending and read backwards, which puts the later direction first on ties: spans
  // 2, 2, 1 sort to 2, 0, 1 and come back as directions 1, 0, 2.
  return {dirs[order[2]], dirs[order[1]], dirs[order[0]]};
}

std::vector<double> area_profile(const geometry::TriMesh& mesh, const Vec3& axis, const std::vector<double>& ts) {
  std::vector<double> out(ts.size(), 0.0);
  for (std::size_t i = 0; i < ts.size(); ++i) {
    try {
      out[i] = geometry::section_area(mesh, {axis * ts[i], axis});
    } catch (const std::exception&) {
      // One failing section counts as area 0 and the remaining samples are still measured.
      out[i] = 0.0;
    }
  }
  return out;
}

std::vector<double> smooth_profile(const std::vector<double>& a, int w) {
  if (w <= 1 || a.size() < static_cast<std::size_t>(w)) return a;
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  // numpy's "same" convolution centres an odd kernel; an even one leans left.
  const std::ptrdiff_t left = (w - 1) / 2 + ((w % 2 == 0) ? 1 : 0);
  std::vector<double> out(a.size(), 0.0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::ptrdiff_t k = 0; k < w; ++k) {
      const std::ptrdiff_t j = i - left + k;
      // The divisor stays w even where the window overhangs, so a constant 1 with w = 5 reads 0.6,
      // 0.8, 1 from the end inwards. kCutEdgeGuard keeps this artificial slope out of the results.
      if (j >= 0 && j < n) sum += a[static_cast<std::size_t>(j)] / w;
    }
    out[static_cast<std::size_t>(i)] = sum;
  }
  return out;
}

Peaks find_peaks(const std::vector<double>& x, double min_prominence) {
  Peaks out;
  const std::size_t n = x.size();
  if (n < 3) return out;
  std::vector<std::size_t> peaks;
  std::size_t i = 1;
  const std::size_t last = n - 1;
  while (i < last) {
    if (x[i - 1] < x[i]) {
      std::size_t ahead = i + 1;
      while (ahead < last && x[ahead] == x[i]) ++ahead;
      if (x[ahead] < x[i]) {
        // ahead is the first sample past the flat top: a top over samples 3 to 6 gives ahead = 7
        // and peak 4. Sample ahead is lower than its left neighbour, so the scan can skip it.
        peaks.push_back((i + ahead - 1) / 2);
        i = ahead;
      }
    }
    ++i;
  }
  for (const std::size_t p : peaks) {
    double left_min = x[p];
    // Testing k before decrementing it lets the walk start at p and include sample 0 without
    // unsigned wrap-around. Each walk stops at the first strictly higher sample: in 0, 3, 1, 5, 0
    // the peak 3 has minima 0 and 1, hence prominence 2.
    for (std::size_t k = p + 1; k-- > 0 && x[k] <= x[p];) left_min = std::min(left_min, x[k]);
    double right_min = x[p];
    for (std::size_t k = p; k < n && x[k] <= x[p]; ++k) right_min = std::min(right_min, x[k]);
    const double prominence = x[p] - std::max(left_min, right_min);
    if (prominence >= min_prominence) {
      out.indices.push_back(p);
      out.prominences.push_back(prominence);
    }
  }
  return out;
}

std::vector<std::pair<std::size_t, double>> profile_valleys(const std::vector<double>& profile) {
  std::vector<std::pair<std::size_t, double>> out;
  if (profile.empty()) return out;
  const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
  const double rng = *hi - *lo;
  // A flat profile has no features, and the scores below divide by rng.
  if (!(rng > 0.0)) return out;
  std::vector<double> neg(profile.size());
  std::transform(profile.begin(), profile.end(), neg.begin(), [](double v) { return -v; });
  // Negating the profile turns valleys into peaks while leaving prominences in area units, hence
  // the threshold scaled by rng.
  const Peaks peaks = find_peaks(neg, kMinValleyProminence * rng);
  const std::size_t n = profile.size();
  for (std::size_t k = 0; k < peaks.indices.size(); ++k) {
    const std::size_t i = peaks.indices[k];
    if (i >= static_cast<std::size_t>(kCutEdgeGuard) && i + kCutEdgeGuard < n)
      out.emplace_back(i, peaks.prominences[k] / rng);
  }
  return out;
}

std::vector<std::pair<std::size_t, double>> profile_steps(const std::vector<double>& profile) {
  std::vector<std::pair<std::size_t, double>> out;
  if (profile.size() < 2) return out;
  const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
  const double rng = *hi - *lo;
  if (!(rng > 0.0)) return out;
  const std::size_t n = profile.size();
  std::vector<double> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) d[i] = std::abs(profile[i + 1] - profile[i]);
  const double floor = kMinStepSideFraction * *hi;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!(d[i] >= kMinStepFraction * rng)) continue;
    // Jump i joins samples i and i + 1, and both must clear the guard: with 80 samples, i runs
    // from 5 to 73.
    if (i < static_cast<std::size_t>(kCutEdgeGuard) || i + 1 + kCutEdgeGuard >= n) continue;
    if (std::min(profile[i], profile[i + 1]) < floor) continue;
    // Equal neighbouring jumps both pass; propose_cuts later merges them, as their planes lie only
    // span / 81 apart.
    if (i > 0 && d[i] < d[i - 1]) continue;
    if (i + 1 < d.size() && d[i] < d[i + 1]) continue;
    out.emplace_back(i, d[i] / rng);
  }
  return out;
}

std::vector<CutProposal> propose_cuts(const geometry::TriMesh& mesh, int max_cuts) {
  try {
    // Rejecting max_cuts <= 0 here also keeps the cast to size_t further down from turning a
    // negative limit into a huge one.
    if (mesh.num_faces() == 0 || max_cuts <= 0) return {};
    const Vec3 axis = principal_axes_by_span(mesh)[0];
    const Eigen::VectorXd proj = mesh.vertices * axis;
    const double lo = proj.minCoeff(), hi = proj.maxCoeff();
    const double span = hi - lo;
    if (!(span > 0.0)) return {};
    std::vector<double> ts(kCutSamples);
    // With lo = 0 and span = 81 the offsets are 1, 2, ... 80, so neither end is hit.
    for (int i = 0; i < kCutSamples; ++i) ts[static_cast<std::size_t>(i)] = lo + (i + 1) * span / (kCutSamples + 1);
    std::vector<double> raw = area_profile(mesh, axis, ts);
    // Sections of a prismatic stretch differ only by rounding; snapping to a
    // grid far below any real change keeps such a stretch one flat run, which
    // the peak finder reports once.
    const double quantum = 1e-9 * *std::max_element(raw.begin(), raw.end());
    // When every section is 0 the quantum is 0 too, and dividing by it would fill the profile with
    // NaN.
    if (quantum > 0.0)
      for (double& a : raw) a = std::round(a / quantum) * quantum;
    const std::vector<double> profile = smooth_profile(raw, kCutSmooth);

    std::vector<CutProposal> candidates;
    for (const auto& [i, s] : profile_valleys(profile))
      candidates.push_back({axis * ts[i], axis, s, "neck", 0});
    for (const auto& [i, s] : profile_steps(profile))
      candidates.push_back({axis * (0.5 * (ts[i] + ts[i + 1])), axis, s, "step", 0});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CutProposal& a, const CutProposal& b) { return a.score > b.score; });

    std::vector<CutProposal> kept;
    // Candidates arrive best first, so a weaker one yields to a stronger neighbour. With span 100
    // and a plane kept at 50, one at 55 is dropped and one at 57 stays.
    for (const auto& c : candidates) {
      const double t = c.point.dot(axis);
      const bool near = std::any_of(kept.begin(), kept.end(), [&](const CutProposal& m) {
        return !(std::abs(t - m.point.dot(axis)) > kCutMergeFraction * span);
      });
      if (!near) kept.push_back(c);
    }
    // Truncating after the merge keeps near-duplicates from using up slots.
    if (kept.size() > static_cast<std::size_t>(max_cuts)) kept.resize(static_cast<std::size_t>(max_cuts));
    return kept;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Json> propose_cut_planes(const geometry::TriMesh& mesh, int max_cuts) {
  std::vector<Json> out;
  // Score and kind are not carried over; only the list order still tells the ranking.
  for (const auto& p : propose_cuts(mesh, max_cuts)) out.push_back(p.to_plane());
  return out;
}

}  // namespace kinemora::ingest
