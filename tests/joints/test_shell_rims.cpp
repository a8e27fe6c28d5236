// Two hollow shells meeting rim to rim (a waist's covers, the bearing not
// drawn) turn about the line square to the rim through its middle; shells
// meeting at a square rim, or solids meeting face to face, stay fixed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/shell_rims.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

constexpr double kPi = 3.14159265358979323846;

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

// The loop a shell's wall follows: an oval of half widths (a, b), or with
// `square` a superellipse of exponent 12 (a rounded square).
Vec3 loop_point(double a, double b, bool square, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  if (!square) return Vec3(a * c, b * s, 0.0);
  const double p = 2.0 / 12.0;
  return Vec3(a * std::copysign(std::pow(std::abs(c), p), c), b * std::copysign(std::pow(std::abs(s), p), s), 0.0);
}

// A cup along z whose rim lies in the plane z = 0, reaching to z = depth
// (either sign), walls `wall` thick, closed at the far end. With `hollow`
// false it is a solid of the same outline, closed at the rim as well.
TriMesh cup(double a, double b, double depth, double wall, bool square, bool hollow, int n = 120) {
  const int rings = 1 + static_cast<int>(std::ceil(std::abs(depth) / 0.004));
  const double sign = depth > 0.0 ? 1.0 : -1.0;
  const double shrink_a = (a - wall) / a, shrink_b = (b - wall) / b;
  std::vector<Vec3> points;
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i <= rings; ++i)
      for (int k = 0; k < n; ++k) {
        Vec3 q = loop_point(a, b, square, 2.0 * kPi * k / n);
        if (w == 1) q = Vec3(q.x() * shrink_a, q.y() * shrink_b, 0.0);
        const double far = w == 1 ? std::abs(depth) - wall : std::abs(depth);
        q.z() = sign * far * i / rings;
        points.push_back(q);
      }
  const std::int64_t per_wall = static_cast<std::int64_t>(rings + 1) * n;
  auto at = [&](int w, int i, int k) { return w * per_wall + static_cast<std::int64_t>(i) * n + (k % n); };
  std::vector<std::array<std::int64_t, 3>> tris;
  auto quad = [&](std::int64_t p, std::int64_t q, std::int64_t r, std::int64_t s) {
    tris.push_back({p, q, r});
    tris.push_back({p, r, s});
  };
  auto fan = [&](int w, int i, double z) {
    points.emplace_back(0.0, 0.0, z);
    const auto centre = static_cast<std::int64_t>(points.size() - 1);
    for (int k = 0; k < n; ++k) tris.push_back({centre, at(w, i, k + 1), at(w, i, k)});
  };
  for (int w = 0; w < (hollow ? 2 : 1); ++w)
    for (int i = 0; i < rings; ++i)
      for (int k = 0; k < n; ++k) quad(at(w, i, k), at(w, i, k + 1), at(w, i + 1, k + 1), at(w, i + 1, k));
  if (hollow) {
    for (int k = 0; k < n; ++k) quad(at(0, 0, k), at(1, 0, k), at(1, 0, k + 1), at(0, 0, k + 1));
    fan(1, rings, sign * (std::abs(depth) - wall));
  } else {
    fan(0, 0, 0.0);
  }
  fan(0, rings, depth);
  return shapes::from_lists(points, tris);
}

TriMesh placed(const TriMesh& mesh, const Eigen::Matrix3d& turn, const Vec3& at) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = turn;
  pose.translation() = at;
  return geometry::transform_mesh(mesh, pose);
}

JointPrediction fixed_default(const Vec3& at) {
  return kinemora::testing::joint("lower", "upper", JointKind::FIXED)
      .at({at.x(), at.y(), at.z()})
      .confidence(0.5)
      .source("geometric:fixed-default");
}

TEST(ShellRims, ShellsMeetingAtANearRoundRimTurnAboutItAndOthersStayFixed) {
  struct Case {
    const char* what;
    double a, b;
    bool square, hollow, turns;
  };
  const std::vector<Case> cases = {
      {"round shells", 0.1, 0.1, false, true, true},
      {"shells a little oval", 0.105, 0.13, false, true, true},
      {"shells at a square rim", 0.1, 0.1, true, true, false},
      {"shells at a long oval rim", 0.06, 0.13, false, true, false},
      {"solids face to face", 0.1, 0.1, false, false, false},
  };
  const Vec3 centre(0.02, -0.01, 0.3);
  for (const double tilt : {0.0, 35.0}) {
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(tilt * kPi / 180.0, Vec3(1.0, 0.4, 0.0).normalized()).toRotationMatrix();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tilt != 0.0 ? ", tilted" : ""));
      const std::vector<AssemblyPart> parts = {
          part("lower", placed(cup(c.a, c.b, -0.12, 0.004, c.square, c.hollow), turn, centre)),
          part("upper", placed(cup(c.a, c.b, 0.15, 0.004, c.square, c.hollow), turn, centre))};
      // The contact's own point lies on the rim, off the turning line.
      const Vec3 at = centre + turn * Vec3(c.a, 0.0, 0.0);
      std::vector<JointPrediction> joints = {fixed_default(at)};
      EXPECT_EQ(turn_shell_rims(parts, joints), c.turns ? 1u : 0u);
      if (!c.turns) {
        EXPECT_EQ(joints[0].kind, JointKind::FIXED);
        continue;
      }
      const auto& j = joints[0];
      ASSERT_EQ(j.kind, JointKind::REVOLUTE);
      EXPECT_EQ(j.source, kSourceShellRims);
      EXPECT_LT(j.confidence, 0.85);
      EXPECT_FALSE(j.evidence.empty());
      ASSERT_TRUE(j.axis);
      const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
      const Vec3 line = turn * Vec3::UnitZ();
      EXPECT_GT(std::abs(axis.normalized().dot(line)), std::cos(2.0 * kPi / 180.0));
      const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
      const Vec3 off = origin - centre;
      EXPECT_LT((off - off.dot(line) * line).norm(), 1e-3);
    }
  }
}

// Oval covers posed: the upper shell turned on the lower about their common
// line no longer lies along the lower one's rim, so each band next to the
// other misses a short arc where a long side passes a short one. The same
// trunk posed reads the same rim and the same line.
TEST(ShellRims, OvalShellsTurnedOnEachOtherStillReadTheirRim) {
  const Vec3 centre(0.02, -0.01, 0.3);
  for (const double tilt : {0.0, 35.0})
    for (const double yaw : {0.15, 0.35, -0.35}) {
      SCOPED_TRACE("tilt " + std::to_string(tilt) + ", yaw " + std::to_string(yaw));
      const Eigen::Matrix3d turn =
          Eigen::AngleAxisd(tilt * kPi / 180.0, Vec3(1.0, 0.4, 0.0).normalized()).toRotationMatrix();
      const Eigen::Matrix3d upper_turn = turn * Eigen::AngleAxisd(yaw, Vec3::UnitZ()).toRotationMatrix();
      const std::vector<AssemblyPart> parts = {
          part("lower", placed(cup(0.1, 0.127, -0.05, 0.002, false, true), turn, centre)),
          part("upper", placed(cup(0.1, 0.127, 0.15, 0.002, false, true), upper_turn, centre))};
      std::vector<JointPrediction> joints = {fixed_default(centre + turn * Vec3(0.1, 0.0, 0.0))};
      ASSERT_EQ(turn_shell_rims(parts, joints), 1u);
      const auto& j = joints[0];
      ASSERT_EQ(j.kind, JointKind::REVOLUTE);
      ASSERT_TRUE(j.axis);
      const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
      const Vec3 line = turn * Vec3::UnitZ();
      EXPECT_GT(std::abs(axis.normalized().dot(line)), std::cos(2.0 * kPi / 180.0));
      const Vec3 off = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - centre;
      EXPECT_LT((off - off.dot(line) * line).norm(), 2e-3);
    }
}

// The same covers drawn apart along their line (an exploded view): the two
// rims stand a gap apart along it, still one loop about one line. Covers
// slid across the line by a fifth of their radius are no one loop.
TEST(ShellRims, ShellsDrawnApartAlongTheirLineStillTurn) {
  const Vec3 centre(0.02, -0.01, 0.3);
  for (const double tilt : {0.0, 35.0}) {
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(tilt * kPi / 180.0, Vec3(1.0, 0.4, 0.0).normalized()).toRotationMatrix();
    const Vec3 line = turn * Vec3::UnitZ(), across = turn * Vec3::UnitX();
    struct Case {
      const char* what;
      Vec3 shift;
      bool turns;
    };
    const std::vector<Case> cases = {{"touching", Vec3::Zero(), true},
                                     {"6 mm apart along the line", 0.006 * line, true},
                                     {"10 mm apart along the line", 0.01 * line, true},
                                     {"slid 20 mm across the line", 0.02 * across + 0.002 * line, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tilt != 0.0 ? ", tilted" : ""));
      const std::vector<AssemblyPart> parts = {
          part("lower", placed(cup(0.1, 0.1, -0.12, 0.004, false, true), turn, centre)),
          part("upper", placed(cup(0.1, 0.1, 0.15, 0.004, false, true), turn, centre + c.shift))};
      std::vector<JointPrediction> joints = {fixed_default(centre + turn * Vec3(0.1, 0.0, 0.0))};
      ASSERT_EQ(turn_shell_rims(parts, joints), c.turns ? 1u : 0u);
      if (!c.turns) continue;
      const auto& j = joints[0];
      ASSERT_TRUE(j.axis);
      EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).normalized().dot(line)),
                std::cos(2.0 * kPi / 180.0));
      const Vec3 off = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - centre;
      EXPECT_LT((off - off.dot(line) * line).norm(), 1e-3);
    }
  }
}

TEST(ShellRims, OnlyJointsLeftFixedForWantOfEvidenceAreAsked) {
  const Vec3 centre(0.0, 0.0, 0.3);
  const Eigen::Matrix3d none = Eigen::Matrix3d::Identity();
  const std::vector<AssemblyPart> parts = {part("lower", placed(cup(0.1, 0.1, -0.12, 0.004, false, true), none, centre)),
                                           part("upper", placed(cup(0.1, 0.1, 0.15, 0.004, false, true), none, centre))};
  for (const char* source : {"geometric:fastener", "mate:fastened"}) {
    std::vector<JointPrediction> joints = {fixed_default(centre)};
    joints[0].source = source;
    EXPECT_EQ(turn_shell_rims(parts, joints), 0u) << source;
    EXPECT_EQ(joints[0].source, source);
  }
}

}  // namespace
}  // namespace kinemora::joints
