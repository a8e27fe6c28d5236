#pragma once
// A shaft held at both ends: a part that meets the other at two separate
// places along one line, each a round seat on both parts about that line.
//
// A drive's output link or a crank borne in a housing touches it at both
// ends of its shaft: the motor's face on one side and a bearing on the
// other, each a round seat (a disc, a ring, a bore) about the same line.
// Screws that fix a cover or hold a motor on its face lie beside the shaft
// and show round holes too, but only where the face is: no screw runs
// through both ends. So where the knuckle test found a shared round line
// and refused it only for other shared lines of its direction beside it (a
// bolt pattern), the line is still the pivot when both parts' meeting
// vertices split along it into two ends far apart, the line rings round
// on both parts at each end, and no other line of its direction does so at
// both ends.
//
// turn_shafts_held_at_both_ends(parts, joints) -> the number of joints
// turned. A joint J is asked when it is FIXED for want of evidence
// ("geometric:fixed-default"), not a loop joint, between two mesh parts (by
// name; of repeated names the later counts), and bolted_lines(child,
// parent) (joints/knuckle.hpp) gives a line L. The meeting vertices: each
// part's vertices within kShaftBand times the smaller part's box diagonal
// of the other part. Sorted by their place along L, their widest gap must
// be at least kShaftEndGap of their spread, and the spread at least
// kShaftMinSpread of the smaller diagonal: the two ends. A line rings at an
// end when, on each part, the end's meeting vertices at one distance from
// the line (within kShaftRingBin of the smaller diagonal; at least
// kShaftRingMinRadius of it from the line; at least kShaftRingPoints
// vertices) cover at least kShaftRingArcDeg of the turn about it (the turn
// less the widest gap between neighbouring angles). Of L and the lines of
// L's direction through the points of bolted_lines' others, exactly one
// must ring at both ends: the pivot P (where two or more do, bolts run
// through both ends and J stays as it is; so it does where none does). J
// becomes a REVOLUTE about P (origin: J's origin projected on it, full-turn
// limits), confidence kShaftConfidence (below the review gate's
// auto-accept), source kSourceShaftEnds, with the evidence in words.
//
// In: parts in metres, the world frame. Deterministic: joints in order,
// no sampling.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceShaftEnds = "geometric:shaft-ends";
inline constexpr double kShaftConfidence = 0.6;
inline constexpr double kShaftBand = 0.015;
inline constexpr double kShaftEndGap = 0.3;
inline constexpr double kShaftMinSpread = 0.3;
inline constexpr double kShaftRingBin = 0.02;
inline constexpr double kShaftRingMinRadius = 0.01;
inline constexpr std::size_t kShaftRingPoints = 8;
inline constexpr double kShaftRingArcDeg = 270.0;

std::size_t turn_shafts_held_at_both_ends(const std::vector<AssemblyPart>& parts,
                                          std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
