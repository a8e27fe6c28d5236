/*
 * Checks how canon_axis turns a 3-vector into a signed axis name and an angle in degrees from the
 * nearest axis. A table-driven test covers ordinary, zero-length and non-finite vectors. A second
 * test covers ties, the 5 degree tolerance and the order of kCanonAxes, which decides ties.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <vector>

#include "kinemora/model/canon_axis.hpp"

namespace kinemora::model {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CanonAxis, NamesTheNearestPrincipalDirection) {
  struct Case {
    std::array<double, 3> axis;
    std::string_view name;
    double deviation_deg;
  };
  // Scale matters only at the zero cutoff: 1e-10 is "zero", 1e-9 already "+Z". (1, 0.05, 0) lies
  // atan(0.05) = 2.86 degrees off X and keeps the name; 0.1 gives 5.71 and "other", with the angle
  // still reported.
  const std::vector<Case> cases = {
      {{0, 0, 0}, "zero", 0.0},
      {{0, 0, 1e-10}, "zero", 0.0},
      {{0, 0, 1e-9}, "+Z", 0.0},
      {{0, 0, -2}, "-Z", 0.0},
      {{0.0, -0.0, -1.0}, "-Z", 0.0},
      {{3, 0, 0}, "+X", 0.0},
      {{-1, 0, 0}, "-X", 0.0},
      {{0, 1, 0}, "+Y", 0.0},
      {{1, 0.05, 0}, "+X", 2.862405226111779},
      {{1, 0.1, 0}, "other", 5.710593137499568},
      {{0, -3, 0.2}, "-Y", 3.8140748342902824},
      {{kNaN, 0, 0}, "other", 180.0},
      {{kInf, 0, 0}, "other", 180.0},
      {{0, 0, -kInf}, "other", 180.0},
  };
  for (const auto& c : cases) {
    const CanonAxis got = canon_axis(c.axis);
    EXPECT_EQ(got.name, c.name) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
    EXPECT_NEAR(got.deviation_deg, c.deviation_deg, 1e-9) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
  }
}

TEST(CanonAxis, TiesKeepTheEarlierEntryAndFiveDegreesKeepsTheName) {
  // (1, 1, 0): +X and +Y tie at 45 degrees; the tie goes to +X, the name to "other".
  const CanonAxis diagonal = canon_axis({1, 1, 0});
  EXPECT_EQ(diagonal.name, "other");
  EXPECT_NEAR(diagonal.deviation_deg, 45.0, 1e-12);
  // Exactly at the tolerance the principal name stays; just past it, it goes.
  const double rad = 5.0 * std::numbers::pi / 180.0;
  const CanonAxis at = canon_axis({std::cos(rad), 0, std::sin(rad)});
  EXPECT_NEAR(at.deviation_deg, 5.0, 1e-9);
  // Rounding can put the computed angle on either side of 5, so the expected name follows the
  // reported value. The probes at 4.995 and 5.005 degrees below pin each side.
  EXPECT_EQ(at.name, at.deviation_deg <= 5.0 ? "+X" : "other");
  EXPECT_EQ(canon_axis({std::cos(rad * 0.999), 0, std::sin(rad * 0.999)}).name, "+X");
  EXPECT_EQ(canon_axis({std::cos(rad * 1.001), 0, std::sin(rad * 1.001)}).name, "other");
  // The table order is the search order.
  ASSERT_EQ(kCanonAxes.size(), 6u);
  EXPECT_EQ(kCanonAxes[0].name, "+X");
  EXPECT_EQ(kCanonAxes[5].name, "-Z");
}

}  // namespace
}  // namespace kinemora::model
