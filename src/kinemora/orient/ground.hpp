#pragma once
// Setting an assembly on the ground: one common translation so that the
// bounding box of its part vertices is centred on world X = Y = 0 and its
// lowest point rests on z = 0.
//
// ground_assembly(parts, joints, ports):
//   shift = (box centre x, box centre y, box bottom z) over every part's
//   vertices (visual components, joint origins and ports do not count).
//   nullopt, and nothing changed, when no part has a vertex or every shift
//   component is within 1e-9 m (inclusive: exactly 1e-9 counts as zero).
//   Otherwise subtracts the shift from every part's vertices and its visual
//   components' vertices (empty arrays stay as they are), every joint's
//   origin_xyz and every port's xyz, and returns it. Axes, origin_rpy, port
//   rpy and faces are untouched. A pure translation keeps every relative
//   placement and joint's kinematics; the shift depends only on the part
//   vertices, so re-grounding a re-loaded assembly lands at the same place.
//   Idempotent: a second call returns nullopt.
//
// shift_joint_origins(joints, shift): origin_xyz - shift for each joint (for
// joints kept apart from the tree, such as loop-closing joints).
// Nothing here throws. Runs on the caller's thread, mutating its records.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

inline constexpr double kGroundEpsilon = 1e-9;  // metres

std::optional<Vec3> ground_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                    std::vector<PortFrame>* ports = nullptr);

void shift_joint_origins(std::vector<JointPrediction>& joints, const Vec3& shift);

}  // namespace kinemora::orient
