#include "kinemora/assemble/joint_dynamics.hpp"

#include <gtest/gtest.h>

namespace kinemora::assemble {
namespace {

using engine::JointType;

constexpr double kG = 9.80665;

// base (root) -> arm through one joint; arm carries `kg` at `com` (arm frame),
// optionally a fixed tip of 1 kg at the arm origin.
struct OneJoint {
  JointType type = JointType::REVOLUTE;
  Triple axis{1, 0, 0};
  Triple com{0, 0, -0.5};
  double kg = 2.0;
  std::optional<engine::JointLimits> limits;
  bool tip = false;
};

engine::RobotBuilder model(const OneJoint& c) {
  engine::RobotBuilder b("r");
  b.link("base").mass(5.0, {.inertia = engine::InertiaTensor(1, 1, 1)}).root();
  auto arm = b.link("arm", {.parent = "base"});
  if (c.kg > 0) arm.mass(c.kg, {.origin_xyz = c.com, .inertia = engine::InertiaTensor(1, 1, 1)});
  if (c.type == JointType::CONTINUOUS)
    arm.continuous({.axis = c.axis, .xyz = {0, 0, 1}});
  else if (c.type == JointType::PRISMATIC)
    arm.prismatic({.axis = c.axis, .limits = std::pair{0.0, 1.0}, .xyz = {0, 0, 1}});
  else
    arm.revolute({.axis = c.axis, .limits = std::pair{-1.0, 1.0}, .xyz = {0, 0, 1}});
  arm.commit();
  if (c.tip) {
    auto tip = b.link("tip", {.parent = "arm"});
    tip.mass(1.0, {.origin_xyz = {0, 0, 0}, .inertia = engine::InertiaTensor(1, 1, 1)});
    tip.fixed({.xyz = {0, 0, -0.5}});
    tip.commit();
  }
  if (b.robot().joints[0].type != JointType::FIXED) {
    auto joints = b.robot().joints;
    joints[0] = joints[0].with_limits(c.limits);
    b.robot().joints = joints;
  }
  return b;
}

TEST(GravityHolding, RevoluteLoadIsTheWorstCaseTorque) {
  for (Triple com : {Triple{0, 0, -0.5}, Triple{0, 0.5, 0}}) {  // hanging below or level: same load
    auto b = model({.com = com});
    EXPECT_EQ(apply_gravity_holding_dynamics(b), 1);
    const auto& j = b.robot().joints[0];
    EXPECT_NEAR(j.dynamics->friction, 1.5 * 2 * 0.5 * kG, 1e-9);
    EXPECT_NEAR(j.dynamics->damping, 0.1 * 2 * 0.5 * kG, 1e-9);
    EXPECT_NEAR(j.limits->effort, 3 * 2 * 0.5 * kG, 1e-9);
    EXPECT_EQ(j.limits->velocity, 1.0);
    EXPECT_FALSE(j.limits->lower);
  }
  // The borne mass includes links below through a fixed joint: 3 kg at 0.5 m.
  auto b = model({.com = {0, 0, -0.5}, .tip = true});
  apply_gravity_holding_dynamics(b);
  EXPECT_NEAR(b.robot().joints[0].dynamics->friction, 1.5 * 3 * 0.5 * kG, 1e-9);
  EXPECT_FALSE(b.robot().joints[1].dynamics);  // the fixed joint is untouched
}

TEST(GravityHolding, ZeroLoadsAndExemptJoints) {
  // Vertical axis, com on the axis, massless: load 0, dynamics zero, not counted.
  for (OneJoint c : {OneJoint{.axis = {0, 0, 1}}, OneJoint{.com = {0.3, 0, 0}}, OneJoint{.kg = 0.0}}) {
    auto b = model(c);
    EXPECT_EQ(apply_gravity_holding_dynamics(b), 0);
    const auto& j = b.robot().joints[0];
    EXPECT_EQ(j.dynamics->friction, 0.0);
    EXPECT_EQ(j.limits->velocity, 1.0);
  }
  // Continuous joints and zero axes pass through unchanged.
  for (OneJoint c : {OneJoint{.type = JointType::CONTINUOUS}, OneJoint{.axis = {0, 0, 0}}}) {
    auto b = model(c);
    const auto before = b.robot().joints;
    EXPECT_EQ(apply_gravity_holding_dynamics(b), 0);
    EXPECT_EQ(b.robot().joints, before);
  }
  engine::RobotBuilder empty("e");
  empty.link("only").root();
  EXPECT_EQ(apply_gravity_holding_dynamics(empty), 0);
}

TEST(GravityHolding, PrismaticAndEffortFloor) {
  auto b = model({.type = JointType::PRISMATIC, .axis = {0, 0, 1}, .kg = 466.0});
  EXPECT_EQ(apply_gravity_holding_dynamics(b), 1);
  EXPECT_NEAR(b.robot().joints[0].dynamics->friction, 1.5 * 466 * kG, 1e-6);
  b = model({.type = JointType::PRISMATIC, .axis = {1, 0, 0}, .kg = 466.0});
  EXPECT_EQ(apply_gravity_holding_dynamics(b), 0);

  const double need = 3 * 2 * 0.5 * kG;
  b = model({.limits = engine::JointLimits{-1.0, 1.0, 100.0, 2.0}});
  apply_gravity_holding_dynamics(b);
  EXPECT_EQ(b.robot().joints[0].limits, (engine::JointLimits{-1.0, 1.0, 100.0, 2.0}));  // never lowered
  b = model({.limits = engine::JointLimits{-1.0, 1.0, 1.0, 2.0}});
  apply_gravity_holding_dynamics(b);
  EXPECT_NEAR(b.robot().joints[0].limits->effort, need, 1e-9);
  EXPECT_EQ(b.robot().joints[0].limits->lower, -1.0);
  EXPECT_EQ(b.robot().joints[0].limits->velocity, 2.0);
}

TEST(GravityHolding, RotatedParentFrameTurnsTheAxis) {
  // The joint frame is rolled 90 degrees about x: its local z axis is
  // horizontal in the world, so a mass off that axis loads it.
  engine::RobotBuilder b("r");
  b.link("base").root();
  auto arm = b.link("arm", {.parent = "base"});
  arm.mass(2.0, {.origin_xyz = {0.5, 0, 0}, .inertia = engine::InertiaTensor(1, 1, 1)});
  arm.revolute({.axis = {0, 0, 1}, .limits = std::pair{-1.0, 1.0}, .rpy = Triple{1.5707963267948966, 0, 0}});
  arm.commit();
  EXPECT_EQ(apply_gravity_holding_dynamics(b), 1);
  EXPECT_NEAR(b.robot().joints[0].dynamics->friction, 1.5 * 2 * 0.5 * kG, 1e-9);
}

TEST(GravityHolding, CyclicModelIsRefusedUnchanged) {
  auto b = model({});
  auto joints = b.robot().joints;
  engine::Joint back = joints[0];
  back.name = "j_back";
  back.parent = "arm";
  back.child = "base";
  joints.push_back(back);
  b.robot().joints = joints;
  EXPECT_THROW(apply_gravity_holding_dynamics(b), std::invalid_argument);
  EXPECT_EQ(b.robot().joints, joints);
}

}  // namespace
}  // namespace kinemora::assemble
