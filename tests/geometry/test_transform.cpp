/*
 * Checks roll-pitch-yaw conversion, rigid and mirrored transforms, and rotation about a line away
 * from the origin. Expected points come from quarter turns worked by hand, so steps applied in the
 * wrong order land clearly elsewhere. The inverse conversion is judged by rebuilding the matrix,
 * because at gimbal lock many angle triples give the same rotation.
 */
#include "kinemora/geometry/transform.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2;

TEST(Rpy, RotatesAboutFixedAxesRollThenPitchThenYaw) {
  struct Case {
    Triple rpy;
    Vec3 from, to;
  };
  const Case cases[] = {
      {{0, 0, kHalfPi}, Vec3::UnitX(), Vec3::UnitY()},
      {{kHalfPi, 0, 0}, Vec3::UnitY(), Vec3::UnitZ()},
      {{0, kHalfPi, 0}, Vec3::UnitZ(), Vec3::UnitX()},
      // Roll first, then yaw about the fixed z: x stays x under roll, then -> y.
      {{kHalfPi, 0, kHalfPi}, Vec3::UnitX(), Vec3::UnitY()},
      // y -> z under roll; z is unmoved by yaw.
      {{kHalfPi, 0, kHalfPi}, Vec3::UnitY(), Vec3::UnitZ()},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR((rpy_to_matrix(c.rpy) * c.from - c.to).norm(), 0.0, 1e-15)
        << c.rpy[0] << " " << c.rpy[1] << " " << c.rpy[2];
  }
}

TEST(Rpy, MatrixToRpyInvertsIncludingGimbalLock) {
  // At pitch +pi/2 only yaw minus roll matters, so {0.4, pi/2, -0.5} comes back as roll 0 and yaw
  // -0.9.
  const Triple cases[] = {{0.1, -0.2, 0.3}, {-3.0, 1.2, 2.9}, {0.4, kHalfPi, -0.5}, {0.4, -kHalfPi, 1.0},
                          {0, 0, 0}};
  for (const Triple& rpy : cases) {
    const Mat3 r = rpy_to_matrix(rpy);
    const Triple back = matrix_to_rpy(r);
    EXPECT_NEAR((rpy_to_matrix(back) - r).norm(), 0.0, 1e-12) << rpy[0] << " " << rpy[1] << " " << rpy[2];
    if (std::abs(std::abs(rpy[1]) - kHalfPi) > 1e-6) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], rpy[i], 1e-12);
    } else {
      EXPECT_EQ(back[0], 0.0);
    }
  }
}

TEST(Transform, RotatesThenTranslatesAndKeepsMeshesOutward) {
  const Eigen::Isometry3d t = make_transform({1, 2, 3}, {0, 0, kHalfPi});
  Points p(2, 3);
  p << 1, 0, 0,  0, 0, 5;
  Points expected(2, 3);
  // (1,0,0) turns to (0,1,0), then shifts to (1,3,3); shifting first would give (-2,2,3).
  expected << 1, 3, 3,  1, 2, 8;
  EXPECT_NEAR((transform_points(p, t) - expected).norm(), 0.0, 1e-15);

  const TriMesh moved = transform_mesh(shapes::unit_cube(), t);
  EXPECT_NEAR(signed_volume(moved), 1.0, 1e-12);
  Eigen::Isometry3d mirror = Eigen::Isometry3d::Identity();
  // A reflection has determinant -1, so the face winding must be reversed or the volume below
  // would be -1.
  mirror.linear() = Vec3(-1, 1, 1).asDiagonal();
  const TriMesh mirrored = transform_mesh(shapes::unit_cube(), mirror);
  EXPECT_NEAR(signed_volume(mirrored), 1.0, 1e-12);
  EXPECT_EQ(mirrored.vertices.col(0), -shapes::unit_cube().vertices.col(0));
}

TEST(Transform, RotationAboutALineKeepsTheLineFixed) {
  // The axis need not be unit length. (2,1,0) sits (1,0,0) off the line; that offset turns to
  // (0,1,0), giving (1,2,0).
  const Eigen::Isometry3d t = rotation_about_line(Vec3(0, 0, 2), kHalfPi, Vec3(1, 1, 0));
  Points p(2, 3);
  p << 1, 1, 7,  2, 1, 0;
  Points expected(2, 3);
  expected << 1, 1, 7,  1, 2, 0;
  EXPECT_NEAR((transform_points(p, t) - expected).norm(), 0.0, 1e-15);
  EXPECT_THROW(rotation_about_line(Vec3::Zero(), 1.0, Vec3::Zero()), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::geometry
