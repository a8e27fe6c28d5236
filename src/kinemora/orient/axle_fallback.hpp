#pragma once
// The last up source for a vehicle whose wheels were never typed as wheels.
//
// wheel_axle_up_fallback(parts, joints): when every movable joint directly
// under the root (at least two, with an axis) turns about one axle direction
// (all usable unit axes within |cos| > 0.95 of the first, either sense), the
// axle is horizontal and up is the direction from the mean centroid of the
// wheel parts (the children of those joints that have vertices; a part is
// taken once per joint naming it) to the mean of all part centroids (each
// part counts once), with its component along the axle removed. nullopt when
// any of that is missing, or when that direction is shorter than 0.04 x the
// largest bounding-box extent of all vertices (1.0 for zero extent; strict,
// so exactly 4 % gives a direction). Needs no joint kind beyond movable and
// no names. Result: unit length, world frame. Only reads. Pure; any thread.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

std::optional<Vec3> wheel_axle_up_fallback(const std::vector<AssemblyPart>& parts,
                                           const std::vector<JointPrediction>& joints);

}  // namespace kinemora::orient
