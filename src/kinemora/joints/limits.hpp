#pragma once
// Prismatic joint limits from geometry: the slider's own length along the
// slide axis is taken as its stroke, and the limits are centred on the rest
// pose, so a slide read from one static pose scales with the part.
//
// In:  the child part's vertices (k x 3, metres, world frame) and the slide
//      axis (any non-zero length; its length and sign do not matter).
// Out: the stroke in metres, or kPrismaticFallback for degenerate input (no
//      vertices, an axis of norm below 1e-12, a span of at most 1e-9, any
//      NaN); the limits are (-stroke/2, +stroke/2).
// Pure; any thread; never throws.
//
// is_placeholder_limits(joint): true when the joint's limits carry no real
// travel and data may replace them: absent limits (any kind), or a revolute
// range whose ends each lie strictly within 0.001 of -pi and +pi. A
// prismatic or continuous joint with limits present is never a placeholder.
#include <numbers>
#include <utility>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Stroke (m) returned for degenerate input.
inline constexpr double kPrismaticFallback = 0.05;

// The permissive revolute range producers write when they know no travel.
inline constexpr std::pair<double, double> kRevolutePlaceholder{-std::numbers::pi, std::numbers::pi};

bool is_placeholder_limits(const JointPrediction& joint) noexcept;

double prismatic_travel_from_geometry(const Vertices& vertices, const Eigen::Vector3d& axis);

std::pair<double, double> estimate_prismatic_limits(const Vertices& vertices, const Eigen::Vector3d& axis);

}  // namespace kinemora::joints
