#include "kinemora/orient/rotation.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "kinemora/geometry/transform.hpp"
#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::vec;

TEST(RotationToZ, CanonicalCases) {
  struct Case {
    Vec3 u;
    Mat3 expected;
  };
  Mat3 y_up, x_up, minus_y;
  y_up << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  x_up << 0, 0, -1, 0, 1, 0, 1, 0, 0;
  minus_y << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  const Mat3 half_turn_x = Vec3(1, -1, -1).asDiagonal();
  for (const Case& c : {Case{Vec3(0, 0, 1), Mat3::Identity()}, Case{Vec3(0, 0, -1), half_turn_x},
                        Case{Vec3(0, 1, 0), y_up}, Case{Vec3(1, 0, 0), x_up}, Case{Vec3(0, -1, 0), minus_y}}) {
    const Mat3 r = rotation_to_z(c.u);
    EXPECT_TRUE(r.isApprox(c.expected, 1e-15)) << c.u.transpose();
    EXPECT_TRUE((r * c.u).isApprox(Vec3::UnitZ()));
  }
  // Exactly the identity, not a near-identity, at +Z.
  EXPECT_EQ(rotation_to_z(Vec3(0, 0, 1)), Mat3::Identity());
}

TEST(RotationToZ, ThresholdsAndGeneralDirections) {
  const double z = 0.9999999995;
  EXPECT_EQ(rotation_to_z(Vec3(std::sqrt(1 - z * z), 0, z)), Mat3::Identity());
  const Vec3 u = Vec3(1, 2, 3).normalized();
  const Mat3 r = rotation_to_z(u);
  EXPECT_TRUE((r * u).isApprox(Vec3::UnitZ(), 1e-12));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((r.transpose() * r).isApprox(Mat3::Identity(), 1e-12));
  // A direction without length has no rotation.
  EXPECT_THROW(rotation_to_z(Vec3::Zero()), std::invalid_argument);
  EXPECT_THROW(rotation_to_z(Vec3(NAN, 0, 1)), std::invalid_argument);
}

TEST(ApplyRotation, MovesGeometryAndJointsOnly) {
  std::vector<AssemblyPart> parts = {testing::points("a", {Vec3(0, 1, 0)}), testing::points("empty", {})};
  VisualComponent comp;
  comp.vertices.resize(1, 3);
  comp.vertices << 0, 2, 0;
  parts[1].mesh.visual_components.push_back(comp);  // moved although its part has no vertices
  auto j1 = testing::joint("a", "b", JointKind::REVOLUTE, Triple{0, 2, 0}, {0, 3, 0});
  auto j2 = testing::joint("a", "c", JointKind::FIXED, std::nullopt, {0, 1, 0});
  // A turned frame, re-oriented in review (its child carries no turn) and
  // one whose child turns with it (a unit's zero offset).
  auto j3 = testing::joint("a", "d", JointKind::REVOLUTE, Triple{0, 0, 1}, {0, 1, 0});
  j3.origin_rpy = {0.1, 0.2, 0.3};
  j3.child_turn = Triple{0.0, 0.0, 0.0};
  auto j4 = j3;
  j4.child = "e";
  j4.child_turn.reset();
  std::vector<JointPrediction> joints = {j1, j2, j3, j4};
  const Mat3 r = rotation_to_z(Vec3(0, 1, 0));
  apply_rotation(parts, joints, r);
  EXPECT_TRUE(Vec3(parts[0].mesh.vertices.row(0).transpose()).isApprox(Vec3(0, 0, 1)));
  EXPECT_EQ(parts[1].mesh.vertices.rows(), 0);
  EXPECT_TRUE(Vec3(parts[1].mesh.visual_components[0].vertices.row(0).transpose()).isApprox(Vec3(0, 0, 2)));
  EXPECT_TRUE(vec(*joints[0].axis).isApprox(Vec3(0, 0, 2)));  // length kept
  EXPECT_TRUE(vec(joints[0].origin_xyz).isApprox(Vec3(0, 0, 3)));
  EXPECT_EQ(joints[0].origin_rpy, (Triple{0.0, 0.0, 0.0}));
  EXPECT_EQ(joints[0].child_turn, std::nullopt);
  EXPECT_FALSE(joints[1].axis.has_value());
  // A turned frame turns with the assembly, its axis (in the frame) kept, so
  // the joint moves about the turned world line; what its child carries
  // turns alike.
  const Mat3 was = geometry::rpy_to_matrix(j3.origin_rpy);
  for (const JointPrediction* j : {&joints[2], &joints[3]}) {
    EXPECT_EQ(j->axis, (Triple{0, 0, 1})) << j->child;
    EXPECT_TRUE(geometry::rpy_to_matrix(j->origin_rpy).isApprox(r * was, 1e-12)) << j->child;
    EXPECT_TRUE(vec(j->origin_xyz).isApprox(Vec3(0, 0, 1))) << j->child;
  }
  ASSERT_TRUE(joints[2].child_turn && joints[3].child_turn);
  EXPECT_TRUE(geometry::rpy_to_matrix(*joints[2].child_turn).isApprox(Mat3::Identity(), 1e-12));
  EXPECT_TRUE(geometry::rpy_to_matrix(*joints[3].child_turn).isApprox(r * was * r.transpose(), 1e-12));

  // No parts: only joints turn.
  std::vector<AssemblyPart> none;
  apply_rotation(none, joints, r.transpose());
  EXPECT_TRUE(vec(joints[1].origin_xyz).isApprox(Vec3(0, 1, 0)));
}

TEST(RotatePorts, PositionAndOrientationTurnTogether) {
  std::vector<PortFrame> ports = {PortFrame{"tool", "a", {0, 1, 0}, {0, 0, 0}}};
  const Mat3 r = rotation_to_z(Vec3(0, 1, 0));
  rotate_ports(ports, r);
  EXPECT_TRUE(vec(ports[0].xyz).isApprox(Vec3(0, 0, 1)));
  EXPECT_TRUE(geometry::rpy_to_matrix(ports[0].rpy).isApprox(r, 1e-12));
}

TEST(AllVertices, StrideThinningKeepsEndsAndOrder) {
  EXPECT_FALSE(all_vertices({testing::points("a", {})}).has_value());
  std::vector<Vec3> pts;
  for (int i = 0; i < 100000; ++i) pts.emplace_back(i, 0, 0);
  const std::vector<AssemblyPart> parts = {testing::points("a", std::vector<Vec3>(pts.begin(), pts.begin() + 60000)),
                                           testing::points("empty", {}),
                                           testing::points("b", std::vector<Vec3>(pts.begin() + 60000, pts.end()))};
  const auto thinned = *all_vertices(parts);
  ASSERT_EQ(thinned.rows(), 40000);
  EXPECT_EQ(thinned(0, 0), 0.0);
  EXPECT_EQ(thinned(39999, 0), 99999.0);
  // Every row is the stacked row at its stride position (x is the row number).
  const double step = 99999.0 / 39999.0;
  for (Eigen::Index k = 0; k + 1 < thinned.rows(); ++k)
    ASSERT_EQ(thinned(k, 0), static_cast<double>(static_cast<std::size_t>(static_cast<double>(k) * step)));
  // At the cap nothing is dropped; cap 1 keeps the first row.
  const auto exact = *all_vertices({testing::points("a", std::vector<Vec3>(pts.begin(), pts.begin() + 40000))});
  EXPECT_EQ(exact.rows(), 40000);
  EXPECT_EQ(exact(39999, 0), 39999.0);
  EXPECT_EQ(all_vertices(parts, 1)->rows(), 1);
  EXPECT_THROW(all_vertices(parts, 0), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::orient
