#pragma once
// Whether an assembly is a wheeled vehicle, from names and geometry alone
// (no joints: the test runs before wheel joints exist).
//
// looks_like_vehicle(parts) is true when
//   - at least two part names are wheel-like (names::is_wheel_name), or,
//   - the assembly is not elongated (elongation <= kElongatedRatio) and its
//     discs hold a group that stands on one floor (has_standing_disc_group).
// A disc is a part with at least 4 vertices, revolution ratio < 0.12, an axle
// (features::wheel_axle), a radius about that axle > 0.04 x the assembly's
// bounding-box diagonal (over all_vertices; 1.0 when it is 0) and an axial
// width < 1.2 x its radius. A part whose ratio, axle, radius or width raises
// is passed over. False for an assembly without vertices (and fewer than two
// wheel names). Only reads. Pure; any thread.
//
// Wheels share the ground: each touches it one radius below its centre, so
// the points where they touch lie in one plane, every axle lies level in
// it, and nothing of the vehicle reaches below it. The discs of a posed
// humanoid or a hand (servo housings, limb segments) may lie in one plane,
// as any three points do, but their axles stand every way across it.
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

// A floor: the contact points spread across it (second singular value at
// least kFloorSpanRatio x the first: three wheels not in a line) and lie in
// it (third below kFloorFlatRatio x the first).
inline constexpr double kFloorSpanRatio = 0.15;
inline constexpr double kFloorFlatRatio = 0.15;
// A wheel's axle lies level: |cos| to the floor's normal at most this
// (about 15 degrees).
inline constexpr double kLevelAxleMaxCos = 0.26;
// Nothing of the assembly lies further below the floor than this many mean
// wheel radii (a tread or a track round the discs read as wheels).
inline constexpr double kBelowFloorRadii = 0.25;

bool looks_like_vehicle(const std::vector<AssemblyPart>& parts);

// The disc rule: radius > 0.04 x diag and width < 1.2 x radius (both strict).
bool counts_as_disc(double radius, double width, double diag);

struct Disc {
  double radius;  // metres, about its axle
  Eigen::Vector3d centre;
  Eigen::Vector3d axle;  // unit
};
// Whether some disc, with every disc whose radius lies in [0.75, 1.33] x its
// own (itself included), forms a group of at least three that stands on one
// floor, the assembly's vertices (`assembly`, any number of rows; none: the
// floor is not checked against them) above it. The floor's normal starts
// as the normal of the plane of the centres, either sense, and is refitted
// twice to the contact points (centre - radius x normal). The group stands
// when the contact points span a floor (kFloorSpanRatio, kFloorFlatRatio),
// every axle is level (kLevelAxleMaxCos) and no vertex lies more than
// kBelowFloorRadii mean radii below the lowest contact point. Discs are
// tried in order.
bool has_standing_disc_group(const std::vector<Disc>& discs, const Vertices& assembly);

}  // namespace kinemora::orient
