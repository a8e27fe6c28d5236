#pragma once
// The middle axis of a wrist of three axes through one point.
//
// A wrist or a neck that rolls, yaws and pitches about one centre carries a
// small middle piece (a cross, a yoke, a ball) between the link before it
// and the part after it. Where the roll before the piece and the pitch after
// it were found and meet in one point, the piece turns about the line
// through that point across both: the third axis of the set, whatever the
// piece's own turn (which tilts the pitch away from square to the roll by
// as much). The chain points to the line; the piece's meeting with the link
// before it must show it: on one part, the vertices next to the other part lie on
// circles about that line on both sides of the point, round the other
// part's (the two cheeks of the yoke round the piece's ends). On coarse meshes, whose round
// walls are a few long facets, the vertices show what the faces' curvature
// cannot.
//
// turn_wrist_middles(parts, joints) -> the number of joints turned.
// `joints` is the tree in part names; changed in place. A joint J is asked
// when it is FIXED for want of evidence ("geometric:fixed-default"), not a
// loop joint, between two mesh parts (by name; of repeated names the later
// counts). The joint above it (whose child is J's parent) and one below it
// (whose parent is J's child; each in order until one passes) must be
// turning joints with axes, not loop joints, their directions within
// kCrossSquareDeg of a right angle, and their lines at most kCrossOpenShare
// times the smaller part's box diagonal apart: the point W midway between
// their nearest points. The chain's line runs through W across both
// directions and within half its diagonal of the smaller part's centre.
// Lines further apart than kCrossReach times that diagonal are a wrist drawn
// opened along its middle axis (the piece moved along its own line, which
// carries the line after it that far off the line before): the child is
// read moved back by the gap between the two nearest points, as drawn
// assembled, in every test below. On each part
// the line is then read off its own cheeks: the part's vertices next to the
// other, split at the line's point, each side's circle centre seen along
// the line (least squares), the line through the two centres, three times
// over; kept only within kCrossTiltDeg of the chain's line and with its
// point within kCrossReach times the smaller diagonal of it (a roll read a
// few degrees or a millimetre or two off moves the chain's line as much),
// else the chain's line. The evidence, about that part's line, asked of the parent,
// then of the child: the part's vertices within
// kCrossBand times the smaller diagonal of the other part, split at W along
// the line, at least
// kCrossMinPoints on each side, and on each side at least kCrossRingShare of
// them within kCrossRingTol of their median distance from the line, those
// covering at least kCrossMinArcDeg of the turn about it (the turn less the
// widest gap between neighbouring angles), the median distance at least
// kCrossMinRadius of the smaller diagonal; and at least kCrossInsideShare of
// the other part's vertices next to it lie within the larger of the two
// rings' radii (grown by kCrossRingTol): the cheeks wrap the piece, not the
// piece's own round ends a flat cheek. Then J becomes a REVOLUTE about
// the line (origin: its origin projected on it, full-turn limits),
// confidence kCrossConfidence (below the review gate's auto-accept), source
// kSourceCrossAxis, with the evidence in words. The joints above and below
// are read as they stand before the pass.
//
// In: parts in metres, axes and origins in the world frame. Deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceCrossAxis = "geometric:cross-axis";
inline constexpr double kCrossConfidence = 0.55;
inline constexpr double kCrossSquareDeg = 30.0;
inline constexpr double kCrossTiltDeg = 10.0;
inline constexpr double kCrossReach = 0.05;
inline constexpr double kCrossOpenShare = 0.25;
inline constexpr double kCrossBand = 0.08;
inline constexpr std::size_t kCrossMinPoints = 12;
inline constexpr double kCrossRingShare = 0.5;
inline constexpr double kCrossRingTol = 0.1;
inline constexpr double kCrossMinArcDeg = 180.0;
inline constexpr double kCrossMinRadius = 0.1;
inline constexpr double kCrossInsideShare = 0.8;

std::size_t turn_wrist_middles(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
