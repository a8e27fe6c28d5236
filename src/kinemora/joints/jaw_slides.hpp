#pragma once
// The two jaws of a parallel gripper: twin parts on one palm that face each
// other across a gap and are held by faces that all run along the line
// joining them, so they can only slide together or apart along it.
//
// couple_jaw_slides(parts, joints): changes joint records in place (never
// adds, removes or reorders them) and returns the number of jaws it made or
// coupled. For every two joints of one parent, neither declared
// (is_declared_source), each FIXED with "geometric:fixed-default" or an
// inferred PRISMATIC (or one of them a "geometric:" REVOLUTE or CONTINUOUS
// where the other is PRISMATIC: twins move alike, so a jaw read turning
// beside its sliding twin is the other jaw), whose children carry no
// movable joint (a jaw ends its chain; twin hips on a body carry legs):
//   - twins: one child turned onto the other by the mirror across the plane
//     midway between their centres (normal d, the line joining them), or by
//     a half turn about a line through that midpoint across d, lands within
//     kJawTwinTol of the other's size (mean nearest distance of a surface
//     sample over the other's bounding radius);
//   - a gap: along d the children overlap by no more than kJawOverlap of
//     their larger extent (closed jaws touch) and the free gap between them
//     is at most that extent (a cover on each side
//     of a body is further apart than it is large);
//   - an opening: the line between their centres, where it runs through the
//     gap, crosses none of the parent's triangles (jaws face each other
//     across the gripper's opening; twin hips stand on either side of the
//     body that fills the space between them);
//   - free along d: of each child's contact with the parent
//     (interface_patch at kChannelBandScale), at most kJawEndShare faces
//     across d (the jaw's end against its stop), at most kJawSlantShare
//     neither across nor along, and the rest along d; and for at least one
//     of them those along d, and the parent's faces across from them
//     (interface_patch of the parent next to it), must hold it both ways
//     across the rail (the least eigenvalue of the normals' scatter in the
//     plane across d at least kJawHeldShare of the patch, on both sides):
//     walls and a floor, a guide, not one face resting on another; where
//     that fails, the jaws and the palm are read again grown back out
//     (grown_by) by half the larger jaw's facing clearance to the palm
//     (facing_clearance in closed_clearance.hpp, where closable; where that
//     shows none, the faces standing apart within kJawClearanceReachShare
//     of the smaller part, facing_clearance_apart, as a few millimetres'
//     clearance of a small jaw stands beyond the usual reach), as they
//     would be drawn touching;
//   - neither has a mimic already; a prismatic joint already written keeps
//     its own axis (and its sign) when that is within 18 deg of d.
// The first of the pair in list order (or the one already prismatic) leads:
// PRISMATIC along d (largest component positive; a slide's own axis), limits from its place
// (closing up to half the gap, opening to the parent's end), source
// "geometric:jaw-pair-slide" unless it was already prismatic. The other
// follows: PRISMATIC along the same axis, mimic (leader's child, -1: the twin
// moves the other way), its limits the leader's mirrored, actuated false,
// "+mimic" added to its source. Confidence kJawConfidence (kept when
// higher). A jaw hung below its twin (the contact tree joined it to the
// other jaw, not to the palm) is moved to the palm when the twin slides on
// it, as the palm holds both. Deterministic; world frame; metres.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kJawTwinTol = 0.05;
inline constexpr double kJawOverlap = 0.02;
inline constexpr double kJawEndShare = 0.35;
inline constexpr double kJawSlantShare = 0.15;
inline constexpr double kJawHeldShare = 0.08;
inline constexpr double kJawConfidence = 0.6;
inline constexpr double kJawAxisTolDeg = 18.0;
inline constexpr double kJawClearanceReachShare = 0.1;

int couple_jaw_slides(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
