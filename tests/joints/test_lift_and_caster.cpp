// A lift's stages hung either way round slide the same, a caster's fork
// found through the axle pinned in it swivels, and a fork that holds a
// turning wheel is never taken for a lift's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "joints/wheel_fixtures.hpp"
#include "kinemora/joints/fork.hpp"
#include "kinemora/joints/telescope.hpp"
#include "kinemora/joints/wheels.hpp"

namespace kinemora::joints {
namespace {

using namespace testing;  // NOLINT: generated parts

// A square tube standing along z from z0 to z1, `outer` wide with walls
// `wall` thick, its section centred on the z axis.
TriMesh square_tube(double outer, double wall, double z0, double z1) {
  const double o = outer / 2.0, i = o - wall;
  return shapes::concatenate({shapes::box_between({-o, -o, z0}, {o, -i, z1}), shapes::box_between({-o, i, z0}, {o, o, z1}),
                              shapes::box_between({-o, -i, z0}, {-i, i, z1}), shapes::box_between({i, -i, z0}, {o, i, z1})});
}

TEST(TelescopingSlide, AnOuterStageHungBelowItsInnerOneSlidesTheOtherWay) {
  // Stages 2 mm apart all round, the inner one standing 0.12 m higher.
  const TriMesh outer = square_tube(0.12, 0.004, 0.0, 0.5);
  const TriMesh inner = square_tube(0.108, 0.004, 0.12, 0.62);
  const auto up = telescoping_slide(inner, outer);
  ASSERT_TRUE(up);
  EXPECT_GT(up->axis.z(), 0.999);
  EXPECT_NEAR(up->travel.first, -0.12, 1e-6);  // in until the lower ends meet
  EXPECT_GT(up->travel.second, 0.2);
  const auto down = telescoping_slide(outer, inner);
  ASSERT_TRUE(down);
  EXPECT_GT(down->axis.z(), 0.999);
  EXPECT_NEAR(down->travel.first, -up->travel.second, 1e-9);
  EXPECT_NEAR(down->travel.second, -up->travel.first, 1e-9);
  // Side by side the two are no stages, whichever is the child.
  const TriMesh beside = shapes::translated(inner, Vec3(0.2, 0.0, 0.0));
  EXPECT_FALSE(telescoping_slide(beside, outer));
  EXPECT_FALSE(telescoping_slide(outer, beside));
}

// A caster under a deck: the fork (a stem, a top plate and two cheeks), an
// axle rod pinned across the cheeks and the wheel on the axle.
struct Caster {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

JointPrediction hung(const std::string& parent, const std::string& child, JointKind kind = JointKind::FIXED) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.confidence = 0.5;
  j.source = "geometric:fixed-default";
  return j;
}

Caster caster(JointKind axle_joint) {
  const Vec3 wheel_at(-0.16, 0.0, 0.03);
  Caster c;
  c.parts.push_back(block("deck", Vec3(0.4, 0.3, 0.06), Vec3(0.0, 0.0, 0.13)));
  c.parts.push_back(part("yoke", shapes::concatenate({
                                     oriented(shapes::cylinder(0.008, 0.03, 32), Vec3::UnitZ(), Vec3(-0.14, 0.0, 0.085)),
                                     oriented(shapes::cylinder(0.02, 0.006, 48), Vec3::UnitZ(), Vec3(-0.14, 0.0, 0.067)),
                                     shapes::box(Vec3(0.03, 0.006, 0.05), Vec3(-0.16, 0.016, 0.039)),
                                     shapes::box(Vec3(0.03, 0.006, 0.05), Vec3(-0.16, -0.016, 0.039)),
                                 })));
  c.parts.push_back(disc("axle", 0.004, 0.038, wheel_at));
  c.parts.push_back(ring("roller", 0.004, 0.03, 0.024, wheel_at));
  c.joints.push_back(hung("deck", "yoke"));
  JointPrediction axle = hung("yoke", "axle", axle_joint);
  if (axle_joint != JointKind::FIXED) {
    axle.axis = Triple{0.0, 1.0, 0.0};
    axle.origin_xyz = triple(wheel_at);
  }
  c.joints.push_back(axle);
  JointPrediction wheel = hung("axle", "roller", JointKind::REVOLUTE);
  wheel.axis = Triple{0.0, 1.0, 0.0};
  wheel.origin_xyz = triple(wheel_at);
  c.joints.push_back(wheel);
  return c;
}

TEST(DetectWheels, ACastersForkHeldThroughItsAxleSwivelsTheAxleIsNoFork) {
  for (const JointKind axle_joint : {JointKind::FIXED, JointKind::REVOLUTE}) {
    SCOPED_TRACE(axle_joint == JointKind::FIXED ? "axle pinned" : "axle turning on the wheel's line");
    Caster c = caster(axle_joint);
    detect_wheels(c.parts, c.joints);
    EXPECT_EQ(c.joints[2].kind, JointKind::CONTINUOUS);
    EXPECT_EQ(c.joints[0].kind, JointKind::CONTINUOUS) << c.joints[0].source;
    EXPECT_EQ(c.joints[0].source, kSourceCasterSwivel);
    ASSERT_TRUE(c.joints[0].axis);
    EXPECT_GT(std::abs((*c.joints[0].axis)[2]), 0.999);
    EXPECT_NE(c.joints[1].source, kSourceCasterSwivel);  // the axle reaches no higher than the wheel
  }
}

TEST(ForkLift, AForkHoldingATurningWheelIsNoLiftFork) {
  Caster c = caster(JointKind::FIXED);
  c.parts[1].mesh.name = "caster_fork";
  c.joints[0].child = "caster_fork";
  c.joints[1].parent = "caster_fork";
  c.joints[1].child = "roller";
  c.joints[1].kind = JointKind::CONTINUOUS;
  c.joints.pop_back();
  EXPECT_TRUE(detect_fork_lift(c.parts, c.joints, std::nullopt).empty());
  EXPECT_EQ(c.joints[0].kind, JointKind::FIXED);
  // Holding nothing that turns, the same fork lifts.
  c.joints[1].kind = JointKind::FIXED;
  EXPECT_EQ(detect_fork_lift(c.parts, c.joints, std::nullopt), (std::vector<std::string>{"caster_fork"}));
}

}  // namespace
}  // namespace kinemora::joints
