#include "kinemora/geometry/voxel.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

TEST(Voxelize, CubeOnCellCentresFillsExactly) {
  // Faces of the cube [-0.5, 0.5]^3 lie on cell centres at pitch 1/16: the
  // grid is 17 cells a side and the shell is one cell thick.
  const TriMesh cube = shapes::box(Vec3::Ones());
  const double pitch = 1.0 / 16.0;
  const VoxelGrid solid = voxelize(cube, pitch);
  EXPECT_EQ(solid.shape, Eigen::Vector3i(17, 17, 17));
  EXPECT_TRUE(solid.origin.isApprox(Vec3::Constant(-0.5)));
  EXPECT_EQ(solid.count, 17 * 17 * 17);
  EXPECT_DOUBLE_EQ(solid.volume(), 17.0 * 17 * 17 * pitch * pitch * pitch);

  const VoxelGrid shell = voxelize(cube, pitch, /*fill_interior=*/false);
  EXPECT_EQ(shell.count, 17 * 17 * 17 - 15 * 15 * 15);
  EXPECT_FALSE(shell.occupied(8, 8, 8));
  EXPECT_TRUE(solid.occupied(8, 8, 8));

  const Points centres = solid.centers();
  ASSERT_EQ(centres.rows(), solid.count);
  EXPECT_TRUE(centres.row(0).isApprox(Eigen::RowVector3d(-0.5, -0.5, -0.5)));
  EXPECT_TRUE(centres.row(1).isApprox(Eigen::RowVector3d(-0.5, -0.5, -0.5 + pitch)));  // z fastest
  EXPECT_LT(centres.colwise().mean().norm(), 1e-12);
}

TEST(Voxelize, SphereVolumeIsBoundedByTheSurfaceAndHalfACell) {
  const double r = 0.5;
  const double pitch = 0.02;
  const TriMesh sphere = shapes::translated(shapes::uv_sphere(r, 24, 48), Vec3(0.013, -0.021, 0.007));
  const VoxelGrid grid = voxelize(sphere, pitch);
  // Every point of the solid is in an occupied cell, and every occupied cell
  // centre is within half a cell diagonal of the solid.
  EXPECT_GE(grid.volume(), signed_volume(sphere));
  const double outer = r + 0.5 * std::sqrt(3.0) * pitch;
  EXPECT_LE(grid.volume(), 4.0 / 3.0 * std::numbers::pi * std::pow(outer + 0.5 * pitch, 3));
  EXPECT_NEAR(grid.volume(), 4.0 / 3.0 * std::numbers::pi * r * r * r, 0.1 * 0.5236);
  const Points centres = grid.centers();
  for (Eigen::Index i = 0; i < centres.rows(); ++i) {
    ASSERT_LE((Vec3(centres.row(i)) - Vec3(0.013, -0.021, 0.007)).norm(), outer);
  }
}

TEST(Voxelize, FillSealsGapsBelowACellButNotOpenSides) {
  // Every face shrunk toward its centroid leaves gaps of a fifth of a cell.
  const double pitch = 0.05;
  TriMesh gappy = shapes::soup(shapes::unit_cube());
  for (Eigen::Index f = 0; f < gappy.num_faces(); ++f) {
    Vec3 c = Vec3::Zero();
    for (int k = 0; k < 3; ++k) c += Vec3(gappy.vertices.row(3 * f + k)) / 3.0;
    for (int k = 0; k < 3; ++k) {
      Vec3 v = gappy.vertices.row(3 * f + k);
      gappy.vertices.row(3 * f + k) = (v + 0.2 * pitch * (c - v).normalized()).transpose();
    }
  }
  const VoxelGrid sealed = voxelize(gappy, pitch);
  EXPECT_EQ(sealed.count, 21 * 21 * 21);

  // A cube missing its whole +x side is a cup: the fill leaves it a shell.
  const VoxelGrid cup = voxelize(shapes::cube_missing(2), pitch);
  const VoxelGrid cup_shell = voxelize(shapes::cube_missing(2), pitch, false);
  EXPECT_EQ(cup.count, cup_shell.count);
  EXPECT_EQ(cup_shell.count, 21 * 21 * 21 - 19 * 19 * 19 - 19 * 19);
}

TEST(Voxelize, FlatAndEmptyMeshesAndBadArguments) {
  // A zero-thickness plate is one layer of cells; nothing is inside it.
  const TriMesh plate = shapes::thin_plate(1.0, 0.5, 0.0);
  const VoxelGrid layer = voxelize(plate, 0.125);
  EXPECT_EQ(layer.shape, Eigen::Vector3i(9, 5, 1));
  EXPECT_EQ(layer.count, 9 * 5);

  const VoxelGrid empty = voxelize(TriMesh{}, 0.1);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.centers().rows(), 0);

  const TriMesh cube = shapes::unit_cube();
  for (double bad : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(voxelize(cube, bad), VoxelGridError) << bad;
  }
  EXPECT_THROW(voxelize(cube, 1e-9), VoxelGridError);              // far over the default budget
  EXPECT_THROW(voxelize(cube, 0.1, true, /*max_cells=*/100), VoxelGridError);
  EXPECT_NO_THROW(voxelize(cube, 0.1, true, /*max_cells=*/11 * 11 * 11));
  // The face-cell tests are counted before any work: the cube's twelve faces
  // each cover one side of 11 x 11 cells (1452 in all).
  EXPECT_THROW(voxelize(cube, 0.1, true, 11 * 11 * 11, /*max_face_cells=*/1000), VoxelGridError);
  EXPECT_NO_THROW(voxelize(cube, 0.1, true, 11 * 11 * 11, /*max_face_cells=*/1452));
}

}  // namespace
}  // namespace kinemora::geometry
