#pragma once
// The degrees of freedom of a finished joint graph by the Grübler–Kutzbach
// count, from the number of links, the number of joints and the freedom
// each joint kind releases. Informational: no pass changes a joint for it.
//
// compute_mobility(parts, joints, loop_joints): `joints` is the spanning tree
// that is exported, `loop_joints` the loop-closing joints cut from it.
//   n_links = parts, n_joints = tree + loop joints, n_loops = loop joints.
//   movable_joint_count: tree joints that are not FIXED and carry no mimic.
//   planar when there is a loop and every set axis (of tree and loop joints,
//     at least two of them) is parallel to the first within |cos| >= 0.995
//     (opposite directions count; a zero axis is parallel to nothing);
//     spatial otherwise, so a tree is always counted spatially.
//   mobility = d (n_links - 1 - n_joints) + sum of freed DOF over all joints
//     (mimic followers included), d = 3 planar / 6 spatial; freed DOF: fixed
//     0; revolute, continuous, prismatic, screw 1; spherical and planar 3
//     spatially, 2 under the planar count.
//   plausible: no loop, or mobility >= 1 (a closed loop below one usually
//     means a hinge around it was read as fixed).
// A joint axis holding a non-finite number makes the parallel test false.
//
// to_json(report): {"formula", "mobility", "n_links", "n_joints", "n_loops",
// "movable_joint_count", "plausible"} in that order.
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kMobilityParallelCos = 0.995;

struct MobilityReport {
  std::string formula;  // "planar" or "spatial"
  int mobility = 0;
  int n_links = 0;
  int n_joints = 0;
  int n_loops = 0;
  int movable_joint_count = 0;
  bool plausible = true;
  bool operator==(const MobilityReport&) const = default;
};

// Freedom a joint of `kind` releases under the planar or spatial count.
int freed_dof(JointKind kind, bool planar) noexcept;

MobilityReport compute_mobility(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                const std::vector<JointPrediction>& loop_joints = {});

Json to_json(const MobilityReport& report);

}  // namespace kinemora::joints
