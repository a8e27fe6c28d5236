#include <cmath>

#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/wheels.hpp"

namespace kinemora::features {
namespace {

using features::testing::box;
using features::testing::part;
using features::testing::prism;

TEST(RevolutionRatio, ShapesAndFallbacks) {
  EXPECT_NEAR(revolution_ratio(part("b", box(0, 0, 0, 1, 2, 3))), 3.0 / 13.0, 1e-9);
  EXPECT_NEAR(revolution_ratio(part("b", box(0, 0, 0, 0.01, 0.02, 0.03))), 3.0 / 13.0, 1e-9);  // any scale
  EXPECT_NEAR(revolution_ratio(part("c", box(0, 0, 0, 1, 1, 1))), 0.0, 1e-9);
  EXPECT_LT(revolution_ratio(part("disc", prism(0.1, 0, 0.02, 64))), 1e-3);
  EXPECT_LT(revolution_ratio(part("rod", prism(0.01, 0, 0.5, 64))), 1e-3);

  // Inside-out faces give the same value.
  auto flipped = part("b", box(0, 0, 0, 1, 2, 3));
  flipped.mesh.faces.col(1).swap(flipped.mesh.faces.col(2));
  EXPECT_NEAR(revolution_ratio(flipped), 3.0 / 13.0, 1e-9);

  // Unmeasurable: too few vertices or faces, indices past the end, flat.
  auto tri = part("t", box(0, 0, 0, 1, 1, 1));
  tri.mesh.vertices.conservativeResize(3, 3);
  tri.mesh.faces = Faces(1, 3);
  tri.mesh.faces << 0, 1, 2;
  EXPECT_EQ(revolution_ratio(tri), 1.0);
  auto bad = part("x", box(0, 0, 0, 1, 1, 1));
  bad.mesh.faces(0, 0) = 99;
  EXPECT_EQ(revolution_ratio(bad), 1.0);
  EXPECT_EQ(revolution_ratio(part("flat", box(0, 0, 0, 1, 1, 0))), 1.0);
}

TEST(WheelAxle, ThinDirectionOfMeshOrBRepCylinders) {
  const auto disc = part("disc", prism(0.1, 0, 0.02, 48));
  const auto axle = wheel_axle(disc);
  ASSERT_TRUE(axle.has_value());
  EXPECT_NEAR(std::abs((*axle)[2]), 1.0, 1e-9);

  // B-rep cylinders win over the mesh: the seed is the largest face, and a
  // coaxial face pointing the other way strengthens it rather than cancelling.
  auto with_brep = disc;
  BRepFeatures brep;
  brep.cylinders.push_back(CylinderFeature{{0, 0, 0}, {1, 0, 0}, 0.01, 2e-4});
  brep.cylinders.push_back(CylinderFeature{{0, 0, 0.001}, {-1, 0, 0}, 0.02, 1e-4});
  brep.cylinders.push_back(CylinderFeature{{0, 0.5, 0}, {0, 1, 0}, 0.02, 1e-4});  // another line
  with_brep.mesh.brep = brep;
  const auto b_axle = wheel_axle(with_brep);
  ASSERT_TRUE(b_axle.has_value());
  EXPECT_NEAR((*b_axle)[0], 1.0, 1e-12);

  // A zero cylinder direction falls back to the mesh; too few vertices: none.
  with_brep.mesh.brep->cylinders = {CylinderFeature{{0, 0, 0}, {0, 0, 0}, 0.01, 1e-4}};
  ASSERT_TRUE(wheel_axle(with_brep).has_value());
  EXPECT_NEAR(std::abs((*wheel_axle(with_brep))[2]), 1.0, 1e-9);
  AssemblyPart few;
  few.mesh.vertices = Vertices(3, 3);
  few.mesh.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  EXPECT_FALSE(wheel_axle(few).has_value());
}

TEST(WheelRadiusAndWidth, AxisIsNormalisedAndZeroAxisIsHandled) {
  const auto disc = part("disc", prism(0.1, 0, 0.02, 64));
  for (Triple axis : {Triple{0, 0, 1}, Triple{0, 0, 5}, Triple{0, 0, -1}})
    EXPECT_NEAR(wheel_radius(disc, axis), 0.1, 1e-12);
  EXPECT_NEAR(wheel_radius(disc, {0, 0, 0}), std::hypot(0.1, 0.01), 1e-12);  // distance from the mean

  const auto plate = part("plate", box(0, 0, 0, 0.2, 0.2, 0.05));
  EXPECT_NEAR(axis_width(plate, {0, 0, 1}), 0.05, 1e-12);
  EXPECT_NEAR(axis_width(plate, {0, 0, -3}), 0.05, 1e-12);
  EXPECT_EQ(axis_width(plate, {0, 0, 0}), 0.0);
  AssemblyPart empty;
  EXPECT_EQ(wheel_radius(empty, {0, 0, 1}), 0.0);
  EXPECT_EQ(axis_width(empty, {0, 0, 1}), 0.0);
}

TEST(PlausibleAxle, WithinTwentyFiveDegreesEitherSense) {
  auto dir = [](double deg) { return Triple{std::sin(deg * M_PI / 180), 0, std::cos(deg * M_PI / 180)}; };
  EXPECT_TRUE(is_plausible_axle({0, 0, 1}, {0, 0, -1}));
  EXPECT_TRUE(is_plausible_axle({0, 0, 1}, dir(25)));
  EXPECT_FALSE(is_plausible_axle({0, 0, 1}, dir(26)));
  EXPECT_FALSE(is_plausible_axle({0, 0, 0}, {0, 0, 1}));
  EXPECT_FALSE(is_plausible_axle({0, 0, 1}, {0, 0, 0}));
}

TEST(WheelCluster, NeedsWheelNameAndRevolution) {
  EXPECT_TRUE(is_wheel_cluster(part("wheel_front", prism(0.1, 0, 0.03, 48))));
  EXPECT_FALSE(is_wheel_cluster(part("caster_leg", box(0, 0, 0, 1, 2, 3))));
  EXPECT_FALSE(is_wheel_cluster(part("", prism(0.1, 0, 0.03, 48))));
}

TEST(CoaxialConcentric, SharedAxleLine) {
  // Two discs about parallel z axles, radii 0.10 and 0.08.
  auto pair_at = [](double offset) {
    return std::vector<AssemblyPart>{part("a", prism(0.10, 0, 0.02, 64)),
                                     part("b", prism(0.08, 0.5, 0.52, 64, offset, 0))};
  };
  EXPECT_TRUE(coaxial_concentric(pair_at(0.0), "a", "b"));   // one axle line, far apart along it
  EXPECT_TRUE(coaxial_concentric(pair_at(0.03), "a", "b"));  // 0.03 < 0.04
  EXPECT_FALSE(coaxial_concentric(pair_at(0.05), "a", "b"));
  EXPECT_FALSE(coaxial_concentric(pair_at(0.0), "a", "missing"));
  // A disc whose axle is x is not parallel.
  std::vector<AssemblyPart> crossed{part("a", prism(0.10, 0, 0.02, 64)), part("b", box(0, -0.1, -0.1, 0.02, 0.1, 0.1))};
  EXPECT_FALSE(coaxial_concentric(crossed, "a", "b"));
}

}  // namespace
}  // namespace kinemora::features
