#pragma once
// Joints carried across the robot's own mirror plane.
//
// Humanoids, legged robots, dual arms and many grippers are built left and
// right alike: each limb on one side has its mirror image on the other, and
// so do its joints. Where the evidence at one joint is clear on one side and
// lost on the other (a bolt head, a cable, a gap a little wider), the side
// that shows it tells what the other does.
//
// The plane: candidates are the planes across the world axes and across the
// principal directions of the parts' centres, each through the mean of the
// parts' area centroids along its normal. A part's mirror is the part whose
// area centroid lies within kMirrorPlaceFraction of the assembly's diagonal
// of the reflected centroid and whose surface area and area-weighted second
// moments (sorted, so unchanged by a reflection) agree within
// kMirrorShapeTol (itself when it lies on the plane). The plane kept is the
// candidate matching the most parts, when at least kMirrorMinShare of them
// and at least kMirrorMinPairs pairs of two distinct parts; shape and
// placement decide, never names.
//
// The joints: a movable joint between two parts whose mirrors are joined by
// a joint left fixed for want of evidence (kSourceFixedDefault,
// kSourceFixedSymmetryOnly) gives that pair its mirror image: the same kind,
// the reflected axis line (a turning axis is reflected and negated, so the
// limits keep their sense; a sliding one is reflected) and origin, the same
// limits (negated and swapped when the mirror pair is joined the other way
// round), a confidence of the original's less kMirrorConfidenceDrop and
// below the review gate's auto-accept level, and kSourceMirror. A joint
// carried over is not carried again; joints with any other source stay.
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceMirror = "geometric:mirror-symmetry";
inline constexpr double kMirrorPlaceFraction = 0.01;
inline constexpr double kMirrorShapeTol = 0.03;
inline constexpr double kMirrorMinShare = 0.5;
inline constexpr int kMirrorMinPairs = 2;
inline constexpr double kMirrorConfidenceDrop = 0.05;
inline constexpr double kMirrorMaxConfidence = 0.8;

// Writes the mirror joints into `joints` in place; returns how many.
int mirror_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
