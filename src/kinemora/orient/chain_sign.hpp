#pragma once
// The sign of a joint-derived up axis, from the invariant that a kinematic
// chain extends away from its base.
//
// orient_axis_toward_chain(parts, joints, axis): a B-rep cylinder's axis sign
// is arbitrary, and the wrong sign would stand the robot on its tool. With
// root = root_of(joints) and the root part the first part of that name, the
// axis is negated when the centroid of every other part's vertices (stacked,
// each vertex counts once; every part bearing the root's name is left out)
// lies strictly on its negative side measured from the root part's vertex
// mean. Otherwise, and when there is no root, no root part with vertices, or
// no other vertex, the axis comes back unchanged. Length is kept.
// Pure; any thread.
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

Vec3 orient_axis_toward_chain(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                              const Vec3& axis);

}  // namespace kinemora::orient
