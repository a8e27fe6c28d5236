#pragma once
// Two hollow shells meeting rim to rim: a waist or a neck drawn as covers,
// the upper body's shell open below and standing on the open top of the
// lower one. Nothing round is left inside to turn on (the bearing is not
// drawn) and each band next to the other is a thin wall along the rim, so
// neither the classifier's round walls nor a seat's flat face shows. The
// rim does: where the two shells meet, each touches the other only along one
// closed loop lying in one plane about an empty middle, a smooth oval, and
// the two loops are the same loop. A turning joint's covers meet so, about
// the line through the loop's middle square to its plane; a cover bolted on
// is as often drawn square (a loop with corners and straight sides) or long
// (a slot).
//
// turn_shell_rims(parts, joints) -> the number of joints turned.
// Every FIXED joint left fixed for want of evidence ("geometric:fixed-default"),
// not a loop joint, between two mesh parts (by name; of repeated names the
// later part counts) that do not both carry B-rep features, is read from
// both parts' patches next to each other (interface_patch at kRimPatchScale of
// the band). Each patch counts as a rim when its points lie in one plane
// (spread across it at most kRimFlatness of their spread along it), close
// a loop about their centre in that plane (of kRimSectors equal sectors at
// most kRimEmptySectors empty and no two neighbours: oval covers turned on
// each other part a little over a short arc or two), leave the middle empty (at most kRimInnerShare of them within
// kRimInnerRadius of the median distance from the centre; the centre is the
// middle of the points' extent in the plane), and follow an ellipse about
// the centre that is no long slot: an ellipse centred there is fitted by
// least squares to the points' distances (1 / r^2 is linear in its three
// terms), in every sector the median of the points' signed distances off it
// is within kRimEllipseFit of its own distance (a wall's two faces either
// side of the loop cancel), and its minor half axis is at least kRimAspect
// of its major. A loop with straight sides and corners (a square's corners
// stand 1.41 times as far out as its sides' middles) fits no ellipse. The
// two rims must face one way (normals within kRimAngleDeg) and share
// one line (the parent rim's centre within kRimCentreShare of the smaller median
// radius of the line through the child rim's centre along its normal,
// measured across it: two shells drawn apart along that line, as an
// exploded view draws them, stand a gap apart along it). The joint then becomes a REVOLUTE
// about the line through the child's rim centre along its normal (origin:
// its origin projected on it, full-turn limits), confidence kRimConfidence
// (below the review gate's auto-accept), source kSourceShellRims, with the
// evidence in words. It stays fixed when a turning joint next to it in the
// chain already turns about the same line. Runs with the skirt-seat pass,
// not on a vehicle.
//
// In: parts in metres in the world frame. Deterministic: joints measured
// independently, written in order.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceShellRims = "geometric:shell-rims";
inline constexpr double kRimConfidence = 0.55;
inline constexpr double kRimPatchScale = 0.25;
inline constexpr double kRimFlatness = 0.08;
inline constexpr int kRimSectors = 24;
inline constexpr int kRimEmptySectors = 3;
inline constexpr double kRimInnerShare = 0.02;
inline constexpr double kRimInnerRadius = 0.6;
inline constexpr double kRimEllipseFit = 0.06;
inline constexpr double kRimAspect = 0.6;
inline constexpr double kRimAngleDeg = 10.0;
inline constexpr double kRimCentreShare = 0.1;

std::size_t turn_shell_rims(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
