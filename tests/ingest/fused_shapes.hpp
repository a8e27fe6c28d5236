#pragma once
// Fused single-shell test shapes along the x axis.
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"

namespace kinemora::testing {

// A base block, two links and a gripper block, square in section, fused into
// one closed shell by narrow square necks 2 long centred at x = 5, 14, 22.
inline geometry::TriMesh fused_arm() {
  return geometry::shapes::revolved({{0, 3},
                                     {4, 3},
                                     {4, 0.8},
                                     {6, 0.8},
                                     {6, 2},
                                     {13, 2},
                                     {13, 0.7},
                                     {15, 0.7},
                                     {15, 1.6},
                                     {21, 1.6},
                                     {21, 0.6},
                                     {23, 0.6},
                                     {23, 2.2},
                                     {26, 2.2}},
                                    4);
}
inline constexpr double kArmNecks[] = {5.0, 14.0, 22.0};

// Two balls (radius 1 at x = 0, radius 1.5 at x = 5) joined by a rod of
// radius 0.25: the rod runs from x = sqrt(1 - 0.25^2) to 5 - sqrt(1.5^2 -
// 0.25^2), so its middle is at x = kDumbbellNeck.
inline const double kDumbbellNeck = 0.5 * (std::sqrt(1.0 - 0.0625) + 5.0 - std::sqrt(2.25 - 0.0625));

inline geometry::TriMesh dumbbell(int segments = 32) {
  std::vector<std::pair<double, double>> profile;
  const double rod = 0.25;
  const double left_end = std::asin(rod);  // angle from the +x pole where the left ball meets the rod
  for (int i = 0; i <= 40; ++i) {
    const double phi = 0.05 + (M_PI - left_end - 0.05) * i / 40.0;  // measured from the -x pole
    profile.emplace_back(-std::cos(phi), std::sin(phi));
  }
  const double right_start = std::asin(rod / 1.5);
  for (int i = 0; i <= 40; ++i) {
    const double phi = right_start + (M_PI - 0.05 - right_start) * i / 40.0;  // from the -x pole of the right ball
    profile.emplace_back(5.0 - 1.5 * std::cos(phi), 1.5 * std::sin(phi));
  }
  return geometry::shapes::revolved(profile, segments);
}

}  // namespace kinemora::testing
