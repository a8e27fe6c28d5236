#pragma once
// A fourth turning axis through a wrist's point.
//
// Three turning axes of a chain that meet in one point and span every
// direction (a wrist or a hip of three axes through one centre) already turn
// the part at its end every way about that point: a fourth turning joint on
// the next part whose line runs through the same point adds no motion. What
// the geometry read there is the round flange the tool or the hand is
// bolted on (a gripper's base plate on the last wrist link), round about the
// wrist's own line, not a joint.
//
// fix_fourth_wrist_axes(parts, joints) -> the number of joints fixed.
// `joints` is the tree in part names; changed in place (no joint added,
// removed or reordered). A joint J is asked when it is REVOLUTE or
// CONTINUOUS with an axis, not a loop joint, inferred from geometry or a
// pattern (never a declared or protected source), and the three joints up
// the tree from it (the one whose child is J's parent, and so on) are
// turning joints with axes too. When the three lines meet in one point (the
// point nearest all three in least squares lies within reach of each) and
// their directions span space (|det| of the three unit axes at least
// kWristSpanDet), and J's line passes within reach of that point as well
// (plus the farthest any of the three passes it: in a wrist drawn apart
// along its lines the point is known no better, and J's line is carried off
// by the slides of all three), J becomes FIXED at its origin, confidence kWristFourthConfidence (sent to
// review), source kSourceWristFourthAxis, with the reason in words. The
// reach is kWristPointReach times the diagonal of the bounding box of J's
// child part (a part not found, or empty: J is left as it is). The three
// joints above are read as the joints stand before the pass.
//
// In: axes and origins in the world frame, metres. Deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceWristFourthAxis = "geometric:wrist-fourth-axis";
inline constexpr double kWristFourthConfidence = 0.5;
inline constexpr double kWristPointReach = 0.05;
inline constexpr double kWristSpanDet = 0.5;

std::size_t fix_fourth_wrist_axes(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
