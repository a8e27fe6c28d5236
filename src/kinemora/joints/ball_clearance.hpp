#pragma once
// The second axis of a ball-ended hinge, read from how the parts clear each
// other. An elbow that rolls and bends, a knee or a neck of two axes whose
// moving part ends in a ball about the point where the axes cross: the other
// part often shows nothing round across the hinge (a flat end face, a plain
// socket), and a ball is round every way, so neither surface says which line
// across the hinge the second axis takes. The parts' shells do: about the
// joint's own line the moving part swings clear of the other through a wide
// arc (the cut-outs, the set-back end face that make room for the bend),
// about any other line across the hinge its shell strikes the other part
// within a few degrees.
//
// clearance_axis(ball_part, other, ball, axis) -> the line, or none.
// Both parts' faces whose centres lie within kClearReach ball radii of the
// ball's centre (the other part's within kClearOtherReach) are sampled
// (geometry::sample_surface, a fixed seed) at about one point per square of
// side radius / kClearSamplesPerRadius (at most kClearMaxSamples points per
// part). A sample of the ball part touches the other part when a sample of
// it lies within kClearTouch sample spacings. About each of
// kClearDirections lines across the hinge (evenly spaced half a turn),
// through each of the centres on the hinge line within kClearCentreSteps
// steps of kClearCentreStep radii of the ball's (a fitted centre is off the
// true one by a little, and a tight socket takes that for a strike), the
// ball part's samples are turned either way in steps of kClearStepDeg up to
// kClearMaxDeg; the free turn that way is the last step before the count of
// touching samples grows past the rest pose's by more than
// max(kClearGrowMin, kClearGrowShare of the samples). A line's free range
// is the sum of both ways. About a centre, its widest line counts when its
// range is at least kClearMinRangeDeg, each way at least kClearEachDeg (a
// turn that only lifts the part off its seat one way is no bend) or, held
// one way after at least kClearStopDeg, with the part kept on its seat the
// other (the count of touching samples never below kClearSeatShare of the
// rest pose's at a step of the wider way: a bend exported at the end of its
// range slides on in its socket, a part lifting off a face leaves it), less than
// the whole sweep at least one way (free to kClearMaxDeg both ways, the line
// meets no stop and its range is the sweep's bound, not measured), and every
// line at least kClearApartDeg from it has at most kClearRivalShare of its
// range: one clear way to bend, not a ball free every way (a ball alone in a
// socket) nor one held every way. Of the centres where one counts, the one where it
// stands out most (its range less the widest rival's; the first of equals,
// centres nearest the ball's first) gives the record: the line (canonical
// sign) through that centre, child_arc_deg its free range, radii the
// ball's.
//
// The answer must not hang on the pose the parts were exported in. Turned
// about the hinge, the ball part's cut-outs meet the other part's only at
// some turns, so where the part as exported shows no line it is read again
// turned about the hinge by kClearRollStepDeg steps up to kClearRollSteps
// either way, nearest first (of a step's two turns, the one whose line
// stands out more); the line is turned back with the part. A ball part
// round about the hinge is not read again: turned one step, at most
// kClearRoundShare of its samples lie beyond the touch distance of all of
// its own samples as exported, so a turn shows the other part what the pose
// as exported showed (a drive's housing, a plain shaft end).
//
// In: metres, the world frame; `axis` unit or not (a zero axis gives none).
// Deterministic: fixed seeds, lines measured independently.
#include <optional>
#include <string_view>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/ball_end.hpp"
#include "kinemora/joints/knuckle.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceBallClearance = "geometric:ball-clearance-axis";
inline constexpr double kBallClearanceConfidence = 0.55;
inline constexpr double kClearReach = 2.2;
inline constexpr double kClearOtherReach = 2.8;
inline constexpr double kClearSamplesPerRadius = 30.0;
inline constexpr std::size_t kClearMaxSamples = 30000;
inline constexpr double kClearTouch = 2.0;
inline constexpr int kClearDirections = 12;
inline constexpr int kClearCentreSteps = 2;
inline constexpr double kClearCentreStep = 0.025;
inline constexpr double kClearStepDeg = 3.0;
inline constexpr double kClearMaxDeg = 90.0;
inline constexpr double kClearGrowShare = 0.002;
inline constexpr double kClearGrowMin = 20.0;
inline constexpr double kClearMinRangeDeg = 90.0;
inline constexpr double kClearEachDeg = 15.0;
inline constexpr double kClearStopDeg = 3.0;
inline constexpr double kClearSeatShare = 2.0 / 3.0;
inline constexpr double kClearApartDeg = 30.0;
inline constexpr double kClearRivalShare = 0.6;
inline constexpr int kClearRollSteps = 6;
inline constexpr double kClearRollStepDeg = 15.0;
inline constexpr double kClearRoundShare = 0.2;

std::optional<KnuckleAxis> clearance_axis(geometry::MeshRef ball_part, geometry::MeshRef other, const BallEnd& ball,
                                          const geometry::Vec3& axis);

}  // namespace kinemora::joints
