#pragma once
// Repeated finger chains: the fingers of one hand repeat the same chain of
// parts, so a hinge found where one finger's segment meets the next is the
// hinge of the same meeting on the fingers that repeat it.
//
// carry_finger_hinges(parts, joints): `joints` is the tree in part names,
// changed in place (no joint added, removed or reordered). Two joints are
// the same meeting when their children have the same shape, their parents
// have the same shape (surface area, and the spread along the principal
// directions, within kChainShapeTol) and the rigid motion that carries one
// child onto the other (its principal frame, each direction signed by the
// surface's skew along it, one unskewed direction of a mirror-symmetric
// part following from the other two) carries the one parent's centre onto
// the other's (within kChainPlaceTol of the two parts' spreads, summed;
// not asked of two fingers of one palm, which share their parent). A hinge
// counts where the line it carries over passes within kChainMeetReach of
// the child's spread of the joint's meeting point. A FIXED joint of a weak
// source ("geometric:fixed-default", "geometric:fixed-symmetry-only") whose
// meetings are hinges (REVOLUTE with an axis, of no declared or protected
// source) in at least kChainVoteShare of the group (itself counted: a copy
// left rigid for want of evidence shows nothing either way, so half the
// group decides, one knuckle read of two copies), every hinge carried onto
// it within kChainAgreeDeg and kChainPlaceTol of the child's spread of the
// others, becomes the first hinge carried over: a REVOLUTE about that line,
// kSourceChainVote, the first hinge's confidence (capped at
// kChainVoteMaxConfidence, below the review gate's auto-accept).
// A child whose principal frame is not fixed by its shape (two equal
// moments, or two directions without skew to sign them by) matches nothing.
// Returns the number of joints changed. Deterministic: joints in order.
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceChainVote = "pattern:chain-vote";
inline constexpr double kChainShapeTol = 0.05;
inline constexpr double kChainPlaceTol = 0.05;
inline constexpr double kChainAgreeDeg = 5.0;
inline constexpr double kChainVoteShare = 0.5;
inline constexpr double kChainVoteMaxConfidence = 0.75;
inline constexpr double kChainMeetReach = 0.5;

int carry_finger_hinges(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
