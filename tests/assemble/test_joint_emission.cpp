/*
 * Checks what a predicted joint becomes in the robot model, both for kinds emitted as a single
 * joint and for kinds built as a chain through tiny-mass links. A test builds a small robot in
 * memory under the root "base", runs the code on it and reads the joints back by name or index.
 * The index checks rely on joints standing in the order they were added. The vector basis is
 * tested on its own, without a robot.
 */
#include "kinemora/assemble/chains.hpp"
#include "kinemora/assemble/joint_emission.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kinemora::assemble {
namespace {

using engine::JointType;

JointPrediction jp(std::string child, JointKind kind) {
  JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  return j;
}

// Emits one joint for child "c" under a root "base" and returns the model joint.
engine::Joint emit(const JointPrediction& j, Triple origin = {0.1, 0.2, 0.3}) {
  engine::RobotBuilder b("r");
  b.link("base").root();
  if (j.mimic) {  // the leader must exist
    auto lead = b.link(j.mimic->first, {.parent = "base"});
    lead.revolute({.axis = {0, 0, 1}, .limits = std::pair{-1.0, 1.0}});
    lead.commit();
  }
  auto lb = b.link(j.child, {.parent = "base"});
  apply_joint(lb, j, origin);
  lb.commit();
  // Returned by value, as the builder that holds the model ends with this call.
  return *b.robot().find_joint(joint_name(j.child));
}

TEST(JointEmission, KindsDefaultsAndNames) {
  auto rev = emit(jp("wheel_l", JointKind::REVOLUTE));
  EXPECT_EQ(rev.name, "j_wheel_l");
  EXPECT_EQ(rev.type, JointType::REVOLUTE);
  EXPECT_EQ(rev.axis, (Triple{0, 0, 1}));
  EXPECT_EQ(rev.limits->lower, -3.14159);
  EXPECT_EQ(rev.limits->upper, 3.14159);
  EXPECT_EQ(rev.origin.xyz, (Triple{0.1, 0.2, 0.3}));

  auto pri = emit(jp("slide", JointKind::PRISMATIC));
  EXPECT_EQ(pri.limits->lower, 0.0);
  EXPECT_EQ(pri.limits->upper, 0.1);

  JointPrediction given = jp("g", JointKind::REVOLUTE);
  // The length of 2 must survive: the axis is not normalised at this step.
  given.axis = Triple{0, 2, 0};
  given.limits = std::pair{1.0, -1.0};  // passed unchanged, not reordered
  auto g = emit(given);
  EXPECT_EQ(g.axis, (Triple{0, 2, 0}));
  EXPECT_EQ(g.limits->lower, 1.0);

  // One joint cannot express the last three kinds, so apply_joint welds them and drops the mimic;
  // their motion comes from the chain builders tested below.
  for (JointKind k : {JointKind::FIXED, JointKind::SPHERICAL, JointKind::PLANAR, JointKind::SCREW}) {
    JointPrediction f = jp("f", k);
    f.mimic = std::pair{std::string("lead"), 2.0};
    auto fixed = emit(f);
    EXPECT_EQ(fixed.type, JointType::FIXED);
    EXPECT_FALSE(fixed.mimic);
  }
}

TEST(JointEmission, RotorLimitsMimicAndRotation) {
  JointPrediction rotor = jp("prop", JointKind::CONTINUOUS);
  rotor.source = "schema:drone/rotor";
  auto r = emit(rotor);
  EXPECT_EQ(r.type, JointType::CONTINUOUS);
  EXPECT_EQ(r.limits->effort, 100.0);
  EXPECT_EQ(r.limits->velocity, 2000.0);
  // The source has to match in full: a longer string with the same start gets no rotor velocity.
  rotor.source = "schema:drone/rotor_x";
  EXPECT_NE(emit(rotor).limits.value_or(engine::JointLimits{}).velocity, 2000.0);

  JointPrediction follower = jp("finger_b", JointKind::REVOLUTE);
  follower.mimic = std::pair{std::string("finger_a"), 2.0};
  auto m = emit(follower);
  ASSERT_TRUE(m.mimic);
  // A prediction names the leader's link, while the model needs its joint, hence the added "j_".
  EXPECT_EQ(m.mimic->joint, "j_finger_a");
  EXPECT_EQ(m.mimic->multiplier, 2.0);

  // The cut-off is itself dropped: 1e-6 gives no rotation, 2e-6 does. It applies to the magnitude,
  // so -0.5 is kept.
  const std::vector<std::pair<Triple, std::optional<Triple>>> rpys = {
      {{0, 0, 1e-7}, std::nullopt}, {{0, 0, 1e-6}, std::nullopt}, {{0, 0, 2e-6}, Triple{0, 0, 2e-6}},
      {{0, 0, -0.5}, Triple{0, 0, -0.5}}};
  for (const auto& [in, want] : rpys) {
    JointPrediction j = jp("x", JointKind::REVOLUTE);
    j.origin_rpy = in;
    EXPECT_EQ(joint_rpy(j), want);
  }
}

TEST(JointEmission, ContinuousZeroRangeIsCleared) {
  engine::RobotBuilder b("r");
  b.link("base").root();
  auto w = b.link("w", {.parent = "base"});
  w.continuous({.axis = {0, 1, 0}});
  w.commit();
  auto v = b.link("v", {.parent = "base"});
  v.revolute({.axis = {0, 0, 1}, .limits = std::pair{0.0, 0.0}});
  v.commit();
  auto joints = b.robot().joints;
  // The zero range is put in by hand after the build, on index 0 because "w" was committed first.
  // Clearing must remove just the two bounds and leave effort 7 and velocity 3.
  joints[0] = joints[0].with_limits(engine::JointLimits{0.0, 0.0, 7.0, 3.0});
  b.robot().joints = joints;
  fix_continuous_zero_limits(b);
  const auto& out = b.robot().joints;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "j_w");
  EXPECT_EQ(out[0].limits, (engine::JointLimits{std::nullopt, std::nullopt, 7.0, 3.0}));
  EXPECT_EQ(out[1].limits->lower, 0.0);  // a revolute keeps its (0, 0) range
  EXPECT_EQ(out[1].limits->upper, 0.0);
}

void expect_near(const Triple& a, const Triple& b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

// The expected values follow u = seed x n and v = n x u, with x as the seed, or y once n lies too
// close to x. For n = z, x cross z gives u = (0, -1, 0). No axis counts as z, length 2 is scaled
// to 1, and a zero axis yields zeros, not NaN.
TEST(Chains, OrthonormalBasis) {
  auto b = orthonormal_basis(std::nullopt);
  expect_near(b.u, {0, -1, 0});
  expect_near(b.v, {1, 0, 0});
  expect_near(b.n, {0, 0, 1});
  b = orthonormal_basis(Triple{0, 0, 2});
  expect_near(b.u, {0, -1, 0});
  b = orthonormal_basis(Triple{1, 0, 0});
  expect_near(b.u, {0, 0, -1});
  expect_near(b.v, {0, 1, 0});
  b = orthonormal_basis(Triple{0, 1, 0});
  expect_near(b.u, {0, 0, 1});
  expect_near(b.v, {1, 0, 0});
  b = orthonormal_basis(Triple{-0.95, 0, std::sqrt(1 - 0.95 * 0.95)});  // |n.x| >= 0.9: y seed
  EXPECT_NEAR(b.u[0], std::sqrt(1 - 0.95 * 0.95), 1e-12);
  EXPECT_NEAR(b.u[2], 0.95, 1e-12);
  b = orthonormal_basis(Triple{0, 0, 0});
  expect_near(b.u, {0, 0, 0});
  expect_near(b.v, {0, 0, 0});
}

// Both lists run from the root outwards, and joint i carries link i.
struct ChainCase {
  JointKind kind;
  std::vector<std::string> links;
  std::vector<std::string> joints;
};

TEST(Chains, LinksJointsAndGeometryPlacement) {
  const std::vector<ChainCase> cases = {
      {JointKind::SPHERICAL, {"c__ball_rx", "c__ball_ry", "c"}, {"j_c_rx", "j_c_ry", "j_c"}},
      {JointKind::PLANAR, {"c__planar_x", "c__planar_y", "c"}, {"j_c_px", "j_c_py", "j_c"}},
      {JointKind::SCREW, {"c__screw_rot", "c"}, {"j_c_rot", "j_c"}},
  };
  for (const auto& tc : cases) {
    engine::RobotBuilder b("r");
    b.link("base").root();
    JointPrediction j = jp("c", tc.kind);
    j.origin_rpy = {0.3, 0, 0};  // never carried by a chain
    j.limits = std::pair{-0.05, 0.2};
    AssemblyPart part;
    int calls = 0;
    // Stands in for the real geometry: the 2 kg tells the link that received it from the kTinyMass
    // ones, and the counter shows it was added once.
    AddGeometry add = [&](engine::LinkBuilder& lb, AssemblyPart&, const Triple&) {
      ++calls;
      lb.mass(2.0, {.inertia = engine::InertiaTensor(1, 1, 1)});
    };
    if (tc.kind == JointKind::SPHERICAL) build_spherical_chain(b, j, {1, 2, 3}, add, part, {0, 0, 0});
    if (tc.kind == JointKind::PLANAR) build_planar_chain(b, j, {1, 2, 3}, add, part, {0, 0, 0});
    if (tc.kind == JointKind::SCREW) build_screw_chain(b, j, {1, 2, 3}, add, part, {0, 0, 0});
    EXPECT_EQ(calls, 1);
    const auto& robot = b.robot();
    ASSERT_EQ(robot.joints.size(), tc.joints.size());
    for (std::size_t i = 0; i < tc.joints.size(); ++i) {
      EXPECT_EQ(robot.joints[i].name, tc.joints[i]);
      EXPECT_EQ(robot.joints[i].child, tc.links[i]);
      EXPECT_EQ(robot.joints[i].origin.rpy, (Triple{0, 0, 0}));
      // Only the first joint holds the offset; a second one would move the later axes away from
      // the common point.
      EXPECT_EQ(robot.joints[i].origin.xyz, (i == 0 ? Triple{1, 2, 3} : Triple{0, 0, 0}));
      const double mass = robot.find_link(tc.links[i])->inertial->mass;
      EXPECT_EQ(mass, i + 1 == tc.links.size() ? 2.0 : kTinyMass);
    }
    // The given range bounds the first two joints, while the third keeps the default of a
    // revolute.
    if (tc.kind == JointKind::PLANAR) {
      EXPECT_EQ(robot.joints[0].limits->lower, -0.05);
      EXPECT_EQ(robot.joints[1].limits->upper, 0.2);
      EXPECT_EQ(robot.joints[2].limits->upper, 3.14159);
    }
    if (tc.kind == JointKind::SCREW) {
      EXPECT_EQ(robot.joints[1].type, JointType::PRISMATIC);
      EXPECT_EQ(robot.joints[1].mimic->joint, "j_c_rot");
      // Per radian of the leader; over a full turn of 2 pi this makes 0.008 of slide.
      EXPECT_DOUBLE_EQ(robot.joints[1].mimic->multiplier, 0.0012732395447351628);
      EXPECT_EQ(robot.joints[0].axis, (Triple{0, 0, 1}));
      EXPECT_EQ(robot.joints[0].limits->upper, 10000.0);
    }
  }
}

}  // namespace
}  // namespace kinemora::assemble
