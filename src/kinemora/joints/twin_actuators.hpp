#pragma once
// Twin actuators: identical linear actuators driven together (the two forks
// of a forklift, a dual-rod lift, replicated sliders on one carriage) move
// as one degree of freedom. One member of each set leads; every other
// member mimics it with multiplier +1 (same sense) or -1 (opposite axis).
//
// couple_twin_actuators(parts, joints): in place; returns the number of
// followers coupled. It reads kinds, axes, limits and mesh extents only (no
// names, no sources) and never adds, removes or reorders joints.
//  - Candidates: PRISMATIC joints with an axis and no mimic, grouped by
//    parent (parents in first-seen order, candidates in list order).
//  - Within a parent, each member not yet grouped leads in turn and gathers
//    the later ungrouped members that match it (never a member matched only
//    to another member): axes parallel within kTwinAngleTolDeg either sense;
//    travels (|upper - lower|, 0 without limits) equal within kTwinTravelTol
//    of the larger; child sizes (bounding-box diagonal, 0 for a missing part
//    or one without vertices) equal within kTwinSizeTol of the larger. Two
//    zero travels or two zero sizes match.
//  - The leader of a group is its most confident member (the earliest on a
//    tie); its `actuated` becomes true when absent. Each follower gets
//    mimic (leader's child, +1.0 or -1.0 by the sign of the axes' dot
//    product) and the leader's `actuated`.
// Errors: none of its own (a zero axis matches nothing).
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kTwinAngleTolDeg = 8.0;
inline constexpr double kTwinTravelTol = 0.3;
inline constexpr double kTwinSizeTol = 0.25;

int couple_twin_actuators(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
