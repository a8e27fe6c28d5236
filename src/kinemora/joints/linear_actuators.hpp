#pragma once
// The barrel of a hydraulic or pneumatic cylinder is grounded: a hinge and a
// slide on one axis through one tube are a cylinder and its piston, and the
// freedom belongs to the ram.
//
// demote_cylinder_bodies(joints): in place; returns the demoted child names
// in joint order. Rams: for every PRISMATIC joint with an axis longer than
// 1e-9, its unit axis is listed under its parent (the body), whatever its
// source. A REVOLUTE or CONTINUOUS joint with an axis longer than 1e-9 whose
// source is inferred (kInferredSources, joint_sources.hpp) is made FIXED
// ("actuator:cylinder-grounded", no axis, no limits, confidence max(old,
// 0.9)) when a ram of its child runs within kCylinderParallelDeg of its axis
// (either sense, bound included) and the ram's origin lies within
// kCylinderLineTol of the hinge's axis line (a slide beside a parallel hinge,
// a SCARA's quill at the end of its arm, stays). No name is tested; a trunnion pin
// (perpendicular to the ram) stays. Rams are collected before any change.
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kCylinderParallelDeg = 15.0;
inline constexpr double kCylinderLineTol = 0.02;  // m

std::vector<std::string> demote_cylinder_bodies(std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
