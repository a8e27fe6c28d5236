// The quick arc tangents the nested test's winding sums start from (the
// coarse one first, then the rough one): each within its stated error of the
// library's everywhere it answers, the library's own sign of zero taken, and
// no answer where that sign or a non-number decides.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kinemora/joints/rough_atan.hpp"

namespace kinemora::joints {
namespace {

struct QuickAtan {
  const char* name;
  bool (*atan2)(double, double, double*);
  double (*unit)(double);
  double error;
  double fit;  // the fit's own error over [0, 1], which the stated error covers with room to spare
};

const QuickAtan kQuick[] = {{"rough", rough_atan2, rough_atan_unit, kRoughAtanError, 2e-8},
                            {"coarse", coarse_atan2, coarse_atan_unit, kCoarseAtanError, 0.00151}};

TEST(RoughAtan, WithinItsErrorOfTheLibraryInEveryQuadrantAndDeclinesWhereZerosOrNonNumbersDecide) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double y, x;
  };
  // The axes, the diagonals, signed zeros against a number, and magnitudes far apart.
  const Case fixed[] = {{0.0, 1.0},   {-0.0, 1.0},   {0.0, -1.0},  {-0.0, -1.0}, {1.0, 0.0},    {-1.0, 0.0},
                        {1.0, -0.0},  {1.0, 1.0},    {-1.0, -1.0}, {1.0, -1.0},  {1e-300, -1.0}, {-1e-300, -1.0},
                        {1e300, 1e-300}, {3.0, -4.0}, {-5e-20, 7e-20}};
  for (const QuickAtan& quick : kQuick) {
    SCOPED_TRACE(quick.name);
    double angle = 0.0;
    for (const Case& c : fixed) {
      SCOPED_TRACE(testing::Message() << c.y << ", " << c.x);
      ASSERT_TRUE(quick.atan2(c.y, c.x, &angle));
      EXPECT_LE(std::abs(angle - std::atan2(c.y, c.x)), quick.error);
    }
    // The fit over its whole interval, finely: the quadrants' turns only add roundings to it.
    double worst_unit = 0.0;
    for (int k = 0; k <= 1000000; ++k) {
      const double t = k / 1e6;
      worst_unit = std::max(worst_unit, std::abs(quick.unit(t) - std::atan(t)));
    }
    EXPECT_LE(worst_unit, quick.fit);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-30.0, 30.0), near(-1.0, 1.0);
    double worst = 0.0;
    for (int k = 0; k < 200000; ++k) {
      // Magnitudes far apart, and (every other one) near each other, where the fit's ratio spans [0, 1].
      const double y = u(rng) * std::pow(10.0, e(rng));
      const double x = k % 2 == 0 ? u(rng) * std::pow(10.0, e(rng)) : y * std::pow(10.0, near(rng)) * (u(rng) < 0 ? -1 : 1);
      ASSERT_TRUE(quick.atan2(y, x, &angle));
      worst = std::max(worst, std::abs(angle - std::atan2(y, x)));
    }
    EXPECT_LE(worst, quick.fit + 1e-12);
    EXPECT_LT(quick.fit, 0.95 * quick.error);
    for (const Case& c : {Case{0.0, 0.0}, Case{-0.0, -0.0}, Case{kInf, 1.0}, Case{1.0, -kInf}, Case{std::nan(""), 1.0}}) {
      angle = 42.0;
      EXPECT_FALSE(quick.atan2(c.y, c.x, &angle)) << c.y << ", " << c.x;
      EXPECT_EQ(angle, 42.0);
    }
  }
}

}  // namespace
}  // namespace kinemora::joints
