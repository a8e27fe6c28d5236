#pragma once
// The joint-tree facts that the up-direction sources share: the root part,
// which joint kinds move, and the unit axes of the movable joints hanging
// directly off the root.
//
// root_of(joints): the `parent` of the first joint, in list order, whose
// parent is no joint's `child`; nullopt for an empty list or when every parent
// is also some joint's child. This is the one root rule of the joint list;
// the exporters' base link uses the same answer.
//
// Reads only parent, child, kind and axis. Pure; any thread.
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

std::optional<std::string> root_of(const std::vector<JointPrediction>& joints);


// The movable joints (with an axis) directly under the root, and the unit
// axes of those whose axis is longer than 1e-9 (strict), both in joint order.
struct RootLevel {
  std::string root;
  std::vector<const JointPrediction*> movable;  // point into the given list
  std::vector<Vec3> axes;
};
// nullopt when there is no root; otherwise the root and its movable joints
// (possibly none).
std::optional<RootLevel> root_level_movable(const std::vector<JointPrediction>& joints);

}  // namespace kinemora::orient
