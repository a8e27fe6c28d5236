/*
 * Grades two cylinder radii by testing their clearance against the limits from tightest to
 * loosest.
 */
#include "kinemora/joints/fits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kinemora::joints {

std::string_view to_string(FitKind kind) noexcept {
  switch (kind) {
    case FitKind::FIXED:
      return "fixed";
    case FitKind::REVOLUTE:
      return "revolute";
    case FitKind::NONE:
      break;
  }
  return "none";
}

double radial_clearance(const CylinderFeature& a, const CylinderFeature& b) { return std::abs(a.radius - b.radius); }

FitResult classify_fit(const CylinderFeature& a, const CylinderFeature& b, const FitThresholds& thresholds) {
  FitResult r;
  r.clearance = radial_clearance(a, b);
  const double shaft = std::min(a.radius, b.radius);
  // Avoids dividing by a vanishing radius; infinity then fails any finite ratio limit.
  r.relative = shaft > 1e-9 ? r.clearance / shaft : std::numeric_limits<double>::infinity();
  // With the defaults, radii of 5 and 5.2 mm give ratio 0.04, REVOLUTE; 1 and 1.5 mm give 0.5,
  // NONE.
  if (r.clearance <= thresholds.press_max)
    r.kind = FitKind::FIXED;
  else if (r.clearance <= thresholds.running_max && r.relative <= thresholds.running_relative_max)
    r.kind = FitKind::REVOLUTE;
  else
    r.kind = FitKind::NONE;
  return r;
}

}  // namespace kinemora::joints
