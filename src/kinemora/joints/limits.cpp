#include "kinemora/joints/limits.hpp"

#include <cmath>

namespace kinemora::joints {

bool is_placeholder_limits(const JointPrediction& joint) noexcept {
  if (!joint.limits) return true;
  if (joint.kind != JointKind::REVOLUTE) return false;
  return std::abs(joint.limits->first - kRevolutePlaceholder.first) < 1e-3 &&
         std::abs(joint.limits->second - kRevolutePlaceholder.second) < 1e-3;
}

double prismatic_travel_from_geometry(const Vertices& vertices, const Eigen::Vector3d& axis) {
  const double n = axis.norm();
  if (vertices.rows() == 0 || n < 1e-12) return kPrismaticFallback;
  const Eigen::VectorXd proj = vertices * (axis / n);
  // NaN-propagating extremes: one NaN coordinate makes the span NaN, and the
  // test below is written so that a NaN span takes the fallback.
  const double span = proj.maxCoeff<Eigen::PropagateNaN>() - proj.minCoeff<Eigen::PropagateNaN>();
  return span > 1e-9 ? span : kPrismaticFallback;
}

std::pair<double, double> estimate_prismatic_limits(const Vertices& vertices, const Eigen::Vector3d& axis) {
  const double half = prismatic_travel_from_geometry(vertices, axis) / 2.0;
  return {-half, half};
}

}  // namespace kinemora::joints
