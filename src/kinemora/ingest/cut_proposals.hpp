#pragma once
// Candidate cut planes for one fused, watertight shell.
//
// The shell's cross-section area is sampled at 80 interior offsets along its
// largest-span principal axis (the end caps are never sectioned), snapped to
// 1e-9 of its peak (so a prismatic stretch reads as one flat run despite
// rounding) and smoothed with a centred 5-wide moving average (samples past
// either end count as 0).
// Two signals are read from that profile:
//   - a neck: a local minimum whose topographic prominence reaches 0.12 of
//     the profile's range (score = prominence / range);
//   - a step: a jump between neighbouring samples of at least 0.35 of the
//     range, with both sides at least 0.3 of the peak area, that is a local
//     maximum of the jumps (score = jump / range; the plane sits between the
//     two samples).
// Nothing is proposed within 5 samples of either end. Candidates are ranked
// by score (necks before steps, lower index first on ties); a candidate
// within 0.06 x span of one kept before it is dropped. The first `max_cuts`
// survivors come back; a negative `max_cuts` counts as 0. Never throws: any
// failure gives an empty list. Each proposal's point is the axis times the
// plane's offset (the plane's point nearest the origin), its normal the axis.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ingest {

inline constexpr int kCutSamples = 80;
inline constexpr int kCutSmooth = 5;
inline constexpr double kMinValleyProminence = 0.12;
inline constexpr double kMinStepFraction = 0.35;
inline constexpr double kMinStepSideFraction = 0.3;
inline constexpr int kCutEdgeGuard = 5;
inline constexpr double kCutMergeFraction = 0.06;

struct CutProposal {
  geometry::Vec3 point;
  geometry::Vec3 normal;
  double score = 0.0;
  std::string kind;  // "neck" or "step"
  int axis_index = 0;

  // The cut-plane record {"point": [x, y, z], "normal": [x, y, z]}.
  Json to_plane() const;
  bool operator==(const CutProposal&) const = default;
};

std::vector<CutProposal> propose_cuts(const geometry::TriMesh& mesh, int max_cuts = 6);
std::vector<Json> propose_cut_planes(const geometry::TriMesh& mesh, int max_cuts = 6);

// The principal inertia directions ordered by the vertices' span along them,
// largest first (ties: the later direction first); the world axes when the
// inertia cannot be computed.
std::array<geometry::Vec3, 3> principal_axes_by_span(const geometry::TriMesh& mesh);

// Section area at each offset t along `axis` (plane through axis * t).
std::vector<double> area_profile(const geometry::TriMesh& mesh, const geometry::Vec3& axis,
                                 const std::vector<double>& ts);

// Centred moving average of width w, zero beyond the ends; unchanged when
// w <= 1 or the array is shorter than w.
std::vector<double> smooth_profile(const std::vector<double>& a, int w);

// Local maxima of x with their topographic prominence (over the whole
// array): the first and last samples are never peaks; a flat top is reported
// once, at its middle sample (the lower middle for an even run). Only peaks
// whose prominence is at least `min_prominence` are returned, ascending.
struct Peaks {
  std::vector<std::size_t> indices;
  std::vector<double> prominences;
};
Peaks find_peaks(const std::vector<double>& x, double min_prominence);

// Necks (sample index, score) and steps (boundary index, score), ascending.
std::vector<std::pair<std::size_t, double>> profile_valleys(const std::vector<double>& profile);
std::vector<std::pair<std::size_t, double>> profile_steps(const std::vector<double>& profile);

}  // namespace kinemora::ingest
