#pragma once
// Whether an assembly is a wheeled vehicle, from names and geometry alone
// (no joints: the test runs before wheel joints exist).
//
// looks_like_vehicle(parts) is true when
//   - at least two part names are wheel-like (names::is_wheel_name), or,
//   - the assembly is not elongated (elongation <= kElongatedRatio) and at
//     least three discs of similar radius (within [0.75, 1.33] x a reference
//     disc's radius, bounds included) have centres nearly in one plane
//     (s2 / s0 < 0.15 over their SVD, s0 > 1e-9).
// A disc is a part with at least 4 vertices, revolution ratio < 0.12, an axle
// (features::wheel_axle), a radius about that axle > 0.04 x the assembly's
// bounding-box diagonal (over all_vertices; 1.0 when it is 0) and an axial
// width < 1.2 x its radius. A part whose ratio, axle, radius or width raises
// is passed over. Limb segments and servo housings are not a coplanar set of
// like discs, so arms and humanoids are no vehicles.
// False for an assembly without vertices (and fewer than two wheel names).
// Only reads. Pure; any thread.
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

bool looks_like_vehicle(const std::vector<AssemblyPart>& parts);

// The disc rule: radius > 0.04 x diag and width < 1.2 x radius (both strict).
bool counts_as_disc(double radius, double width, double diag);

struct Disc {
  double radius;  // metres, about its axle
  Eigen::Vector3d centre;
};
// Whether some disc, with every disc whose radius lies in [0.75, 1.33] x its
// own (itself included), forms a group of at least three whose centres lie
// nearly in one plane (s0 > 1e-9 and s2 / s0 < 0.15). Discs are tried in order.
bool has_coplanar_disc_group(const std::vector<Disc>& discs);

}  // namespace kinemora::orient
