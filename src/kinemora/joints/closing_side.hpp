#pragma once
// Which way a finger closes: the side a one-sided borrowed range belongs on.
//
// A range borrowed from the corpus of published robots (limits_source
// "corpus:motion(...)") says how far a finger turns and to which side of
// zero, but that side is about the axes of the robots it was learned from,
// and ours may point the other way. Grippers and hands are drawn open at
// zero, so the side a finger travels to is the one that closes it: the one
// that carries its parts toward the grip's centre, between the fingers that
// hang from the same hand.
//
// one_sided_travel(range): the travel of a range lying on one side of zero
//   (its smaller bound at most kOneSidedShare of its larger one, zero inside)
//   and that side (+1 or -1); none otherwise.
//
// closing_sign(parts, joints, i): the turn (+1 or -1, about joints[i]'s own
//   axis) that moves the parts joints[i] carries toward the centre of the
//   grip, or none. The hand is the nearest body at or above the joint's
//   parent (links joined by fixed joints are one body) from which at least
//   two movable one-axis joints hang; the grip's centre is the mean of the
//   area centroids of the parts each of them carries (its fingers' centres).
//   Those must stand apart across the joint's hinge line, more than
//   kAcrossShare times as far as along it: fingers in a row along the line,
//   as an open hand's are, say nothing of which way they close. The parts
//   the joint carries must lie farther from the hand's area centroid than
//   its hinge does (a finger reaches out from its hand; a knuckle the tree
//   hung from the finger it drives does not). The joint's own parts
//   (area centroid) must move toward or away from that centre clearly: the
//   cosine between their motion and the way to the centre, both square to
//   the axis, at least kClosingCos. None for a joint that is no revolute
//   with an axis and an unturned frame, for parts without area, and where no
//   such hand stands above it. Loop joints are no part of the tree.
//
// put_fingers_on_closing_side(parts, joints): every revolute joint with a
//   one-sided corpus range, not a mimic follower (it goes where its leader
//   takes it) and not of a declared source, whose closing_sign reads, gets
//   its range on that side (mirrored about zero when it lay on the other)
//   and kClosingSideSuffix appended to its limits_source, so the
//   self-collision screen clamps it without moving it to its other side.
//   Returns the child names whose range was mirrored, in joint order.
// Pure functions of their inputs (the pass changes only `joints`); any
// thread; never throw.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// A range is one-sided when its smaller bound is at most this share of its larger one.
inline constexpr double kOneSidedShare = 0.05;
// The parts' motion must point this clearly toward (or away from) the grip's centre.
inline constexpr double kClosingCos = 0.5;
// The fingers' centroids must stand this many times farther apart across the
// hinge line than along it.
inline constexpr double kAcrossShare = 2.0;

inline constexpr const char* kClosingSideSuffix = "+geometric:closing-side";
// A two-sided borrowed range put on the side a part drawn against its stop
// is free to turn to (joints/hinge_stops.hpp).
inline constexpr const char* kHingeStopSuffix = "+geometric:hinge-stop";
// A two-sided borrowed range cut to the stops a hinge's sweep meets each way
// (joints/hinge_stops.hpp); both sides kept, so no side is read.
inline constexpr const char* kHingeReachSuffix = "+geometric:hinge-reach";
// A slide's range put on the side of the guide's end it runs to
// (joints/slide_stops.hpp).
inline constexpr const char* kSlideStopSuffix = "+geometric:slide-stop";

// Whether a limits_source says the geometry already chose the range's side
// (the closing side of a finger, or the free side of a hinge at its stop):
// later passes keep that side.
inline bool side_read_from_geometry(std::string_view limits_source) {
  return limits_source.find(kClosingSideSuffix) != std::string_view::npos ||
         limits_source.find(kHingeStopSuffix) != std::string_view::npos ||
         limits_source.find(kSlideStopSuffix) != std::string_view::npos;
}

std::optional<std::pair<double, double>> one_sided_travel(const std::pair<double, double>& range);

std::optional<double> closing_sign(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                   std::size_t i);

std::vector<std::string> put_fingers_on_closing_side(const std::vector<AssemblyPart>& parts,
                                                     std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
