#pragma once
// Two parts that touch along one straight line, and nowhere else, hinge on it.
//
// A finger's distal link often meets the link before it only along a thin
// strip across the finger's whole width: the two shells are drawn touching
// at the hinge line, the pin hidden inside or no pin drawn at all. Parts
// bolted or glued together meet over an area; parts that merely graze meet
// at a point or a short edge. A straight contact strip that runs across
// most of the smaller part is read as the line it turns about.
//
// turn_on_line_contacts(parts, joints) -> the indices of the joints turned
// For every FIXED joint left rigid for want of evidence (source
// "geometric:fixed-default") between two parts (by name; of repeated names
// the last part counts), the contact is the vertices of each part within
// kLineContactM of the other's surface (its vertices when it has no faces).
// When there are at least kLineMinPoints of them and, along their principal
// directions, they spread at least kLineMinLength of the smaller part's
// largest box extent along the first and at most max(kLineMaxWidthM,
// kLineMaxWidthShare of the strip's length) along the second (a line is thin
// for its length: a strip of a large finger is as thin for its length as one
// of a small finger, and so wider in millimetres), the joint becomes
// REVOLUTE about the first direction (its largest component positive)
// through their mean, confidence kLineContactConfidence, source
// "geometric:line-contact", without limits, with evidence giving the
// strip's length and width, for review.
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceLineContact = "geometric:line-contact";
inline constexpr double kLineContactConfidence = 0.55;
inline constexpr double kLineContactM = 0.0003;
inline constexpr double kLineContactShare = 1.0 / 128.0;
inline constexpr std::size_t kLineMinPoints = 20;
inline constexpr double kLineMinLength = 0.3;
inline constexpr double kLineMaxWidthM = 0.0015;
inline constexpr double kLineMaxWidthShare = 0.1;

std::vector<std::size_t> turn_on_line_contacts(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
