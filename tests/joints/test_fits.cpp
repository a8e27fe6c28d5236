// Fit classes of coaxial cylinder pairs and prismatic travel from geometry.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kinemora/joints/fits.hpp"
#include "kinemora/joints/limits.hpp"

namespace kinemora::joints {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both faces of a pair get the same axis and differ only in radius, so a case tests the radii and
// thresholds alone.
CylinderFeature face(double radius) {
  CylinderFeature c;
  c.axis_dir = {0.0, 0.0, 1.0};
  c.radius = radius;
  return c;
}

TEST(ClassifyFit, KindsAndTheirInclusiveLimitsInEitherOrder) {
  struct Case {
    double a, b;
    FitThresholds t;
    FitKind kind;
  };
  // Limit cases use binary fractions so that the gap is exact: 0.5 against 0.625 leaves 0.125,
  // which is 0.25 of the shaft, and so meets both running limits exactly. With decimal radii,
  // rounding could tip the gap past a limit.
  const Case cases[] = {
      {0.01, 0.01, {}, FitKind::FIXED},
      {0.01, 0.01002, {}, FitKind::FIXED},
      {0.010, 0.012, {}, FitKind::REVOLUTE},
      {0.5, 0.75, {.press_max = 0.25}, FitKind::FIXED},
      {0.5, 0.625, {.press_max = 0.1, .running_max = 0.125, .running_relative_max = 0.25}, FitKind::REVOLUTE},
      {0.004, 0.006, {}, FitKind::NONE},  // small gap, too large for the shaft
      {0.02, 0.024, {}, FitKind::NONE},   // relative only 0.2, gap too large
      {0.0, 2e-05, {}, FitKind::FIXED},   // degenerate shaft still presses
      {0.0, 0.001, {}, FitKind::NONE},
      {0.01, 0.01001, {.press_max = 0.0}, FitKind::REVOLUTE},
      {0.01, 0.01, {.press_max = 0.0}, FitKind::FIXED},
      {0.001, 0.003, {.running_relative_max = kInf}, FitKind::REVOLUTE},
      {kNaN, 0.01, {}, FitKind::NONE},
  };
  for (const auto& c : cases) {
    const FitResult ab = classify_fit(face(c.a), face(c.b), c.t);
    const FitResult ba = classify_fit(face(c.b), face(c.a), c.t);
    EXPECT_EQ(ab.kind, c.kind) << c.a << " " << c.b;
    // A NaN never equals itself and fails every ordering, so the NaN row is checked for its kind
    // only.
    if (!std::isnan(c.a)) {
      EXPECT_EQ(ab, ba) << c.a << " " << c.b;
      EXPECT_GE(ab.clearance, 0.0);
    }
  }
  // The relative clearance is the gap over the smaller radius: 0.002 / 0.010 = 0.2. A shaft of
  // radius zero therefore gives infinity.
  const FitResult running = classify_fit(face(0.010), face(0.012));
  EXPECT_NEAR(running.clearance, 0.002, 1e-15);
  EXPECT_NEAR(running.relative, 0.2, 1e-12);
  EXPECT_EQ(classify_fit(face(0.0), face(2e-05)).relative, kInf);
  EXPECT_EQ(to_string(FitKind::NONE), "none");
}

TEST(PrismaticTravel, ChildExtentAlongTheAxisOrTheFallback) {
  Vertices bar(2, 3);
  bar << 0.0, 0.0, 0.0, 0.3, 0.1, 0.05;
  // The axis need not be of unit length and its sign does not matter: all three give 0.3, split
  // evenly about zero.
  for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(-1, 0, 0)}) {
    EXPECT_NEAR(prismatic_travel_from_geometry(bar, axis), 0.3, 1e-12);
    const auto [lo, hi] = estimate_prismatic_limits(bar, axis);
    EXPECT_NEAR(lo, -0.15, 1e-12);
    EXPECT_NEAR(hi, 0.15, 1e-12);
  }
  Vertices cube(8, 3);
  // The low three bits of i are the corner's x, y and z, so i = 5 gives (1, 0, 1).
  for (int i = 0; i < 8; ++i) cube.row(i) << (i & 1), (i >> 1) & 1, (i >> 2) & 1;
  // Along the unit diagonal the corners project from 0 to 2/sqrt(2).
  EXPECT_NEAR(prismatic_travel_from_geometry(cube, {1, 1, 0}), std::sqrt(2.0), 1e-12);

  Vertices flat(2, 3);
  flat << 0.0, 0.0, 0.0, 0.0, 1.0, 1.0;  // all at x = 0
  Vertices tiny(2, 3);
  tiny << 0.0, 0.0, 0.0, 1e-9, 0.0, 0.0;  // a span of exactly 1e-9
  Vertices nan_row = bar;
  nan_row(1, 0) = kNaN;
  // Each pair lacks a usable span or direction: no vertices, a zero or nearly zero axis, no extent
  // along it, or a NaN.
  const std::pair<Vertices, Eigen::Vector3d> fallbacks[] = {
      {Vertices(0, 3), {1, 0, 0}}, {bar, {0, 0, 0}}, {bar, {1e-13, 0, 0}}, {flat, {1, 0, 0}},
      {bar.topRows(1), {1, 0, 0}}, {tiny, {1, 0, 0}}, {nan_row, {1, 0, 0}}, {bar, {kNaN, 0, 0}},
  };
  for (const auto& [v, axis] : fallbacks) {
    // Compared exactly, since the fallback replaces the measured travel.
    EXPECT_EQ(prismatic_travel_from_geometry(v, axis), kPrismaticFallback) << v << "\n" << axis.transpose();
    EXPECT_EQ(estimate_prismatic_limits(v, axis), (std::pair{-0.025, 0.025}));
  }
}

}  // namespace
}  // namespace kinemora::joints
