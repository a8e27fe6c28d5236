// A fork whose two cheeks are bored on one line, holding a boss between
// them, turns about that line when a hinge next to it runs that way, the
// pin itself left out of the meshes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/bored_fork.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A strip of wall about the x axis from x0 to x1, `deg` degrees of the turn.
TriMesh wall_strip(double x0, double x1, double radius, double deg) {
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  const int n = 12;
  for (int k = 0; k <= n; ++k) {
    const double a = deg * M_PI / 180.0 * k / n;
    points.emplace_back(x0, radius * std::cos(a), radius * std::sin(a));
    points.emplace_back(x1, radius * std::cos(a), radius * std::sin(a));
  }
  for (std::int64_t k = 0; k < n; ++k) {
    tris.push_back({2 * k, 2 * k + 2, 2 * k + 3});
    tris.push_back({2 * k, 2 * k + 3, 2 * k + 1});
  }
  return shapes::from_lists(points, tris);
}

// A boss on a block (the part before), square but for a strip of rounded
// edge at each end beside the bores, and a fork whose cheeks stand beside
// it, bored on the x axis where asked; millimetres, turned off the world
// axes and scaled to metres.
struct Fork {
  std::vector<AssemblyPart> parts;
  Eigen::Isometry3d place;
};
Fork fork(bool bore_left, bool bore_right, double boss_round_deg = 100) {
  const std::vector<TriMesh> base{shapes::box_between({-8, -40, -6}, {8, 6, 6}), wall_strip(-8, -7, 2.2, boss_round_deg),
                                  wall_strip(7, 8, 2.2, boss_round_deg)};
  std::vector<TriMesh> arm{shapes::box_between({-16, -8, -8}, {-8, 40, 8}), shapes::box_between({8, -8, -8}, {16, 40, 8}),
                           shapes::box_between({-16, 40, -8}, {16, 50, 8})};
  if (bore_left) arm.push_back(shapes::revolved({{-16, 2}, {-8, 2}}, 36));
  if (bore_right) arm.push_back(shapes::revolved({{8, 2}, {16, 2}}, 36));
  Eigen::Isometry3d place = geometry::make_transform({0.2, 0.1, -0.1}, {0.3, -0.4, 0.2});
  place.linear() *= 1e-3;
  Fork f{{}, place};
  f.parts.push_back(AssemblyPart{shapes::as_part("block", geometry::transform_mesh(shapes::concatenate(base), place))});
  f.parts.push_back(AssemblyPart{shapes::as_part("fork", geometry::transform_mesh(shapes::concatenate(arm), place))});
  return f;
}

std::vector<JointPrediction> joints_of(const Fork& f, bool neighbour, bool second_line = false) {
  JointPrediction j;
  j.parent = "block";
  j.child = "fork";
  j.kind = JointKind::FIXED;
  const Vec3 at = f.place * Vec3(0, 20, 0);
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.confidence = 0.5;
  j.source = std::string(kSourceFixedDefault);
  std::vector<JointPrediction> out{j};
  if (neighbour) {
    // The next pin of the linkage, parallel to this one, at the fork's far end.
    const Vec3 dir = (f.place.linear() * Vec3::UnitX()).normalized();
    out.push_back(revolute_prediction("fork", "tip", dir, f.place * Vec3(0, 45, 0), f.place * Vec3(0, 45, 0), 0.6,
                                      "geometric:knuckle-axis"));
  }
  if (second_line) {
    // A hinge on another line too: a body carrying several, no bar of a linkage.
    const Vec3 dir = (f.place.linear() * Vec3::UnitX()).normalized();
    out.push_back(revolute_prediction("fork", "other", dir, f.place * Vec3(0, 30, 30), f.place * Vec3(0, 30, 30), 0.6,
                                      "geometric:knuckle-axis"));
  }
  return out;
}

TEST(BoredFork, CheeksBoredOnOneLineRoundTheBossTurnAboutIt) {
  const Fork f = fork(true, true);
  auto joints = joints_of(f, true);
  ASSERT_EQ(turn_bored_forks(f.parts, joints), 1u);
  const JointPrediction& j = joints[0];
  EXPECT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.source, kSourceBoredFork);
  EXPECT_LT(j.confidence, 0.85);
  EXPECT_FALSE(j.evidence.empty());
  ASSERT_TRUE(j.axis);
  const Vec3 axis = (f.place.linear() * Vec3::UnitX()).normalized();
  EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).dot(axis)), std::cos(1.0 * M_PI / 180.0));
  const Vec3 to_line = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - f.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.5e-3);
}

// The same fork exported 2 mm apart (each surface drawn back by 1 mm): its
// bores and cheeks read thinner and the boss stands off the cheeks, so it is
// read again with the clearance the assembly was exported with closed, and
// turns about the same line.
TEST(BoredFork, ForkExportedApartTurnsAsDrawnTouching) {
  Fork f = fork(true, true);
  for (AssemblyPart& part : f.parts) {
    const TriMesh drawn_back = grown_by(geometry::MeshRef(part.mesh.vertices, part.mesh.faces), -0.001);
    part.mesh.vertices = drawn_back.vertices;
  }
  auto joints = joints_of(f, true);
  ASSERT_EQ(turn_bored_forks(f.parts, joints), 1u);
  const JointPrediction& j = joints[0];
  EXPECT_EQ(j.source, kSourceBoredFork);
  EXPECT_NE(j.evidence.find("clearance"), std::string::npos) << j.evidence;
  ASSERT_TRUE(j.axis);
  const Vec3 axis = (f.place.linear() * Vec3::UnitX()).normalized();
  EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).dot(axis)), std::cos(1.0 * M_PI / 180.0));
  const Vec3 to_line = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - f.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.5e-3);
}

// A flat ring across the x axis at `x`, between radii r0 and r1.
TriMesh flat_ring(double x, double r0, double r1, int n) {
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    points.emplace_back(x, r0 * std::cos(a), r0 * std::sin(a));
    points.emplace_back(x, r1 * std::cos(a), r1 * std::sin(a));
  }
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t next = (k + 1) % n;
    tris.push_back({2 * k, 2 * next, 2 * next + 1});
    tris.push_back({2 * k, 2 * next + 1, 2 * k + 1});
  }
  return shapes::from_lists(points, tris);
}

// The fork of a linkage exported in another pose: turned about its pin by
// `deg` from where it was drawn. The boss's faces meet the cheeks' face to
// face in a flat ring of 10 facets on each side (the same ring on both
// parts as drawn), its rounded edge a little wider than the bore, so turned
// by half a facet no vertex of the one part lies next to a vertex of the
// other while the surfaces still touch all round. `one_sided`: the boss
// stands 2 mm off the right cheek, and a lug of the block touches that cheek
// 20 to 38 mm out from the pin instead.
Fork posed_fork(double deg, bool one_sided = false) {
  std::vector<TriMesh> base{shapes::box_between({-8, -40, -6}, {one_sided ? 6.0 : 8.0, 6, 6}),
                            wall_strip(-8, -7, 3.2, 100), flat_ring(-8, 4.5, 6.5, 10)};
  if (one_sided) {
    base.push_back(shapes::box_between({-2, 20, -6}, {8, 38, 6}));
  } else {
    base.push_back(wall_strip(7, 8, 3.2, 100));
    base.push_back(flat_ring(8, 4.5, 6.5, 10));
  }
  const std::vector<TriMesh> arm{shapes::box_between({-16, -8, -8}, {-8, 40, 8}),
                                 shapes::box_between({8, -8, -8}, {16, 40, 8}),
                                 shapes::box_between({-16, 40, -8}, {16, 50, 8}),
                                 shapes::revolved({{-16, 2}, {-8, 2}}, 36),
                                 shapes::revolved({{8, 2}, {16, 2}}, 36),
                                 flat_ring(-8, 4.5, 6.5, 10),
                                 flat_ring(8, 4.5, 6.5, 10)};
  Eigen::Isometry3d place = geometry::make_transform({0.2, 0.1, -0.1}, {0.3, -0.4, 0.2});
  place.linear() *= 1e-3;
  const Eigen::Isometry3d turned = place * Eigen::AngleAxisd(deg * M_PI / 180.0, Vec3::UnitX());
  Fork f{{}, place};
  f.parts.push_back(AssemblyPart{shapes::as_part("block", geometry::transform_mesh(shapes::concatenate(base), place))});
  f.parts.push_back(AssemblyPart{shapes::as_part("fork", geometry::transform_mesh(shapes::concatenate(arm), turned))});
  return f;
}

// Where two meshes' vertices happen to lie depends on the pose: the fork
// holds the boss between its cheeks at every turn about its pin.
TEST(BoredFork, ForkTurnedAboutItsPinStillTurnsAboutIt) {
  for (const double deg : {0.0, 18.0, 54.0}) {
    const Fork f = posed_fork(deg);
    // The next pin, at the fork's far end, turned with it.
    auto joints = joints_of(f, false);
    const Vec3 dir = (f.place.linear() * Vec3::UnitX()).normalized();
    const Vec3 tip = f.place * (Eigen::AngleAxisd(deg * M_PI / 180.0, Vec3::UnitX()) * Vec3(0, 45, 0));
    joints.push_back(revolute_prediction("fork", "tip", dir, tip, tip, 0.6, "geometric:knuckle-axis"));
    ASSERT_EQ(turn_bored_forks(f.parts, joints), 1u) << deg;
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.source, kSourceBoredFork) << deg;
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).dot(dir)), std::cos(1.0 * M_PI / 180.0)) << deg;
    const Vec3 to_line = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - f.place.translation();
    EXPECT_LT((to_line - to_line.dot(dir) * dir).norm(), 0.5e-3) << deg;
  }
}

// Touching the fork on one side of its middle by the pin and on the other
// only far out along it, the block is not held between the cheeks: how the
// parts meet away from the pin is the pose's, not the pin's.
TEST(BoredFork, ForkMetOnlyFarFromItsPinOnOneSideStaysFixed) {
  const Fork f = posed_fork(18.0, true);
  auto joints = joints_of(f, false);
  const Vec3 dir = (f.place.linear() * Vec3::UnitX()).normalized();
  const Vec3 tip = f.place * (Eigen::AngleAxisd(18.0 * M_PI / 180.0, Vec3::UnitX()) * Vec3(0, 45, 0));
  joints.push_back(revolute_prediction("fork", "tip", dir, tip, tip, 0.6, "geometric:knuckle-axis"));
  EXPECT_EQ(turn_bored_forks(f.parts, joints), 0u);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
}

// Bores whose two halves were drawn a little apart in radius (a surface
// moved unevenly, as an exported clearance or a coarse facetting leaves
// it): still one ring about the pin on each cheek, whatever radius the
// halves happen to straddle.
TEST(BoredFork, BoreOfUnevenRadiusStillBoresTheCheeks) {
  for (const double outer : {2.1, 2.2, 2.25}) {
    Fork f = fork(false, false);
    const Eigen::Isometry3d half = Eigen::Isometry3d(Eigen::AngleAxisd(M_PI, Vec3::UnitX()));
    std::vector<TriMesh> arm{shapes::box_between({-16, -8, -8}, {-8, 40, 8}),
                             shapes::box_between({8, -8, -8}, {16, 40, 8}),
                             shapes::box_between({-16, 40, -8}, {16, 50, 8})};
    for (const double x0 : {-16.0, 8.0}) {
      arm.push_back(wall_strip(x0, x0 + 8, 2.0, 180));
      arm.push_back(geometry::transform_mesh(wall_strip(x0, x0 + 8, outer, 180), half));
    }
    f.parts[1] = AssemblyPart{shapes::as_part("fork", geometry::transform_mesh(shapes::concatenate(arm), f.place))};
    auto joints = joints_of(f, true);
    ASSERT_EQ(turn_bored_forks(f.parts, joints), 1u) << outer;
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.source, kSourceBoredFork) << outer;
    ASSERT_TRUE(j.axis);
    const Vec3 axis = (f.place.linear() * Vec3::UnitX()).normalized();
    EXPECT_GT(std::abs(Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).dot(axis)), std::cos(1.0 * M_PI / 180.0)) << outer;
  }
}

TEST(BoredFork, OneCheekBoredNoBarOrARoundBossStaysFixed) {
  struct Case {
    const char* what;
    bool left, right, neighbour;
    double boss_deg;
    bool second_line = false;
  };
  for (const Case& c : {Case{"one cheek bored", true, false, true, 100}, Case{"no hinge next to it", true, true, false, 100},
                        Case{"the boss round too: the knuckle test's to judge", true, true, true, 340},
                        Case{"the fork's hinges on two lines", true, true, true, 100, true}}) {
    const Fork f = fork(c.left, c.right, c.boss_deg);
    auto joints = joints_of(f, c.neighbour, c.second_line);
    EXPECT_EQ(turn_bored_forks(f.parts, joints), 0u) << c.what;
    EXPECT_EQ(joints[0].kind, JointKind::FIXED) << c.what;
  }
}

}  // namespace
}  // namespace kinemora::joints
