#pragma once
// One benchmark robot: its links as world-frame parts (what joint inference
// sees) and its ground-truth joints (what the inferred joints are scored
// against). Lengths in metres, angles in radians; the world frame is the
// description's base link frame with every joint at zero.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::benchmark {

struct GroundTruthJoint {
  std::string parent;      // a part's name
  std::string child;       // a part's name
  std::string joint_type;  // the URDF type word as the source spells it
  std::optional<Eigen::Vector3d> world_axis;    // unit; absent when there is no axis to compare
  std::optional<Eigen::Vector3d> world_origin;  // a point on the axis (the child frame's origin)
  std::optional<std::pair<double, double>> limits;  // (lower, upper)
  std::optional<bool> actuated;                      // absent when the source does not tell

  bool operator==(const GroundTruthJoint&) const = default;
};

struct RobotSample {
  std::string name;
  std::string license_spdx;
  std::vector<AssemblyPart> parts;
  std::vector<GroundTruthJoint> gt_joints;
};

}  // namespace kinemora::benchmark
