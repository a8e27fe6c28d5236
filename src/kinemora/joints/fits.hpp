#pragma once
// Fit class of two coaxial cylindrical B-rep faces (a shaft in a bore) from
// their radial clearance alone.
//
//  - press or interference fit (clearance practically zero): rigidly joined;
//  - running or clearance fit (small clearance, small also relative to the
//    shaft): the parts can turn;
//  - anything else (a loose pass-through, two unrelated bosses sharing an
//    axis): no joint signal.
//
// In:  two faces in either order; only their radii (metres) are read. The
//      larger radius is the bore, the smaller the shaft. Whether the faces
//      really share an axis is the caller's business.
// Out: a FitResult; all thresholds are inclusive. A radius that is not a
//      number makes the clearance NaN and the kind NONE.
// Pure; any thread; never throws.
#include <string_view>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Clearance (m) at or below which the pair is a press fit.
inline constexpr double kPressFitMaxClearance = 5e-05;
// Largest clearance (m) of a running fit.
inline constexpr double kRunningFitMaxClearance = 0.003;
// Largest clearance-to-shaft-radius ratio of a running fit.
inline constexpr double kRunningFitMaxRelative = 0.3;

enum class FitKind { FIXED, REVOLUTE, NONE };

// "fixed", "revolute", "none".
std::string_view to_string(FitKind kind) noexcept;

struct FitResult {
  FitKind kind = FitKind::NONE;
  double clearance = 0.0;  // radial clearance, metres, never negative
  double relative = 0.0;   // clearance / shaft radius; +inf for a shaft radius <= 1e-9
  bool operator==(const FitResult&) const = default;
};

struct FitThresholds {
  double press_max = kPressFitMaxClearance;
  double running_max = kRunningFitMaxClearance;
  double running_relative_max = kRunningFitMaxRelative;
};

// |a.radius - b.radius|.
double radial_clearance(const CylinderFeature& a, const CylinderFeature& b);

// FIXED when clearance <= press_max (the ratio is not looked at); else
// REVOLUTE when clearance <= running_max and relative <= running_relative_max;
// else NONE.
FitResult classify_fit(const CylinderFeature& a, const CylinderFeature& b, const FitThresholds& thresholds = {});

}  // namespace kinemora::joints
