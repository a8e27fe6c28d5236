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
//     phalanges all curl one way. A side so taken is passed on in turn, round
//     by round, to the probed hinges next to it that have none yet (a
//     finger's base, whose sweep meets nothing as the palm it turns in is its
//     own parent, takes its tip's side through the phalanx between them).
//     A bounded finding then
//     narrows the prior to its intersection with the suggestion when that has
//     width and differs, appending "+sim:self-collision-clamped" to
//     limits_source; a prior is never widened. A hinge's finding that stops
//     both ways within kJammedPlay of its rest (jammed_at_rest) neither names
//     a side nor narrows the prior: the shapes press into each other
//     whichever way it turns (a linkage's other bars, which the sweep holds
//     still while this one turns alone, or a seat drawn tight), which says
//     where the model is tight, not where the joint's travel ends. A
//     two-sided prior so clamped on one side whose hinges next to it in its
//     chain (its parent's joint where its parent carries no other joint that
//     moves, its child's where its child carries only that one: a wrist
//     carrying a hand's fingers does not curl with them, nor a limb with
//     the one hung beside it from the same body),
//     on lines within kChainParallelDeg of its own, all lie on the
//     other side, read in its own axis sign (one-sided ranges the sweep or
//     the geometry put on their side: kSweepSource, kFreeSideSuffix or
//     side_read_from_geometry), then keeps only its part on that side,
//     appending kChainSideSuffix: a phalanx drawn straight meets its
//     stop a few degrees the way it does not curl, and the rest of its
//     finger says which way it does. A prior of one of a four-bar's twin cranks (`twins`, from
//     joints::twin_cranks) goes, after every other joint, on the side its
//     twin's range lies on, read in its own axis sign, where that range is
//     one-sided and read from the sweep or the geometry (no bare borrowed
//     range): its part of a two-sided prior on that side, a one-sided prior
//     mirrored there, no longer than the twin's travel, appending
//     kTwinCrankSuffix. Its own finding is not used: swept alone, it meets the
//     coupler its twin holds still on the side the linkage turns it to;
//   - otherwise a bounded finding with width sets the suggested limits and
//     limits_source "sim:self-collision-sweep";
//   - otherwise (unbounded, or a suggestion of zero width: the joint was stuck
//     at its rest pose, which says nothing about its travel) a joint widened
//     for the sweep (child in `original`) gets its pre-widen limits back
//     (possibly none) and is not listed: it stays for human review.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/twin_cranks.hpp"
#include "kinemora/models.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

using Limits = std::optional<std::pair<double, double>>;

inline constexpr const char* kSweepSource = "sim:self-collision-sweep";
inline constexpr const char* kClampSuffix = "+sim:self-collision-clamped";
inline constexpr const char* kFreeSideSuffix = "+sim:free-side";
inline constexpr const char* kTwinCrankSuffix = "+sim:twin-crank";
inline constexpr const char* kChainSideSuffix = "+sim:chain-side";

// The mark a limits source ends with where the physics screen already
// clamped its prior or put it on its twin crank's or its chain's side (the
// screen takes such a range as its own finding), or none.
inline std::optional<std::string_view> screened_mark(std::string_view source) {
  for (const std::string_view mark : {kClampSuffix, kTwinCrankSuffix, kChainSideSuffix})
    if (source.ends_with(mark)) return mark;
  return std::nullopt;
}

// A prior is one-sided when it lies on one side of zero: its smaller bound is
// at most this share of its larger one.
inline constexpr double kOneSidedShare = joints::kOneSidedShare;
// When the sweep met contacts on both sides, the mirrored side counts as
// clearly freer when the sweep reaches at least this share of the prior's
// travel further on it than on the prior's side.
inline constexpr double kFreeSideMargin = 0.25;

// A hinge's sweep that meets contacts within this turn both ways found it
// jammed as drawn, not its travel.
inline constexpr double kJammedPlay = 15.0 * 3.14159265358979323846 / 180.0;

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

// Whether `suggested` (a bounded sweep finding of a joint of `kind` over the
// range `swept`) met contacts both ways within kJammedPlay: each side swept
// (of some span) and stopped short of it. Only a hinge's, as a slide's play
// is no angle; a one-sided range's other side is not swept, and a stop met
// at once on its own side is a stop.
bool jammed_at_rest(JointKind kind, const std::pair<double, double>& swept, const std::pair<double, double>& suggested);

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original = {},
                                                   const std::map<std::string, std::pair<double, double>>& clamp = {},
                                                   const std::map<std::string, joints::TwinCrank>& twins = {});

}  // namespace kinemora::pipeline
