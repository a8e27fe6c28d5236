/*
 * Checks that ground_assembly centres an assembly in X and Y, rests its lowest part vertex on Z =
 * 0 and returns the shift it subtracted, or nothing when no move is needed. The arguments are
 * changed in place, so the assertions after a call read the same parts, joints and ports that went
 * in. Inputs are small exact numbers, which lets most results be compared with EXPECT_EQ.
 */
#include "kinemora/orient/ground.hpp"

#include <gtest/gtest.h>

#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::points;
using testing::vec;

VisualComponent component(const Vec3& p) {
  VisualComponent c;
  c.vertices.resize(1, 3);
  c.vertices.row(0) = p.transpose();
  return c;
}

TEST(GroundAssembly, CentresXYAndRestsOnZeroMovingEverythingAlong) {
  std::vector<AssemblyPart> parts = {points("a", {Vec3(1, 2, 3), Vec3(3, 6, 5)}), points("empty", {})};
  parts[0].mesh.visual_components.push_back(component(Vec3(2, 4, 1)));  // below the box: moved, not counted
  parts[1].mesh.visual_components.push_back(component(Vec3(0, 0, 0)));
  // The origin equals the expected shift, so it must land on zero, while axis and rpy are
  // directions and must survive a translation unchanged.
  auto j = testing::joint("a", "b", JointKind::REVOLUTE, Triple{0, 0, 1}, {2, 4, 3});
  j.origin_rpy = {0.1, 0, 0};
  std::vector<JointPrediction> joints = {j};
  std::vector<PortFrame> ports = {PortFrame{"p", "a", {2, 4, 5}, {0, 0.5, 0}}};

  const auto shift = ground_assembly(parts, joints, &ports);
  ASSERT_TRUE(shift.has_value());
  // X is (1 + 3) / 2 = 2 and Y is (2 + 6) / 2 = 4, but Z is the minimum, 3, not the middle.
  EXPECT_EQ(*shift, Vec3(2, 4, 3));
  EXPECT_EQ(Vec3(parts[0].mesh.vertices.row(0).transpose()), Vec3(-1, -2, 0));
  EXPECT_EQ(Vec3(parts[0].mesh.vertices.row(1).transpose()), Vec3(1, 2, 2));
  EXPECT_EQ(Vec3(parts[0].mesh.visual_components[0].vertices.row(0).transpose()), Vec3(0, 0, -2));
  EXPECT_EQ(parts[1].mesh.vertices.rows(), 0);
  EXPECT_EQ(Vec3(parts[1].mesh.visual_components[0].vertices.row(0).transpose()), Vec3(-2, -4, -3));
  EXPECT_EQ(vec(joints[0].origin_xyz), Vec3(0, 0, 0));
  EXPECT_EQ(*joints[0].axis, (Triple{0, 0, 1}));
  EXPECT_EQ(joints[0].origin_rpy, (Triple{0.1, 0, 0}));
  EXPECT_EQ(vec(ports[0].xyz), Vec3(0, 0, 2));
  EXPECT_EQ(ports[0].rpy, (Triple{0, 0.5, 0}));

  // Idempotent: the second call finds nothing to do.
  EXPECT_FALSE(ground_assembly(parts, joints, &ports).has_value());
  EXPECT_FALSE(ground_assembly(parts, joints).has_value());
}

TEST(GroundAssembly, NothingToMove) {
  // No part vertex: nothing changes, visual components included.
  std::vector<AssemblyPart> parts = {points("a", {})};
  // If visual vertices counted, this one would give a shift of (5, 5, 5).
  parts[0].mesh.visual_components.push_back(component(Vec3(5, 5, 5)));
  std::vector<JointPrediction> joints = {testing::joint("a", "b", JointKind::FIXED, std::nullopt, {7, 7, 7})};
  EXPECT_FALSE(ground_assembly(parts, joints).has_value());
  EXPECT_EQ(Vec3(parts[0].mesh.visual_components[0].vertices.row(0).transpose()), Vec3(5, 5, 5));
  EXPECT_EQ(vec(joints[0].origin_xyz), Vec3(7, 7, 7));

  // A shift of exactly 1e-9 counts as zero; 2e-9 moves.
  struct Case {
    Vec3 vertex;
    bool moves;
  };
  // With a single vertex the shift is the vertex itself. The first case has length of about 1.7e-9
  // yet stays put, so the limit applies to each component, not to the norm.
  for (const Case& c : {Case{Vec3(1e-9, -1e-9, 1e-9), false}, Case{Vec3(0, 0, 2e-9), true},
                       Case{Vec3(1, 2, 3), true}}) {
    std::vector<AssemblyPart> one = {points("a", {c.vertex})};
    std::vector<JointPrediction> none;
    const auto shift = ground_assembly(one, none);
    EXPECT_EQ(shift.has_value(), c.moves) << c.vertex.transpose();
    if (shift) {
      EXPECT_EQ(*shift, c.vertex);
      EXPECT_EQ(Vec3(one[0].mesh.vertices.row(0).transpose()), Vec3::Zero());
    }
  }
}

}  // namespace
}  // namespace kinemora::orient
