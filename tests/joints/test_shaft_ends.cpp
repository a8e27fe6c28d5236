// A crank borne at both ends of its shaft in a fork turns about the shaft,
// even where screws beside the shaft on one face make the knuckle test read
// a bolt pattern; bolts through both ends keep it rigid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/shaft_ends.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// The open wall of a bore along z through (x, y) from z0 to z1, millimetres.
TriMesh bore(double x, double y, double radius, double z0, double z1) {
  return shapes::translated(shapes::open_tube(radius, z1 - z0, 36), Vec3(x, y, 0.5 * (z0 + z1)));
}

// A crank (a block 80 mm thick along z, reaching out along y) between the
// two cheeks of a fork, their faces touching at z = +-40, the shaft's bore
// through both on the z axis; screw holes beside it at y = 22 and 38 on the upper
// face, and on the lower one too when `through_both`. Turned off the world
// axes and scaled to metres.
struct Crank {
  std::vector<AssemblyPart> parts;
  Eigen::Isometry3d place;
};
Crank crank(bool screws, bool through_both) {
  std::vector<TriMesh> fork{shapes::box_between({-15, -15, -48}, {15, 60, -40}),
                            shapes::box_between({-15, -15, 40}, {15, 60, 48}),
                            shapes::box_between({-15, -25, -48}, {15, -15, 48})};
  std::vector<TriMesh> arm{shapes::box_between({-10, -10, -40}, {10, 90, 40})};
  for (const double side : {-1.0, 1.0}) {
    fork.push_back(bore(0, 0, 5, side > 0 ? 40 : -46, side > 0 ? 46 : -40));
    arm.push_back(bore(0, 0, 5, side > 0 ? 30 : -40, side > 0 ? 40 : -30));
    if (!screws || (side < 0 && !through_both)) continue;
    for (const double y : {22.0, 38.0}) {
      fork.push_back(bore(0, y, 2.5, side > 0 ? 40 : -46, side > 0 ? 46 : -40));
      arm.push_back(bore(0, y, 2.5, side > 0 ? 32 : -40, side > 0 ? 40 : -32));
    }
  }
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.05, 0.3}, {0.4, 0.2, -0.3});
  place.linear() *= 1e-3;
  Crank c{{}, place};
  c.parts.push_back(AssemblyPart{shapes::as_part("fork", geometry::transform_mesh(shapes::concatenate(fork), place))});
  c.parts.push_back(AssemblyPart{shapes::as_part("crank", geometry::transform_mesh(shapes::concatenate(arm), place))});
  return c;
}

JointPrediction rigid(const Vec3& at) {
  JointPrediction j;
  j.parent = "fork";
  j.child = "crank";
  j.kind = JointKind::FIXED;
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.confidence = 0.5;
  j.source = std::string(kSourceFixedDefault);
  return j;
}

TEST(ShaftEnds, CrankBorneAtBothEndsTurnsAboutTheShaftPastScrewsOnOneFace) {
  const Crank c = crank(true, false);
  const Vec3 centre = c.place * Vec3(0, 20, 0);
  std::vector<JointPrediction> joints{rigid(centre)};
  ASSERT_EQ(turn_shafts_held_at_both_ends(c.parts, joints), 1u);
  const JointPrediction& j = joints[0];
  EXPECT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.source, kSourceShaftEnds);
  EXPECT_LT(j.confidence, 0.85);  // a person confirms it
  EXPECT_FALSE(j.evidence.empty());
  ASSERT_TRUE(j.axis);
  const Vec3 axis = (c.place.linear() * Vec3::UnitZ()).normalized();
  EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).dot(axis)), std::cos(1.0 * M_PI / 180.0));
  const Vec3 to_line = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - c.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.5e-3);
}

TEST(ShaftEnds, BoltsThroughBothEndsOrAJointAlreadyReadStayAsTheyAre) {
  {
    const Crank c = crank(true, true);
    std::vector<JointPrediction> joints{rigid(c.place * Vec3(0, 20, 0))};
    EXPECT_EQ(turn_shafts_held_at_both_ends(c.parts, joints), 0u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  {
    // Kept fixed by another pass's evidence, not for want of it.
    const Crank c = crank(true, false);
    JointPrediction j = rigid(c.place * Vec3(0, 20, 0));
    j.source = "geometric:multibolt";
    std::vector<JointPrediction> joints{j};
    EXPECT_EQ(turn_shafts_held_at_both_ends(c.parts, joints), 0u);
  }
}

}  // namespace
}  // namespace kinemora::joints
