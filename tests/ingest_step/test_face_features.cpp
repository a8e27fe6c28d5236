#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax2.hxx>

#include "kinemora/ingest/step/face_features.hpp"
#include "step_fixtures.hpp"

namespace kinemora::ingest::step {
namespace {

TEST(BRepFeatures, CylinderInMetresWithAxisLocation) {
  const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(100, 0, 0), gp_Dir(0, 0, 1)), 10, 20).Shape();
  const BRepFeatures f = extract_features_from_solid(cyl);
  ASSERT_EQ(f.cylinders.size(), 1u);
  const auto& c = f.cylinders[0];
  EXPECT_NEAR(c.radius, 0.01, 1e-15);
  EXPECT_NEAR(c.axis_origin[0], 0.1, 1e-15);
  EXPECT_NEAR(c.axis_origin[1], 0.0, 1e-15);
  EXPECT_NEAR(c.axis_origin[2], 0.0, 1e-15);
  EXPECT_EQ(c.axis_dir, (Triple{0, 0, 1}));
  EXPECT_NEAR(c.area, 2 * M_PI * 10 * 20 * 1e-6, 1e-9);
  EXPECT_EQ(f.planes.size(), 2u);  // the caps
  EXPECT_TRUE(f.spheres.empty());
}

// A solid converted from a triangle mesh has one planar face per triangle.
// The facets of its round faces are not walls: the ring of a faceted shaft or
// bore reads back as one cylinder, while its flat ends and a faceted box's
// sides stay planes.
TEST(BRepFeatures, FacetsOfARoundSurfaceReadAsOneCylinderNotAsPlanes) {
  namespace fx = kinemora::testing::step;
  const TopoDS_Shape shaft = fx::faceted(fx::cylinder(30, 0, 0, 10, 40), 0.05);
  const BRepFeatures f = extract_features_from_solid(shaft);
  ASSERT_EQ(f.cylinders.size(), 1u);
  const auto& c = f.cylinders[0];
  EXPECT_NEAR(std::abs(c.axis_dir[2]), 1.0, 1e-6);
  EXPECT_NEAR(c.axis_origin[0], 0.03, 1e-5);
  EXPECT_NEAR(c.axis_origin[1], 0.0, 1e-5);
  EXPECT_NEAR(c.radius, 0.01, 2e-4);
  for (const auto& p : f.planes) EXPECT_NEAR(std::abs(p.normal[2]), 1.0, 1e-9) << "a side facet read as a plane";

  // A bore through a block: the bore's facets give its cylinder, the block's
  // triangulated sides stay planes.
  const BRepFeatures bored =
      extract_features_from_solid(fx::faceted(fx::cut(fx::box(0, 0, 0, 40, 40, 20), fx::cylinder(20, 20, -1, 8, 22)), 0.05));
  ASSERT_EQ(bored.cylinders.size(), 1u);
  EXPECT_NEAR(bored.cylinders[0].radius, 0.008, 2e-4);
  for (const auto& p : bored.planes) {
    const double n = std::max({std::abs(p.normal[0]), std::abs(p.normal[1]), std::abs(p.normal[2])});
    EXPECT_NEAR(n, 1.0, 1e-9) << "a bore facet read as a plane";
  }
  EXPECT_GE(bored.planes.size(), 6u);
}

TEST(BRepFeatures, KindsAndAreaFloors) {
  const BRepFeatures box = extract_features_from_solid(BRepPrimAPI_MakeBox(10, 20, 30).Shape());
  ASSERT_EQ(box.planes.size(), 6u);
  EXPECT_TRUE(box.cylinders.empty());
  double total = 0;
  for (const auto& p : box.planes) total += p.area;
  EXPECT_NEAR(total, 2 * (200 + 300 + 600) * 1e-6, 1e-12);

  const BRepFeatures ball = extract_features_from_solid(BRepPrimAPI_MakeSphere(gp_Pnt(10, 20, 30), 5).Shape());
  ASSERT_EQ(ball.spheres.size(), 1u);
  EXPECT_NEAR(ball.spheres[0].radius, 0.005, 1e-15);
  EXPECT_NEAR(ball.spheres[0].center[2], 0.03, 1e-15);

  const BRepFeatures torus = extract_features_from_solid(BRepPrimAPI_MakeTorus(20, 5).Shape());
  EXPECT_EQ(torus, BRepFeatures{});
  const BRepFeatures cone = extract_features_from_solid(BRepPrimAPI_MakeCone(10, 0, 20).Shape());
  EXPECT_TRUE(cone.cylinders.empty());
  EXPECT_EQ(cone.planes.size(), 1u);

  // A lateral face just above 5 mm^2 is kept, one of 4.9 mm^2 skipped (the
  // caps of radius 1 mm are below the floor either way).
  const auto lateral = [](double area_mm2) {
    const double h = area_mm2 / (2 * M_PI * 1.0);
    return extract_features_from_solid(BRepPrimAPI_MakeCylinder(1.0, h).Shape());
  };
  EXPECT_EQ(lateral(5.01).cylinders.size(), 1u);
  EXPECT_TRUE(lateral(4.9).cylinders.empty());
  EXPECT_TRUE(lateral(5.01).planes.empty());
}

TEST(BRepFeatures, ReversedShapeHasTheSameNormals) {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(10, 20, 30).Shape();
  EXPECT_EQ(extract_features_from_solid(box.Reversed()).planes, extract_features_from_solid(box).planes);
}

}  // namespace
}  // namespace kinemora::ingest::step
