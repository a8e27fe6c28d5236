#pragma once
// A small robot whose middle joint has a turned frame, in the three forms
// that frame takes: the child carries the whole turn (child_turn absent, a
// unit's calibrated zero offset), the frame alone is turned (zero: a frame
// re-oriented in review, the meshes stay) and the child takes a turn of its
// own. What every file written of it must agree on with its URDF.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/transform.hpp"
#include "kinemora/models.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::testing {

// base -(revolute)- upper -(revolute, turned frame)- fore; below the fore a
// slide to the hand, a fixed cap whose origin is off its frame and a ball.
inline std::vector<AssemblyPart> turned_chain_parts() {
  std::vector<AssemblyPart> parts(6);
  parts[0].mesh = box_part_mesh("base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.2});
  parts[1].mesh = box_part_mesh("upper", {-0.03, -0.03, 0.2}, {0.03, 0.03, 0.6});
  parts[2].mesh = box_part_mesh("fore", {0.0, -0.02, 0.57}, {0.4, 0.02, 0.63});
  parts[3].mesh = box_part_mesh("hand", {0.4, -0.03, 0.55}, {0.5, 0.03, 0.65});
  parts[4].mesh = box_part_mesh("cap", {0.1, 0.02, 0.58}, {0.2, 0.05, 0.62});
  parts[5].mesh = box_part_mesh("ball", {0.25, -0.05, 0.63}, {0.3, -0.02, 0.66});
  parts[2].mesh.collision_primitives = {{"box", {0.4, 0.04, 0.06}, {0.2, 0.0, 0.6}, {0.1, 0.0, 0.0}}};
  return parts;
}

// The elbow's frame is turned and its axis (the world's y) written in it.
inline std::vector<JointPrediction> turned_chain_joints(const std::optional<Triple>& child_turn) {
  const Triple elbow_rpy{0.3, -0.2, 0.5};
  const Eigen::Vector3d elbow_axis = geometry::rpy_to_matrix(elbow_rpy).transpose() * Eigen::Vector3d(0, 1, 0);
  JointPrediction elbow = joint("upper", "fore", JointKind::REVOLUTE)
                              .at({0, 0, 0.6})
                              .rpy(elbow_rpy)
                              .axis({elbow_axis[0], elbow_axis[1], elbow_axis[2]})
                              .limits(-1.0, 1.0);
  elbow.child_turn = child_turn;
  return {joint("base", "upper", JointKind::REVOLUTE).at({0, 0, 0.2}).axis({0, 1, 0}),
          elbow,
          joint("fore", "hand", JointKind::PRISMATIC).at({0.4, 0, 0.6}).axis({1, 0, 0}).limits(0, 0.05),
          joint("fore", "cap", JointKind::FIXED).at({0.15, 0.02, 0.6}),
          joint("fore", "ball", JointKind::SPHERICAL).at({0.27, -0.02, 0.63})};
}

// The three forms, each with the elbow's child_turn.
inline std::vector<std::pair<std::string, std::optional<Triple>>> turned_chain_cases() {
  return {{"carried", std::nullopt}, {"re-oriented", Triple{0.0, 0.0, 0.0}}, {"own turn", Triple{0.1, 0.4, -0.2}}};
}

}  // namespace kinemora::testing
