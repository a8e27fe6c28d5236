// The one quantile: linear interpolation between closest ranks, the rank value
// itself when the position falls on a rank, errors for what has no quantile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kinemora/quantile.hpp"

namespace kinemora {
namespace {

TEST(Quantile, InterpolatesBetweenClosestRanks) {
  struct Case {
    std::vector<double> values;  // unsorted on purpose
    double q;
    double expected;
  };
  const std::vector<Case> cases = {
      {{10, 1, 3, 2}, 0.5, 2.5},
      {{3, 1, 2}, 0.5, 2.0},
      {{7.5}, 0.9, 7.5},
      {{0.7, 0.1, 0.6, 0.2, 0.5, 0.3, 0.4}, 0.5, 0.4},
      {{0.7, 0.1, 0.6, 0.2, 0.5, 0.3, 0.4}, 0.1, 0.16},
      {{0.7, 0.1, 0.6, 0.2, 0.5, 0.3, 0.4}, 0.9, 0.64},
      {{-1.0, -2.0, -3.0, -1.5, -2.5, -0.5}, 0.1, -2.75},
      {{1, 2, 3, 4}, 0.0, 1.0},
      {{1, 2, 3, 4}, 1.0, 4.0},
  };
  for (const Case& c : cases) {
    const auto got = quantile_of(c.values, c.q);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.expected, 1e-12) << "q=" << c.q;
  }
}

TEST(Quantile, RankPositionsGiveTheRankValueExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  // s[hi]·0 would be NaN for an infinite neighbour; the rank value stands.
  const std::vector<double> s = {-inf, 0.25, 1.0, inf};
  EXPECT_EQ(linear_quantile(s, 0.0), -inf);
  const std::vector<double> t = {0.1, 0.25, inf};
  EXPECT_EQ(linear_quantile(t, 0.5), 0.25);
  EXPECT_EQ(linear_quantile(t, 1.0), inf);
  EXPECT_FALSE(std::isnan(linear_quantile(std::vector<double>{-inf, 2.0, 3.0}, 0.5)));
}

TEST(Quantile, NoSampleOrBadFractionIsAnError) {
  EXPECT_EQ(quantile_of({}, 0.5), std::nullopt);
  EXPECT_EQ(median_of({}), std::nullopt);
  EXPECT_THROW(linear_quantile(std::vector<double>{}, 0.5), std::invalid_argument);
  const std::vector<double> s = {1.0, 2.0};
  for (double q : {-0.1, 1.1, std::nan("")}) {
    EXPECT_THROW(linear_quantile(s, q), std::invalid_argument) << q;
  }
  EXPECT_EQ(median_of({4.0, 1.0}), 2.5);
}

}  // namespace
}  // namespace kinemora
