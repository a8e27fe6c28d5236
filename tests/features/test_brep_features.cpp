/*
 * Checks two queries on hand-built cylinders: which axis counts as dominant, and whether two axes
 * lie on one line within a distance and an angle tolerance.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kinemora/features/brep_features.hpp"

namespace kinemora::features {
namespace {

TEST(BRepFeatures, DominantCylinder) {
  BRepFeatures f;
  EXPECT_FALSE(dominant_cylinder_axis(f).has_value());
  // The last two tie at 3.0 in their final field, above the first's 2.0; the earlier one must win,
  // so swapping them changes the expected axis.
  f.cylinders = {CylinderFeature{{0, 0, 0}, {1, 0, 0}, 0.01, 2.0}, CylinderFeature{{0, 0, 0}, {0, 1, 0}, 0.01, 3.0},
                 CylinderFeature{{0, 0, 0}, {0, 0, 1}, 0.01, 3.0}};
  EXPECT_EQ(dominant_cylinder_axis(f)->axis_dir, (Triple{0, 1, 0}));
}

TEST(BRepFeatures, Coaxiality) {
  // The reference axis is the z axis, so a case's z offset is slide along the line and only its x
  // offset counts as distance.
  const CylinderFeature a{{0, 0, 0}, {0, 0, 1}, 0.01, 1};
  struct Case {
    CylinderFeature b;
    bool coaxial;
  } cases[] = {
      {{{0.003, 0, 0.5}, {0, 0, -2}, 0.01, 1}, true},    // antiparallel, normalised, 3 mm off
      {{{0.006, 0, 0.5}, {0, 0, -2}, 0.01, 1}, false},   // 6 mm off
      {{{0.005, 0, 0.2}, {0, 0, 1}, 0.01, 1}, true},     // exactly the distance tolerance
      {{{0, 0, 0}, {std::sin(0.1), 0, std::cos(0.1)}, 0.01, 1}, false},  // 5.7 degrees
      {{{0, 0, 0}, {std::sin(0.08), 0, std::cos(0.08)}, 0.01, 1}, true},  // 4.6 degrees
      {{{0, 0, 0}, {0, 0, 0}, 0.01, 1}, false},          // zero direction
  };
  for (const auto& c : cases) EXPECT_EQ(axes_are_coaxial(a, c.b), c.coaxial) << c.b.axis_origin[0];
  // 0.006 off fails by default but fits a distance tolerance of 0.01.
  EXPECT_TRUE(axes_are_coaxial(a, cases[1].b, 5.0, 0.01));
  // 0.1 rad is about 5.73 degrees, so 6 admits it.
  EXPECT_TRUE(axes_are_coaxial(a, cases[3].b, 6.0));
}

}  // namespace
}  // namespace kinemora::features
