#pragma once
// Compound joints: two or three hinges whose axes cross at one point, as a
// hip's, an ankle's or a wrist's do, written as a chain of revolutes
// through massless links (links with no geometry and a token mass).
//
// split_compound_joints(parts, joints) -> the number of hinges added.
// Every REVOLUTE or CONTINUOUS tree joint found from the geometry (source
// "geometric:..."), not mimic, between two mesh parts (by name; of
// repeated names the later part counts) is asked axes_across(child,
// parent, axis, origin) (joints/knuckle.hpp): a line across the hinge,
// crossing it, about which one part's wall is a housing (at least
// kCompoundMinArcDeg) and the other part turns inside it (at least
// kCompoundOtherArcDeg), with the knuckle test's guards (no bolt pattern,
// not along an elongated part's length, no ball, not round every way
// across the hinge); and, that found, the line across both. Where none is
// found but the child, else the parent, ends in a ball about a point of the
// hinge line (ball_end, joints/ball_end.hpp), the lines are asked again
// about the ball's centre with the walls a ball leaves (kBallWallsWiderDeg,
// kBallWallsOtherDeg, AcrossNeeds::ball), tagged kSourceBallEnd; where
// those walls show no line either, the one line across the hinge that the
// ball part swings clear of the other about (clearance_axis,
// joints/ball_clearance.hpp) is the second axis, tagged kSourceBallClearance
// at kBallClearanceConfidence. Where neither part shows walls across the
// hinge and neither ends in a ball, the parent drawn as a housing turned
// about a line across the hinge (below) is the second axis, tagged
// kSourceTurnedHousing, unless another turning joint of the parent already
// turns about that line (it is then that joint's housing). A symmetry of one
// part alone adds no axis otherwise. Each line
// found becomes a hinge between the parent and a new massless link named
// "<child>__axis_<k>" (k from 1, parent side first; a name a part or
// another link already holds gets the next free number), the original
// hinge last, from the last massless link to the child, unchanged but for
// its parent. An added hinge is a REVOLUTE about its line (unit, largest
// component positive), origin where it crosses the original hinge, zero
// rpy, the original joint's limits, limit source and actuation,
// confidence kCompoundConfidence (below the review gate's auto-accept,
// never above the original's), source kSourceCompound, and its evidence in
// words for the review row. The chain replaces the joint in its place in
// the list; every other joint stays as it was.
//
// In: parts in metres in the world frame; joints already one tree (runs
// after the spanning tree: the massless links are no parts, which the tree
// would drop). Deterministic: joints measured in order.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceCompound = "geometric:compound-axis";
inline constexpr double kCompoundConfidence = 0.6;
// Where no housing turns about a line across the hinge but one part ends in a
// ball there (joints/ball_end.hpp), lines across it with walls of at least
// these arcs (the larger, the other) are further axes, tagged so.
inline constexpr std::string_view kSourceBallEnd = "geometric:ball-end-axis";
inline constexpr double kBallWallsWiderDeg = 150.0;
inline constexpr double kBallWallsOtherDeg = 100.0;

// Where neither part has walls across the hinge and neither ends in a ball,
// the parent drawn as a housing turned about a line across the hinge (rings
// of vertices, height by height, evenly round the line: a revolved drive
// housing however coarsely faceted) gives the next axis, tagged so. The
// sizes: the reach about the hinge point (a share of the parent's box
// diagonal; the vertices within it are read), the heights one ring spans and
// the centres one line's rings agree within (shares of the reach), the least
// vertices of a ring and rings of a housing, the sectors a ring fills, how
// far off its circle a ring's vertex may lie (a share of its radius; two
// edges of one ring are of one length within it too), how far from square to
// the hinge a line may tilt, the angle within which two edge pairs'
// directions are one, how many of the most voted directions are read and in
// how many steps of what size either way about each, how far the line may
// pass the hinge (a share of its widest ring), how long along the line the
// part may be against across it, and the angle within which another joint of
// the parent turns about the same line (then it is that joint's housing, no
// new axis).
inline constexpr std::string_view kSourceTurnedHousing = "geometric:turned-housing";
inline constexpr double kTurnedSize = 0.25;
inline constexpr double kTurnedHeightTol = 0.003;
inline constexpr double kTurnedCentreTol = 0.01;
inline constexpr std::size_t kTurnedRingVertices = 8;
inline constexpr std::size_t kTurnedMinRings = 3;
inline constexpr std::size_t kTurnedRingSectors = 8;
inline constexpr double kTurnedRingFit = 0.01;
inline constexpr double kTurnedTiltDeg = 30.0;
inline constexpr double kTurnedVoteDeg = 1.0;
inline constexpr std::size_t kTurnedCandidates = 4;
inline constexpr double kTurnedStepDeg = 0.1;
inline constexpr int kTurnedFineSteps = 2;
inline constexpr double kTurnedCrossShare = 0.3;
inline constexpr double kTurnedLongRatio = 1.5;
inline constexpr double kTurnedSameLineDeg = 10.0;

// "<child>__axis_<k>"
std::string compound_link_name(std::string_view child, std::size_t k);

std::size_t split_compound_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
