// The knuckle test's answer at other poses of the same pair: a bolted pair
// kept rigid however the pair as a whole is turned, whichever part is
// passed as the child, and whichever walls the test reads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/knuckle.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A bore (the open wall of a hole) along z through (x, y), millimetres.
TriMesh bore(double x, double y, double radius = 1.0) {
  return shapes::translated(shapes::open_tube(radius, 10.0, 24), Vec3(x, y, 0.0));
}

// Two bolts through full holes in both parts hold them rigidly, whichever
// way the pair as a whole is turned.
TEST(KnucklePose, TwoBoltsStayRigidAtEveryTurn) {
  const TriMesh parent = shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), bore(-2.5, 0), bore(2.5, 0)});
  const TriMesh child = shapes::concatenate({shapes::box_between({-4, -2, -5}, {4, 20, 5}), bore(-2.5, 0), bore(2.5, 0)});
  for (const std::array<double, 3> rpy : {std::array{0.0, 0.0, 0.0}, std::array{0.0, 0.0, 0.7}, std::array{0.4, 0.0, -1.1},
                                          std::array{1.2, 0.5, 0.3}, std::array{-0.6, 1.0, 2.4}}) {
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {rpy[0], rpy[1], rpy[2]});
    place.linear() *= 1e-3;
    const TriMesh p = geometry::transform_mesh(parent, place), c = geometry::transform_mesh(child, place);
    for (const KnuckleWalls walls : {KnuckleWalls::within_cells, KnuckleWalls::facing}) {
      EXPECT_FALSE(knuckle_axis(c, p, walls)) << rpy[0] << " " << rpy[1] << " " << rpy[2];
      EXPECT_FALSE(knuckle_axis(p, c, walls)) << rpy[0] << " " << rpy[1] << " " << rpy[2];
    }
  }
}

}  // namespace
}  // namespace kinemora::joints
