/*
 * Normalises an axis, finds the principal direction with the largest dot product and keeps its
 * name only within the tolerance.
 */
#include "kinemora/model/canon_axis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kinemora::model {

CanonAxis canon_axis(const std::array<double, 3>& axis) noexcept {
  const double x = axis[0];
  const double y = axis[1];
  const double z = axis[2];
  const double norm = std::sqrt(x * x + y * y + z * z);
  if (norm < 1e-9) return {"zero", 0.0};
  const double u[3] = {x / norm, y / norm, z / norm};
  std::string_view best_name = "other";
  // Below any real dot product; if NaN leaves it in place, the clamp turns it into -1, hence 180
  // degrees.
  double best_dot = -2.0;
  for (const auto& entry : kCanonAxes) {
    const double dot = u[0] * entry.direction[0] + u[1] * entry.direction[1] + u[2] * entry.direction[2];
    if (dot > best_dot) {
      best_name = entry.name;
      best_dot = dot;
    }
  }
  const double deviation = std::acos(std::max(-1.0, std::min(1.0, best_dot))) * (180.0 / std::numbers::pi);
  // (0.05, 0, 1) deviates 2.86 degrees and stays "+Z".
  if (deviation <= kCanonAxisToleranceDeg) return {best_name, deviation};
  return {"other", deviation};
}

}  // namespace kinemora::model
