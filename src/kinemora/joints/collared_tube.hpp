#pragma once
// A round bar held at both ends in round collars is a member, not a joint.
//
// An arm's upper-arm or forearm tube is often a separate shell plugged into
// the housings at its two ends. The tube is round about its long axis as a
// whole, so the symmetry test reads a roll about that axis where it meets
// one housing; but its other end sits in the other housing's collar the same
// way, and nothing shows which of the two it would turn in. An engineer
// reads a tube held in two coaxial collars as what joins the two housings.
//
// demote_collared_tubes(parts, joints) -> the indices of the joints demoted
// For every REVOLUTE joint whose source is kSourceWholeSymmetry between two
// parts (by name; of repeated names the last part counts), the child is a
// tube when its extent along the joint's axis is at least kTubeMinAspect
// times its largest radius about the axis line. Each end of the tube (the
// vertices within kTubeEndBand of its length from that end) is held in a
// collar of a neighbour (the joint's parent at one end, another part joined
// to the child by some joint at the other) when the neighbour's vertices in
// that band, at kCollarMinRadius .. kCollarMaxRadius of the tube's radius
// from the axis line, fill at least kCollarMinSectors of kCollarSectors
// equal sectors round it. With both ends held, the joint becomes FIXED
// (kSourceCollaredTube, confidence kCollaredTubeConfidence, no axis, no
// limits) with evidence naming both collars, for review; so does a
// REVOLUTE joint read from the geometry (source "geometric:...") between
// the tube and that other neighbour about the same line (within
// kTubeSameLineDeg, its origin within kTubeSameLineFrac of the tube's radius
// of the line). Returns the demoted indices in ascending order.
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceCollaredTube = "geometric:tube-in-collars";
inline constexpr double kCollaredTubeConfidence = 0.5;
inline constexpr double kTubeMinAspect = 3.0;
inline constexpr double kTubeEndBand = 0.1;
inline constexpr double kCollarMinRadius = 0.9;
inline constexpr double kCollarMaxRadius = 1.5;
inline constexpr int kCollarSectors = 24;
inline constexpr int kCollarMinSectors = 22;
inline constexpr double kTubeSameLineDeg = 5.0;
inline constexpr double kTubeSameLineFrac = 0.2;

std::vector<std::size_t> demote_collared_tubes(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
