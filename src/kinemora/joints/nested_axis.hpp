#pragma once
// The turning axis of a part whose end is sunk deep inside the part it
// hangs on: a hydraulic leg's knee inside its thigh casing, a flange wholly
// inside the housing before it.
//
// The interface band (interface_axis) is the part's surface near the other
// part's surface, so where one part is nested in the other it holds only the
// ring where the two surfaces cross, and the round end inside is not seen.
// nested_axis reads that end instead:
//  1. The child's surface is sampled (kNestedSamples points) and the points
//     inside the parent found (generalised winding number above 0.5); with
//     at least kNestedMinSeeds of them (or at least kNestedDeepSeeds where
//     their box spans kNestedDeepSpan of the parent's diagonal: a small
//     share of a large part sunk deep in a small housing, a hand's block in
//     its wrist; both spans taken along the parent's principal directions),
//     the child's faces meeting their box (the triangle itself, not its
//     own box; grown by kNestedRegionGrowth of its diagonal) are sampled
//     again as densely and the points inside kept: the nested end. At least
//     kNestedMinPoints of them, or no answer.
//  2. Each direction is scored by symmetry_excess of the nested points,
//     turned about the line along it (through the centre of the circle
//     fitted to the points seen along it), against a denser sample of the
//     whole child, over the points' largest distance from that centre: the
//     nested end turned about its own axis lands on itself.
//  3. The directions: kNestedDirections over the half sphere and the
//     principal directions of the points and their normals; the best
//     kNestedRefined refined by a shrinking pattern search. A direction is
//     measured only until its excess is sure not to rank it among those
//     (or, in the search, not to better the best so far): the answer is the
//     same to the last bit as measuring every one in full.
// The best axis counts when its excess is at most kNestedExcessTol, at most
// kNestedContrast times that of the better of two perpendicular axes through
// the same centre, at least kNestedMinWallShare of the nested points lie on
// walls round it (normal across the axis, |cos| < kWallCos) and those walls
// meet it (tangential_normal_rms at most kNestedTangentialTol): round
// surfaces about one line, not a flat tab in a slot (which turns onto itself
// about its normal with no wall round it). An axis within kNestedLongAxisDeg
// of the long direction of either part (spread at least kNestedElongation
// times the next) does not count: a rod in a tube or a ball end in a socket
// is round about the limb's own length, and a hinge found this way runs
// across it.
//
// Units metres, world frame; axis of canonical sign. Deterministic (seeded
// samples, ties to the earlier direction). Absent for empty meshes, a
// parent with more than kNestedMaxParentFaces faces (the winding sum would
// cost too much) or when no axis passes.
#include <cstddef>
#include <optional>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr std::size_t kNestedSamples = 1500;
inline constexpr std::size_t kNestedTargetSamples = 4000;
inline constexpr std::size_t kNestedMinSeeds = 15;
inline constexpr std::size_t kNestedDeepSeeds = 5;
inline constexpr double kNestedDeepSpan = 0.5;
inline constexpr double kNestedRegionGrowth = 0.1;
inline constexpr std::size_t kNestedMinPoints = 40;
inline constexpr std::size_t kNestedDirections = 200;
inline constexpr std::size_t kNestedRefined = 3;
inline constexpr double kNestedExcessTol = 0.03;
inline constexpr double kNestedContrast = 0.5;
inline constexpr double kNestedMinWallShare = 0.3;
inline constexpr double kNestedTangentialTol = 0.3;
inline constexpr long kNestedMaxParentFaces = 60000;
inline constexpr double kNestedElongation = 1.5;
inline constexpr double kNestedLongAxisDeg = 30.0;

struct NestedAxis {
  geometry::Vec3 axis;    // unit, canonical sign
  geometry::Vec3 center;  // a point of the axis line
  double excess = 0.0;    // about the axis
  double wrong = 0.0;     // the better perpendicular axis
  double inside_share = 0.0;  // of the child's sample inside the parent
};

std::optional<NestedAxis> nested_axis(geometry::MeshRef child, geometry::MeshRef parent);

// The answers are remembered per process, keyed by both meshes' contents and
// the sampling seed (the passes that weigh a pair ask more than once), and
// what the inside test makes of a parent by the parent's contents, for the
// other pairs it is the parent of (a few hundred parents' at most);
// clear_nested_axis_memo forgets both (tests, and the end of the joint
// stage). nested_axis_measures counts the pairs measured so far (an answer
// from the memo measures none), for tests and benchmarks.
void clear_nested_axis_memo();
std::size_t nested_axis_measures();

}  // namespace kinemora::joints
