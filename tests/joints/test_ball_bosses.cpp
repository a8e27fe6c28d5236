// A ball end made round about one line, with a boss on each pole, seated in
// a cap of the other part concentric with it, turns about that line; a ball
// round about the limb's own length, a ball with no socket, or no ball at
// all gives none, and the compound pass adds no second line at such a hinge.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/ball_bosses.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

constexpr double kRadius = 0.04;

// A ball of kRadius about the origin turned round the x axis, a flat boss
// 13 mm across standing 4 mm proud on each pole.
TriMesh bossed_ball_about_x() {
  std::vector<std::pair<double, double>> profile{{-kRadius - 0.004, 0.013}};
  constexpr int kSteps = 24;
  for (int i = 0; i <= kSteps; ++i) {
    const double x = -0.037 + 0.074 * i / kSteps;
    profile.emplace_back(x, std::sqrt(kRadius * kRadius - x * x));
  }
  profile.emplace_back(kRadius + 0.004, 0.013);
  return shapes::revolved(profile, 32);
}

TriMesh turned(const TriMesh& mesh, const Eigen::Matrix3d& r) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = r;
  return geometry::transform_mesh(mesh, t);
}

Eigen::Matrix3d about(const Vec3& axis, double deg) {
  return Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, axis.normalized()).toRotationMatrix();
}

// An upper arm running along x from its ball, the ball turned round `line`.
TriMesh arm(const Eigen::Matrix3d& line) {
  return shapes::concatenate(
      {turned(bossed_ball_about_x(), line), shapes::box_between({0.03, -0.02, -0.02}, {0.25, 0.02, 0.02})});
}

// A torso block above the ball holding a spherical cap 10 mm clear of it,
// the cap's own rings about y (no line of the ball's).
TriMesh torso() {
  const TriMesh sphere = turned(shapes::uv_sphere(kRadius + 0.01, 24, 48), about(Vec3::UnitX(), 90.0));
  std::vector<Vec3> points;
  for (Eigen::Index r = 0; r < sphere.vertices.rows(); ++r) points.emplace_back(sphere.vertices.row(r).transpose());
  std::vector<std::array<std::int64_t, 3>> cap;
  for (Eigen::Index f = 0; f < sphere.faces.rows(); ++f) {
    double z = 0.0;
    for (int k = 0; k < 3; ++k) z += sphere.vertices(sphere.faces(f, k), 2) / 3.0;
    if (z > 0.02) cap.push_back({sphere.faces(f, 0), sphere.faces(f, 1), sphere.faces(f, 2)});
  }
  return shapes::concatenate(
      {shapes::from_lists(points, cap), shapes::box_between({-0.1, -0.1, 0.07}, {0.1, 0.1, 0.15})});
}

const Vec3 kContact(-0.02, 0.0, 0.04);

TEST(BallBosses, ABallEndTurnedRoundOneLineInAConcentricSocketTurnsAboutIt) {
  struct Case {
    std::string what;
    TriMesh ball_part, other;
    bool found = false;
    Vec3 line = Vec3::UnitZ();
  };
  const Eigen::Matrix3d up = about(Vec3::UnitY(), -90.0);  // x onto z
  const Eigen::Matrix3d tilted = about(Vec3::UnitX(), 10.0) * up;
  const std::vector<Case> cases = {
      {"bosses on the poles of z, square to the arm", arm(up), torso(), true, Vec3::UnitZ()},
      {"the line tilted off z", arm(tilted), torso(), true, tilted * Vec3::UnitX()},
      {"round about the arm's own length", arm(Eigen::Matrix3d::Identity()), torso()},
      {"a flat block over the ball, no socket", arm(up), shapes::box_between({-0.1, -0.1, 0.045}, {0.1, 0.1, 0.15})},
      {"a square end, no ball", shapes::box_between({-0.04, -0.04, -0.04}, {0.25, 0.04, 0.04}), torso()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ball = bossed_ball(c.ball_part, c.other, kContact);
    ASSERT_EQ(ball.has_value(), c.found);
    if (!ball) continue;
    EXPECT_GT(std::abs(ball->axis.dot(c.line)), std::cos(2.0 * std::numbers::pi / 180.0));
    EXPECT_LT(ball->centre.norm(), 0.003);
    EXPECT_NEAR(ball->radius, kRadius, 0.006);
  }
}

TEST(BallBosses, TheFixedShoulderTurnsAndTheCompoundPassAddsNoLineAcrossIt) {
  const Eigen::Matrix3d up = about(Vec3::UnitY(), -90.0);
  // Posed: the whole pair turned, so the line follows the ball part.
  const Eigen::Matrix3d pose = about(Vec3(1.0, 2.0, 0.5), 35.0);
  std::vector<AssemblyPart> parts(2);
  parts[0].mesh = shapes::as_part("torso", turned(torso(), pose));
  parts[1].mesh = shapes::as_part("arm", turned(arm(up), pose));
  JointPrediction shoulder;
  shoulder.parent = "torso";
  shoulder.child = "arm";
  shoulder.source = std::string(kSourceFixedDefault);
  const Vec3 contact = pose * kContact;
  shoulder.origin_xyz = Triple{contact.x(), contact.y(), contact.z()};
  JointPrediction other_evidence = shoulder;
  other_evidence.source = "geometric:fixed-symmetry-only";
  std::vector<JointPrediction> joints{shoulder, other_evidence};

  EXPECT_EQ(turn_on_bossed_balls(parts, joints), 1u);
  const JointPrediction& j = joints[0];
  ASSERT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.source, kSourceBallBosses);
  ASSERT_TRUE(j.axis);
  const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
  EXPECT_GT(std::abs(axis.dot(pose * Vec3::UnitZ())), std::cos(2.0 * std::numbers::pi / 180.0));
  EXPECT_LT((Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2])).norm(), 0.003);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);

  joints.pop_back();
  EXPECT_EQ(split_compound_joints(parts, joints), 0u);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].parent, "torso");
}

// A ball's band in its concentric socket is round about every line through
// the centre, so a line the band gave across the bearing (a posed shoulder's)
// is read again from the ball; a band line along the bearing, one that
// misses the ball, one the socket is itself turned round, a line from a
// pin's walls, and a band line where no ball stands are kept as they were.
TEST(BallBosses, ALineReadFromTheBandOfABallInItsSocketTurnsAboutTheBallsLine) {
  const Eigen::Matrix3d up = about(Vec3::UnitY(), -90.0);
  const Eigen::Matrix3d pose = about(Vec3(1.0, 2.0, 0.5), 35.0);
  const Vec3 bearing = pose * Vec3::UnitZ();
  // A line through the contact and the centre, 27 degrees off the bearing.
  const Vec3 across = pose * kContact.normalized();
  const Vec3 contact = pose * kContact;
  struct Case {
    std::string what;
    std::string source;
    Vec3 line;
    bool ball = true;
    bool turns = false;
    Vec3 through = Vec3::Zero();  // where the line read passes, off the contact
  };
  const std::vector<Case> cases = {
      {"an interface band's line across the bearing", "geometric:interface-symmetry", across, true, true},
      {"a housing's line, seated on a boss since", "geometric:housing-symmetry+boss-rims", across, true, true},
      {"a line copied from the mirrored shoulder", "pattern:mirror-copy", across, true, true},
      {"a band line along the bearing", "geometric:interface-symmetry", bearing, true, false},
      {"a pin's line", "geometric:knuckle-axis", across, true, false},
      {"a band line where the socket is a flat block", "geometric:interface-symmetry", across, false, false},
      {"a band line through the ball off its centre", "geometric:interface-symmetry", across, true, true,
       pose * Vec3(0.0, 0.6 * kRadius, 0.0)},
      {"a band line missing the ball, a ring of its own", "geometric:interface-symmetry", across, true, false,
       pose * Vec3(0.0, 1.5 * kRadius, 0.0)},
      {"the line the socket's own rings stand about", "geometric:interface-symmetry", pose * Vec3::UnitY(), true,
       false, pose * Vec3(0.02, 0.9 * kRadius, -0.04)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AssemblyPart> parts(2);
    parts[0].mesh = shapes::as_part(
        "torso", turned(c.ball ? torso() : shapes::box_between({-0.1, -0.1, 0.045}, {0.1, 0.1, 0.15}), pose));
    parts[1].mesh = shapes::as_part("arm", turned(arm(up), pose));
    JointPrediction shoulder;
    shoulder.parent = "torso";
    shoulder.child = "arm";
    shoulder.kind = JointKind::REVOLUTE;
    shoulder.axis = Triple{c.line.x(), c.line.y(), c.line.z()};
    const Vec3 origin = contact + c.through;
    shoulder.origin_xyz = Triple{origin.x(), origin.y(), origin.z()};
    shoulder.confidence = 0.71;
    shoulder.source = c.source;
    std::vector<JointPrediction> joints{shoulder};
    EXPECT_EQ(turn_on_bossed_balls(parts, joints), c.turns ? 1u : 0u);
    const JointPrediction& j = joints[0];
    ASSERT_EQ(j.kind, JointKind::REVOLUTE);
    ASSERT_TRUE(j.axis);
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    if (!c.turns) {
      EXPECT_EQ(j, shoulder);
      continue;
    }
    EXPECT_EQ(j.source, kSourceBallBosses);
    EXPECT_DOUBLE_EQ(j.confidence, kBallBossesConfidence);
    EXPECT_GT(std::abs(axis.dot(bearing)), std::cos(2.0 * std::numbers::pi / 180.0));
    EXPECT_LT((Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2])).norm(), 0.003);
  }
}

}  // namespace
}  // namespace kinemora::joints
