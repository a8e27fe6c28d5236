// The quick arc tangent the nested test's winding sums start from: within its
// stated error of the library's everywhere it answers, the library's own
// sign of zero taken, and no answer where that sign or a non-number decides.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kinemora/joints/rough_atan.hpp"

namespace kinemora::joints {
namespace {

TEST(RoughAtan, WithinItsErrorOfTheLibraryInEveryQuadrantAndDeclinesWhereZerosOrNonNumbersDecide) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double y, x;
  };
  // The axes, the diagonals, signed zeros against a number, and magnitudes far apart.
  const Case fixed[] = {{0.0, 1.0},   {-0.0, 1.0},   {0.0, -1.0},  {-0.0, -1.0}, {1.0, 0.0},    {-1.0, 0.0},
                        {1.0, -0.0},  {1.0, 1.0},    {-1.0, -1.0}, {1.0, -1.0},  {1e-300, -1.0}, {-1e-300, -1.0},
                        {1e300, 1e-300}, {3.0, -4.0}, {-5e-20, 7e-20}};
  double angle = 0.0;
  for (const Case& c : fixed) {
    SCOPED_TRACE(testing::Message() << c.y << ", " << c.x);
    ASSERT_TRUE(rough_atan2(c.y, c.x, &angle));
    EXPECT_LE(std::abs(angle - std::atan2(c.y, c.x)), kRoughAtanError);
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0), e(-30.0, 30.0);
  double worst = 0.0;
  for (int k = 0; k < 200000; ++k) {
    const double y = u(rng) * std::pow(10.0, e(rng)), x = u(rng) * std::pow(10.0, e(rng));
    ASSERT_TRUE(rough_atan2(y, x, &angle));
    worst = std::max(worst, std::abs(angle - std::atan2(y, x)));
  }
  // The bound holds with room to spare: the fit itself is within 2e-8.
  EXPECT_LE(worst, 0.05 * kRoughAtanError);
  for (const Case& c : {Case{0.0, 0.0}, Case{-0.0, -0.0}, Case{kInf, 1.0}, Case{1.0, -kInf}, Case{std::nan(""), 1.0}}) {
    angle = 42.0;
    EXPECT_FALSE(rough_atan2(c.y, c.x, &angle)) << c.y << ", " << c.x;
    EXPECT_EQ(angle, 42.0);
  }
}

}  // namespace
}  // namespace kinemora::joints
