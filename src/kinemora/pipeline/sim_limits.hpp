#pragma once
// Joint limits from the physics screen's self-collision sweep.
//
// apply_sim_limit_estimates(joints, report, original, clamp) changes limits
// in place and returns the child names whose limits a sweep finding changed,
// in joint order. Per joint (the report's result for its child; a later
// result for the same child wins; a finding is "bounded" when the result has
// limits_bounded and suggested_limits):
//   - child in `clamp` (limits from the corpus motion prior): a bounded
//     finding narrows the prior to its intersection with the suggestion when
//     that has width and differs, appending "+sim:self-collision-clamped" to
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

#include "kinemora/models.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

using Limits = std::optional<std::pair<double, double>>;

inline constexpr const char* kSweepSource = "sim:self-collision-sweep";
inline constexpr const char* kClampSuffix = "+sim:self-collision-clamped";

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original = {},
                                                   const std::map<std::string, std::pair<double, double>>& clamp = {});

}  // namespace kinemora::pipeline
