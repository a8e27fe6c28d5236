#pragma once
// Meshing gears, internal gears and belt pairs coupled as mimic joints, from
// the B-rep cylinder faces of the parts (STEP and IGES input only).
//
// A part's gear cylinder is its dominant cylinder face (largest area, the
// first of equal areas); its radius stands for the gear's. The joints' own
// axes, origins, sources and confidences play no part in the pairing.
//
// detect_gear_mimics(parts, joints): changes the records in place and
// returns the number of followers written. Over the REVOLUTE and CONTINUOUS
// joints in list order, each one whose child is not yet coupled in this call
// and that carries no mimic leads: it takes the first later such joint whose
// child's gear cylinder
//   - is parallel to its own within 6 deg (either direction),
//   - lies at most 1.0 x the larger radius from it along the leader's axis,
//   - and meshes: externally when |d - (r1 + r2)| <= 0.12 (r1 + r2), or
//     internally when r1 != r2 and |d - |r1 - r2|| <= 0.12 max(r1, r2), d
//     being the follower origin's distance from the leader's axis line;
// and the follower gets mimic = (leader's child, -r1/r2 for an external mesh
// (also when both hold), +r1/r2 for an internal one) and source "gear:mimic".
// Both children are then used for this call. The leader's record is never
// changed. A declared follower (is_declared_source: a native CAD mate, a
// contract, a multi-pose measurement, ...) gets the mimic but keeps its
// source: "gear:mimic" never replaces a declared tag. A joint
// whose child is no part, has no B-rep features or no cylinder is passed
// over.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kGearParallelTolDeg = 6.0;
inline constexpr double kGearMaxAxialSeparationFactor = 1.0;
inline constexpr double kGearMeshDistTol = 0.12;

int detect_gear_mimics(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
