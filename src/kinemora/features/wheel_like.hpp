#pragma once
// Whether a part looks like a wheel, for root choice: a wheel is the free
// end of a chain, never the fixed base.
//
// In:  one part (its mesh name, vertices in metres and faces).
// Out: booleans; pure, never throws for want of geometry (a part that cannot
//      be measured is not wheel-like unless its name says so).
#include "kinemora/models.hpp"

namespace kinemora::features {

// Wheel-like: named as a wheel (names::is_wheel_name), or a disc: a solid
// of revolution (revolution ratio < 0.12) with an axle, a positive radius,
// a width along the axle strictly below 1.2 times the radius, and a round
// rim about that axle.
bool is_wheelish_for_root(const AssemblyPart& part);

// Whether the cross-section perpendicular to `axle` is round: the vertices
// (at least 12) are binned into 24 angular sectors about the axle through
// their plain mean; the outermost radius of each sector counts when above
// 0.3 times the largest radius; at least 12 counted sectors whose population
// coefficient of variation is below 0.12 make a round rim. A square's sector
// radii swing by about sqrt(2) and fail. A zero axle is never round.
bool is_round_about(const AssemblyPart& part, const Triple& axle);

}  // namespace kinemora::features
