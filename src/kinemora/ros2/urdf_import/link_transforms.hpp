#pragma once
// The rest pose of an imported URDF: where every link's frame lies in the
// frame of its tree's root with every joint at zero.
//
// joint_transform(j): the child frame's pose in the parent frame, T(xyz) ·
// Rz(yaw) · Ry(pitch) · Rx(roll) from origin_xyz and origin_rpy (column
// vectors; rotation first, then translation).
//
// link_world_transforms(root, joints): link name -> 4x4 transform. The links
// are the `name`s of the <link> elements directly under `root` (a nameless one
// counts under the empty name); those that are no joint's `child` are roots,
// at the identity. The walk is depth first from a stack that holds the roots
// in document order (so the last root is expanded first), and for each link
// its joints in list order; a link already placed is skipped, so the first
// placement wins and a closed chain ends the walk. Links under no root, and
// everything below a parent that no <link> declares, have no entry. Only the
// static origins count; types, axes, limits and mimics play no part. Neither
// the tree nor the records change.
#include <map>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ros2 {

Eigen::Matrix4d joint_transform(const JointPrediction& j);

std::map<std::string, Eigen::Matrix4d> link_world_transforms(const formats::XmlElement& root,
                                                             const std::vector<JointPrediction>& joints);

}  // namespace kinemora::ros2
