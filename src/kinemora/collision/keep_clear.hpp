#pragma once
// Convex pieces kept clear of other links' surfaces.
//
// One convex hull of a concave body (a thigh, a gripper housing) fills the
// room the body wraps, and a part of another link often sits there at rest:
// a wrist hanging beside the thigh, a motor in the gripper's recess. The
// mesh clears it, the hull does not, so a self-collision check reads the two
// as colliding before anything moves, and a joint swept from that pose finds
// a stop at once.
//
// clear_of(body, hull, points, allowance, max_cuts): the body (one connected
// surface, or a whole part), its hull, and points of other links near it.
// A point of `points` counts against the hull when it lies deeper than
// `allowance` inside it. While such a point is left, the piece holding the
// deepest is cut by a plane through that point, square to one of the
// piece's principal axes or along the hull face the point lies nearest; a
// cut counts only where the point comes out outside both halves' hulls (not
// on a cap spanning it, as it stays where the body's own section holds it),
// and of those the one whose halves hold the remaining points least deep,
// then of the smallest hull volume, is taken; each half's surface is hulled
// again. A point no cut clears is given up (a point inside the body's own
// solid stays inside every covering). At most `max_cuts` cuts. The halves'
// hulls still cover the body (each holds its half of the surface and the
// cut's outline). Returns the hull alone where no point counts against it;
// the pieces in cut order otherwise. Deterministic; never throws for a body
// whose half cannot be hulled (that cut is not taken).
//
// deepest_inside(hull, points): how deep the deepest of `points` lies inside a
// closed, outward-wound convex mesh (positive inside, negative when all lie
// outside; -infinity for no points or no faces).
#include <cstddef>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::collision {

// A point of another link may lie this fraction of the part's size inside one
// of its pieces before the piece is cut: contact rims, rounding and a hull's
// shallow bulge stay as they are (cutting those moves where two links' pieces
// meet at rest, which the self-collision sweep reads as a stop), a neighbour
// swallowed by the hull does not.
inline constexpr double kKeepClearAllowance = 0.05;
// Cuts made to clear one body.
inline constexpr std::size_t kMaxClearingCuts = 16;

std::vector<geometry::TriMesh> clear_of(const geometry::TriMesh& body, const geometry::TriMesh& hull,
                                        const geometry::Points& points, double allowance, std::size_t max_cuts);

double deepest_inside(const geometry::TriMesh& hull, const geometry::Points& points);

}  // namespace kinemora::collision
