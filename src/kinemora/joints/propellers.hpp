#pragma once
// Propellers one at a time: a thin blade set that spins about the normal of
// its plane, found on its own shape (and its name), where the multirotor
// layout (rotors.hpp) found no replicated rotor stations: mirrored cw/ccw
// propellers, a single rotor, a servo horn named like a propeller.
//
// A blade set is a part that is flat (its extent along its plane normal, the
// direction of least spread, at most kPropellerFlatness x its next extent)
// and symmetric under a half turn about that normal through its vertex mean:
// of kPropellerSectors sectors about the normal, the outermost vertex radius
// of a sector and of the opposite one agree within kPropellerSymmetryTol x
// the largest radius (or both lie within kPropellerHubFraction of it, or
// both sectors are empty) in at least kPropellerSymmetricShare of the
// sectors that hold a vertex.
//
// spin_propellers(parts, joints): a joint whose child is a blade set turns
// CONTINUOUS about the plane normal (largest component positive) through the
// child's vertex mean, no limits, when either
//   - the child is named like one (propeller_name), confidence
//     kPropellerNamedConfidence, source kSourcePropellerNamed; or
//   - unnamed, it is a propeller by shape alone: its blades reach far (the
//     largest in-plane extent at least kPropellerMinAspect x the smaller, or
//     the sector radii vary: the smallest non-empty one at most
//     kPropellerHubFraction of the largest), nothing hangs on it, and its
//     parent holds it at its hub from one side only: every parent vertex
//     within the blade's footprint (radius) and within kPropellerTouchGap x
//     the blade's span of its plane lies within kPropellerHubFraction of
//     the radius from the axis, and there is one; and every parent vertex
//     within the footprint lies on one side of the blade. Confidence
//     kPropellerShapeConfidence, source kSourcePropellerShape.
// Joints with a declared source (model::is_declared_source) or already a
// rotor's (kRotorSource), and parts with fewer than 4 vertices, are left
// alone. Only the kind, axis, origin, limits, confidence and source of the
// retyped joints change. Pure apart from `joints`; any thread.
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kPropellerFlatness = 0.35;
inline constexpr int kPropellerSectors = 36;
inline constexpr double kPropellerSymmetryTol = 0.1;
inline constexpr double kPropellerHubFraction = 0.3;
inline constexpr double kPropellerSymmetricShare = 0.85;
inline constexpr double kPropellerMinAspect = 3.0;
inline constexpr double kPropellerTouchGap = 0.05;
inline constexpr double kPropellerNamedConfidence = 0.75;
inline constexpr double kPropellerShapeConfidence = 0.6;
inline constexpr std::string_view kSourcePropellerNamed = "geom:propeller(name)";
inline constexpr std::string_view kSourcePropellerShape = "geom:propeller";

// A name with a word (a maximal run of ASCII letters, any case) that names a
// propeller or its turning sense: prop, props, propeller(s), rotor(s),
// blade(s), cw, ccw, and prop/propeller followed directly by cw or ccw.
bool propeller_name(std::string_view name);

// Whether the part is a flat blade set symmetric under a half turn about its
// plane normal (see above); false for fewer than 4 vertices.
bool is_blade_set(const AssemblyPart& part);

void spin_propellers(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
