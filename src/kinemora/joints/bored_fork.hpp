#pragma once
// A fork bored for a pin: a part whose two cheeks carry coaxial bores and
// hold the other part between them, the pin itself left out of the meshes.
//
// The links of a gripper's or a finger's linkage are pinned through forks:
// each cheek is bored for the pin and the other link's boss sits between
// them. Where the pin is not modelled the other part shows nothing round,
// so the knuckle test (round walls on both parts) leaves the pair fixed;
// the fork's two bores on one line, with the other part touching it between
// them on both sides of the middle, still name the pivot. Its direction is
// that of a hinge the fork already turns on (at its other end: a link of a
// linkage is a bar pinned at both ends, its pins parallel; a fingertip's
// last phalanx, with no other pin, is not asked).
//
// turn_bored_forks(parts, joints) -> the number of joints turned. A joint J
// is asked when it is FIXED for want of evidence ("geometric:fixed-default"),
// not a loop joint, between two mesh parts (by name; of repeated names the
// later counts). Each part is tried as the fork in turn (the child first)
// where the turning joints other than J (not loop joints) that have it as
// an end all lie on one line (directions within kForkSameDeg, points within
// kForkLineTol of its box diagonal of the first one's line): a bar pinned
// at its other end. round_lines_along(child, parent, that line's direction)
// (joints/knuckle.hpp) gives lines; a line is a bore of the fork
// when the fork's wall about it turns at least kForkBoreArcDeg and the
// other part's less than kKnuckleMinArcDeg (round on both, the pair is the
// knuckle test's to judge, and it kept it fixed). Checked on
// vertices: the fork's vertices within kForkReach times the wall's radius
// of the line, sorted along it, split at their widest gap into two cheeks,
// that gap at least kForkCheekGap of their spread; in each cheek, vertices
// at one distance from the line (within kForkRadiusTol times the radius of
// one another, the window set at each vertex's own distance, not on a fixed
// grid of distances a ring's radius may fall across), at least
// kForkRingPoints of them, cover at least kForkBoreArcDeg of the turn; and the other part's vertices within kForkBand times the
// smaller part's box diagonal of the fork lie on both sides of the middle
// of the gap, at least kForkSideShare of them on each; or, where the
// vertices show it not (they meet only where the two meshes happen to put
// them side by side, which a part turned about its pin no longer does), the
// same holds of the two surfaces sampled every half that band (at most
// kForkMaxSamples points each, seed kForkSampleSeed), counting only the
// held part's points within kForkHeldReach bore radii of the line: the boss
// between the cheeks, not wherever else the parts meet in the pose they
// were exported in. Exactly one line
// passing over both parts: J becomes a REVOLUTE about it (origin: J's
// origin projected on it, full-turn limits), confidence kForkConfidence
// (below the review gate's auto-accept), source kSourceBoredFork, with the
// evidence in words. More than one: J stays as it is. None, in an assembly
// exported apart (exported_clearance, joints/closed_clearance.hpp, over the
// joints given): both parts are read once more with their surfaces grown
// back out by half that clearance (grown_by), as drawn touching, the same
// tests on them, and a line found so says so in the evidence. None then: J
// stays as it is.
//
// In: parts in metres, the world frame. Deterministic: joints in order.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceBoredFork = "geometric:bored-fork";
inline constexpr double kForkConfidence = 0.55;
inline constexpr double kForkSameDeg = 5.0;
inline constexpr double kForkLineTol = 0.05;
inline constexpr double kForkBoreArcDeg = 270.0;
inline constexpr double kForkRadiusTol = 0.15;
inline constexpr double kForkReach = 1.5;
inline constexpr double kForkCheekGap = 0.3;
inline constexpr std::size_t kForkRingPoints = 8;
inline constexpr double kForkBand = 0.015;
inline constexpr double kForkSideShare = 0.2;
inline constexpr double kForkHeldReach = 5.0;
inline constexpr std::size_t kForkMaxSamples = 20000;
inline constexpr std::int64_t kForkSampleSeed = 1;

std::size_t turn_bored_forks(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
