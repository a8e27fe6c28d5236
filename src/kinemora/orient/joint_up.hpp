#pragma once
// The up direction read from the joint tree alone.
//
// assembly_up_axis(joints): for a serial arm the one movable joint under the
// root (root_of) is the waist, and its axis is vertical. Rules, in order,
// over the movable joints with an axis that is no class-prior proposal:
//   - exactly one under the root: its unit axis (nullopt when its norm is at
//     most 1e-9; no other joint is tried);
//   - several under the root: their unit axes (norm > 1e-9); nullopt when
//     none, or when all are parallel to the first (|cos| > 0.99, either
//     sense: a shared wheel axle says nothing about up); otherwise the axis
//     that the fewest deeper movable joints lie along (|cos| > 0.7), the
//     first on a tie;
//   - none under the root: the first movable joint anywhere, normalised.
// Axes keep their stored sign. A joint whose source contains "/prior-axis"
// is left out everywhere: its axis is an anatomical guess put forward for
// review (a humanoid's hips and knees all point sideways).
//
// ambiguous_root_up(joints): true when the root carries at least two movable
// joints with usable axes (norm > 1e-9) that do not all agree with the first
// (|cos| > 0.99); the joint-tree answer is then only a guess.
//
// Both only read; nothing throws on well-formed records. Pure; any thread.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

inline constexpr const char* kPriorAxisMarker = "/prior-axis";

bool is_prior_axis(const JointPrediction& joint);

std::optional<Vec3> assembly_up_axis(const std::vector<JointPrediction>& joints);

bool ambiguous_root_up(const std::vector<JointPrediction>& joints);

}  // namespace kinemora::orient
