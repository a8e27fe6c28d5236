#pragma once
// Joint limits from the physics screen's self-collision sweep.
//
// apply_sim_limit_estimates(joints, report, original, clamp) changes limits
// in place and returns the child names whose limits a sweep finding changed,
// in joint order. Per joint (the report's result for its child; a later
// result for the same child wins; a finding is "bounded" when the result has
// limits_bounded and suggested_limits):
//   - child in `clamp` (limits from the corpus motion prior): the joint
//     starts from its prior. A one-sided prior (one_sided_probe) whose bounded
//     finding shows its own side blocked within its travel while the mirrored
//     side met nothing, or blocked clearly sooner than the mirrored side
//     (free_side_of), is mirrored about zero, appending "+sim:free-side" to
//     limits_source: the table's sign is about the axes of the robots it was
//     learned from, and ours may point the other way. A probed one-sided
//     prior whose own finding names neither side takes the side every probed
//     one-sided hinge next to it in its chain (the joint of its parent, those
//     of its children) on a line within kChainParallelDeg of its own names by
//     its sweep, read in its own axis sign, where they agree: a finger's
//     phalanges all curl one way. A bounded finding then
//     narrows the prior to its intersection with the suggestion when that has
//     width and differs, appending "+sim:self-collision-clamped" to
//     limits_source; a prior is never widened;
//   - otherwise a bounded finding with width sets the suggested limits and
//     limits_source "sim:self-collision-sweep";
//   - otherwise (unbounded, or a suggestion of zero width: the joint was stuck
//     at its rest pose, which says nothing about its travel) a joint widened
//     for the sweep (child in `original`) gets its pre-widen limits back
//     (possibly none) and is not listed: it stays for human review.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/models.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

using Limits = std::optional<std::pair<double, double>>;

inline constexpr const char* kSweepSource = "sim:self-collision-sweep";
inline constexpr const char* kClampSuffix = "+sim:self-collision-clamped";
inline constexpr const char* kFreeSideSuffix = "+sim:free-side";

// A prior is one-sided when it lies on one side of zero: its smaller bound is
// at most this share of its larger one.
inline constexpr double kOneSidedShare = joints::kOneSidedShare;
// When the sweep met contacts on both sides, the mirrored side counts as
// clearly freer when the sweep reaches at least this share of the prior's
// travel further on it than on the prior's side.
inline constexpr double kFreeSideMargin = 0.25;

// Hinges next to each other in a chain whose lines are within this angle of
// parallel (either way) travel to one side together.
inline constexpr double kChainParallelDeg = 10.0;

// The range a one-sided prior is swept over, the prior and its mirror image
// about zero together, so the sweep sees both sides of the joint; none for a
// two-sided prior or one without width.
Limits one_sided_probe(const std::pair<double, double>& prior);

// The prior mirrored onto its free side when `suggested` (a sweep over
// one_sided_probe(prior)) stopped on the prior's side within its travel and
// either ran the whole travel on the other side or reached at least
// kFreeSideMargin of that travel further on it; none when the prior is not
// one-sided or the sweep shows no clear difference.
Limits free_side_of(const std::pair<double, double>& prior, const std::pair<double, double>& suggested);

// The side of zero (+1 or -1, in the joint's own axis sign) that `suggested`
// (a sweep over one_sided_probe(prior)) shows the joint free to travel to: a
// side that ran the whole travel against one that stopped within it, or one
// that reached at least kFreeSideMargin of the travel further; none when the
// prior is not one-sided or the sweep shows no clear difference.
std::optional<double> swept_side(const std::pair<double, double>& prior, const std::pair<double, double>& suggested);

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original = {},
                                                   const std::map<std::string, std::pair<double, double>>& clamp = {});

}  // namespace kinemora::pipeline
