/*
 * Checks the path from a kernel solid to a triangle mesh in metres: choosing a deflection from the
 * solid's size, collecting the triangles of its faces, and welding them into a closed outward
 * mesh. Kernel shapes are in millimetres, so expected coordinates are a thousandth of the modelled
 * ones. Shapes without faces are followed through both the deflection choice and the final error.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/tessellate.hpp"
#include "kinemora/ingest/step/weld_repair.hpp"
#include "step_fixtures.hpp"

namespace {

using namespace kinemora::ingest::step;
namespace fx = kinemora::testing::step;

TEST(AdaptiveDeflection, ScalesWithTheDiagonalBetweenFloorAndCeiling) {
  // A cube of side s has the diagonal s * sqrt(3).
  const std::vector<std::tuple<double, double, double>> cases = {
      {10.0, 0.5, 0.02}, {100.0, 0.5, 0.1}, {250.0, 0.5, 0.25}, {1000.0, 0.5, 0.5}, {100.0, 0.01, 0.01}};
  // The deflection is a thousandth of the diagonal: 250 gives 0.25. For 10 the raw 0.01 is raised
  // to the floor 0.02, and for 1000 the raw 1.0 is cut to the ceiling 0.5. A ceiling below the
  // floor wins, hence 0.01 in the last case.
  for (const auto& [diagonal, ceiling, expected] : cases) {
    const double s = diagonal / std::sqrt(3.0);
    const TopoDS_Shape cube = fx::box(0, 0, 0, s, s, s);
    EXPECT_NEAR(solid_bbox_diagonal_mm(cube), diagonal, 1e-3 * diagonal);
    EXPECT_NEAR(adaptive_deflection(cube, ceiling), expected, 1e-3 * expected) << diagonal;
  }
  // No geometry, no box: the ceiling.
  EXPECT_EQ(adaptive_deflection(TopoDS_Shape(), 0.5), 0.5);
  EXPECT_EQ(adaptive_deflection(fx::compound({}), 0.3), 0.3);
}

TEST(TriangleSoup, CollectsFacesInMetresWithTheirPlacementAndOrientation) {
  const TopoDS_Shape cube = fx::box(10, 20, 30, 10, 10, 10).Moved(TopLoc_Location(fx::shift(100, 0, 0)));
  // Meshing stores the triangulation on the cube's faces, where triangle_soup reads it, so it has
  // to come first.
  BRepMesh_IncrementalMesh(cube, 0.5, false, DEFAULT_ANGULAR_DEFLECTION, true);
  const auto [v, f] = triangle_soup(cube);
  ASSERT_EQ(v.rows(), 24);  // four nodes per face, unwelded
  ASSERT_EQ(f.rows(), 12);
  // The box starts at x = 10 mm and is moved by 100 mm, so 0.11 m shows that both the placement
  // and the unit scale were applied.
  EXPECT_NEAR(v.col(0).minCoeff(), 0.11, 1e-12);
  EXPECT_NEAR(v.col(1).minCoeff(), 0.02, 1e-12);
  EXPECT_NEAR(v.col(2).maxCoeff(), 0.04, 1e-12);
  // Later faces index past the nodes of earlier ones.
  EXPECT_EQ(f.block(0, 0, 2, 3).maxCoeff(), 3);
  EXPECT_EQ(f.block(2, 0, 2, 3).minCoeff(), 4);

  // A reversed face gives every triangle (a, b, c) as (c, b, a).
  const TopoDS_Face face = TopoDS::Face(TopExp_Explorer(cube, TopAbs_FACE).Current());
  const auto forward = triangle_soup(face).second;
  // Reversed() changes only the orientation flag and shares the stored triangulation, so the rows
  // of both results can be compared one to one.
  const auto backward = triangle_soup(face.Reversed()).second;
  ASSERT_EQ(forward.rows(), backward.rows());
  EXPECT_EQ(backward.col(0), forward.col(2));
  EXPECT_EQ(backward.col(2), forward.col(0));
}

TEST(Tessellate, GivesAWeldedOutwardMeshInMetres) {
  const TopoDS_Shape shaft = fx::cylinder(0, 0, 0, 5, 40);
  const auto [v, f] = tessellate(shaft, adaptive_deflection(shaft, DEFAULT_DEFLECTION));
  const kinemora::geometry::TriMesh mesh{v, f};
  EXPECT_TRUE(kinemora::geometry::is_watertight(mesh));
  const double exact = M_PI * 0.005 * 0.005 * 0.04;
  // Flat facets only approximate the round wall, hence the 1% tolerance. A positive volume also
  // proves the outward winding.
  EXPECT_NEAR(signed_volume(v, f), exact, 0.01 * exact);
  EXPECT_NEAR(kinemora::geometry::bounds(mesh).max.z(), 0.04, 1e-9);
}

TEST(Tessellate, AShapeWithoutFacesGivesNoTriangles) {
  for (const TopoDS_Shape& shape : {fx::edge_only(), TopoDS_Shape(), fx::compound({})}) {
    try {
      tessellate(shape, 0.5);
      // Reached only when tessellate returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const kinemora::ingest::StepIngestError& e) {
      EXPECT_STREQ(e.what(), "solid produced no triangles after tessellation");
    }
  }
}

}  // namespace
