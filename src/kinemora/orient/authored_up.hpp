#pragma once
// The up direction an author meant, for assemblies modelled along the world
// axes, and the signs that keep rotors, wheels and an arm's base where they
// belong.
//
// CAD tools author Z-up or Y-up, never X-up. So on an input whose faces lie
// along the world axes (faces_axis_aligned) the answer is a signed world
// axis, never +-X, and +Z (the input kept as authored) unless strong
// evidence says otherwise:
//   1. wheels: the vehicle floor normal (vehicle_up_axis), or, when the
//      parts look like a vehicle (looks_like_vehicle), the shared-axle
//      direction (wheel_axle_up_fallback); the nearest world axis when it
//      is not +-X, its sign kept only from the fitted floor (the axle
//      fallback gives the axis, signed +);
//   2. the axis, Z or Y:
//      - a column along Z or Y: elongated beyond kElongatedRatio, its long
//        axis within kWorldAxisCos of that world axis and the parts stacked
//        along it (column_like); a column along Y counts only when it does
//        not lie on a Z floor (floor_cover across Z below kLyingCover: a row
//        of segments lying on the floor is no column);
//      - otherwise Y only when the parts stack along +Y (rests_on, the
//        part clearly widest across Y, by kBaseMargin, as the base; or the
//        joint tree's root as the
//        base when the joint tree's axis lies along Y) and nothing stacks
//        along +Z or -Z the same way (widest part, or the root with a
//        joint-tree axis along Z); else Z;
//   3. the sign: + (as authored). A base above the parts hanging from it is
//      no sign of an input upside down: arms hung from a ceiling and legged
//      robots standing on their legs are modelled that way.
//
// rotor_up(parts, joints): the axis of the first joint whose source is
// exactly joints::kRotorSource and that has an axis, signed so that the
// rotors sit above their airframe: the rotor hubs (children of the rotor
// joints) against the airframe (that joint's parent), whose surface centroid
// is used so that a dense mesh does not pull it. When the two lie within
// kRotorLevelFrac of the assembly's extent along the axis of each other, the
// axis keeps the sign it came with. nullopt without a rotor joint.
//
// resting_sign(parts, axis): `axis` or its negation, the way the parts rest
// on each other (rests_on with the clearly widest part as base, exactly one of the
// two ways); when neither or both, orient_long_axis_sign(axis).
//
// Only reads. Errors of the sources propagate. Pure; any thread.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

inline constexpr double kWorldAxisCos = 0.9;
inline constexpr double kLyingCover = 0.5;
inline constexpr double kRotorLevelFrac = 0.05;

Vec3 authored_up(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

std::optional<Vec3> rotor_up(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

Vec3 resting_sign(const std::vector<AssemblyPart>& parts, const Vec3& axis);

}  // namespace kinemora::orient
