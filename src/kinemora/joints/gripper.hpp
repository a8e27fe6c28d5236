#pragma once
// The finger hinges of a servo gripper coupled to one leader through mimic
// joints, from names and joint geometry alone.
//
// couple_gripper_mimics(joints): changes the records in place and returns
// the number of followers written.
//   Candidates, in list order: REVOLUTE or CONTINUOUS with an axis, not
//     declared (is_declared_source), and "<parent> <child> <source>" in
//     lower case contains "gripper", "finger", "link", "gear" or "horn".
//   Groups: a candidate joins the first group whose first member has the
//     same parent, an axis within 8 deg of its own (opposite directions
//     count; a zero axis matches nothing) and an origin within 0.04 m;
//     otherwise it starts a group.
//   Coupling, each group of two or more: the leader is the member with the
//     greatest (source holds "servo" or child holds "horn" (lower case),
//     confidence), the earliest on ties. It loses any mimic and becomes
//     actuated when that was unset. Every other member gets mimic = (leader's
//     child, +1.0 when its axis points the leader's way, else -1.0),
//     actuated false, and "+mimic" appended to a source that does not
//     already contain "mimic". Kind, axis, origin, limits and confidence
//     stay. Running it again on its output changes nothing.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kGripperAngleTolDeg = 8.0;
inline constexpr double kGripperOriginClusterTol = 0.04;

int couple_gripper_mimics(std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
