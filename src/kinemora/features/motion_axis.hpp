#pragma once
// The motion axis of one part, taken from the part's own geometry: the axis
// a pass gives a joint it turns movable (wheels, screws, promoted priors).
//
// In:  one part: its mesh vertices (metres, world frame), faces and B-rep
//      cylinder faces when it has them.
// Out: a unit direction in the world frame, or std::nullopt (absent) when
//      no axis can be found. An absent result means "leave the joint as it
//      is": callers never substitute a made-up axis.
// Pure; never throws; any thread.
#include <optional>

#include "kinemora/models.hpp"

namespace kinemora::features {

// The part's motion axis, or std::nullopt (absent) on failure.
//   1. B-rep road, when the mesh has B-rep cylinder faces: average_axis over
//      all of them seeded by the largest-area face (the first of equal
//      areas), made unit; used when every component is finite and its
//      length exceeds 1e-9. Its sense is the seed face's side.
//   2. Otherwise, with at least 4 vertices: of the part's principal_axes,
//      the one along which the vertices spread least (the earliest on a
//      tie): a wheel's axle, the across direction of a rod. Its sense is as
//      principal_axes gives it.
// Absent: fewer than 4 vertices with no usable B-rep axis, no principal
// direction, or a failure on the second road. A failure on the first road
// falls through to the second.
std::optional<Triple> derive_axis(const AssemblyPart& part);

}  // namespace kinemora::features
