/*
 * Checks the principal axis of the vertices pooled over all parts, its elongation, and the rule
 * that gives such an axis a repeatable sign.
 */
#include "kinemora/orient/long_axis.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

std::vector<AssemblyPart> corners(const Vec3& size) {
  std::vector<Vec3> pts;
  // The three low bits of i pick 0 or the full size along X, Y and Z, giving the eight corners.
  for (int i = 0; i < 8; ++i) pts.emplace_back((i & 1) ? size[0] : 0, (i & 2) ? size[1] : 0, (i & 4) ? size[2] : 0);
  return {testing::points("box", pts)};
}

TEST(PrincipalLongAxis, AxisAndElongation) {
  const auto tall = principal_long_axis(corners(Vec3(1, 1, 2)));
  ASSERT_TRUE(tall.has_value());
  // A principal axis has no sign of its own, hence the abs.
  EXPECT_NEAR(std::abs(tall->axis[2]), 1.0, 1e-12);
  EXPECT_NEAR(tall->elongation, 2.0, 1e-12);
  // Elongation compares the two largest spreads, so a flat square slab gives 2 / 2 = 1.
  EXPECT_NEAR(principal_long_axis(corners(Vec3(2, 2, 1)))->elongation, 1.0, 1e-12);
  const auto line = principal_long_axis(
      {testing::points("rod", {Vec3(0, 0, 0), Vec3(0, 1, 0)}), testing::points("tip", {Vec3(0, 3, 0)})});
  ASSERT_TRUE(line.has_value());
  EXPECT_NEAR(std::abs(line->axis[1]), 1.0, 1e-12);
  EXPECT_EQ(line->elongation, std::numeric_limits<double>::infinity());
  // Two points are too few, whereas the collinear three above suffice.
  EXPECT_FALSE(principal_long_axis({testing::points("two", {Vec3(0, 0, 0), Vec3(1, 0, 0)})}).has_value());
  EXPECT_FALSE(principal_long_axis({testing::points("none", {})}).has_value());
}

TEST(OrientLongAxisSign, DominantComponentPositive) {
  EXPECT_EQ(orient_long_axis_sign(Vec3(0.1, -0.9, 0.2)), Vec3(-0.1, 0.9, -0.2));
  EXPECT_EQ(orient_long_axis_sign(Vec3(0.1, 0.9, -0.2)), Vec3(0.1, 0.9, -0.2));
  EXPECT_EQ(orient_long_axis_sign(Vec3(0.6, -0.6, 0)), Vec3(0.6, -0.6, 0));  // tie: X decides
  EXPECT_EQ(orient_long_axis_sign(Vec3::Zero()), Vec3::Zero());
}

}  // namespace
}  // namespace kinemora::orient
