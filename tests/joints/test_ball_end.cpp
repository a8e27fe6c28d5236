// A ball at a hinge: found on a part that ends in one (its centre slid onto
// the ball's along the hinge line), not on a flat end, a drum round the
// hinge line, a part wholly inside the reach or a bad axis; and where one part ends in a ball and the other's
// wall turns about a line across the hinge, that line is a further axis
// through a massless link, tagged as ball-end evidence, below auto-accept,
// also where the name prior turned the hinge about the band's line.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/ball_fixture.hpp"
#include "joints/compound_fixture.hpp"
#include "kinemora/joints/ball_end.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = geometry::shapes;

TriMesh metres(const TriMesh& mm) {
  TriMesh m = mm;
  m.vertices *= 1e-3;
  return m;
}

TEST(BallEnd, FoundOnABallEndOnlyAndSlidOntoItsCentre) {
  const TriMesh ball_rod = metres(shapes::concatenate({shapes::uv_sphere(20.0, 24, 48), shapes::box_between({-6, -6, 18}, {6, 6, 160})}));
  const TriMesh flat_rod = metres(shapes::box_between({-20, -20, -20}, {20, 20, 160}));
  const TriMesh small_ball = metres(shapes::uv_sphere(20.0, 24, 48));
  // A drum about the hinge line (an actuator's housing, 40 mm round and as
  // wide), with a rod off its side: its wall lies within a shell about its
  // centre, but faces the line, and its ends face along it.
  TriMesh drum = shapes::cylinder(40.0, 40.0, 48);
  drum.vertices = (drum.vertices * Eigen::AngleAxisd(-std::numbers::pi / 2.0, Vec3::UnitX()).toRotationMatrix().transpose()).eval();
  const TriMesh drum_rod = metres(shapes::concatenate({drum, shapes::box_between({38, -6, -6}, {160, 6, 6})}));
  struct Case {
    const char* what;
    const TriMesh& mesh;
    Vec3 axis;
    bool found;
  };
  const Case cases[] = {
      {"ball end", ball_rod, Vec3::UnitY(), true},
      {"flat end", flat_rod, Vec3::UnitY(), false},
      {"part wholly inside the reach", small_ball, Vec3::UnitY(), false},
      {"drum round the hinge line", drum_rod, Vec3::UnitY(), false},
      {"no axis", ball_rod, Vec3::Zero(), false},
  };
  // The hinge point given 12 mm off the ball's centre along the hinge line.
  const Vec3 point(0.0, 0.012, 0.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto b = ball_end(c.mesh, c.axis, point);
    ASSERT_EQ(b.has_value(), c.found);
    if (!b) continue;
    EXPECT_LT(b->centre.norm(), 2.5e-3);
    EXPECT_NEAR(b->radius, 0.02, 3e-3);
    EXPECT_GE(b->share, kBallEndShare);
  }
  EXPECT_FALSE(ball_end(ball_rod, Vec3(NAN, 0, 1), point));
}

// A ball is a ball at any size: the same rod ending in a ball, built from an
// eighth to eight times the size of the ball above (a toy's limb to a large
// machine's, past the sizes the search's lengths are made for), gives its
// ball at every size, its centre and radius scaled with it.
TEST(BallEnd, FoundAtEverySizeOfTheSameBallEnd) {
  for (const double size : {0.125, 0.3, 0.5, 1.0, 2.0, 3.0, 4.0, 8.0}) {
    SCOPED_TRACE(size);
    TriMesh rod = metres(shapes::concatenate({shapes::uv_sphere(20.0, 24, 48), shapes::box_between({-6, -6, 18}, {6, 6, 160})}));
    rod.vertices *= size;
    const auto b = ball_end(rod, Vec3::UnitY(), Vec3(0.0, 0.012 * size, 0.0));
    ASSERT_TRUE(b.has_value());
    EXPECT_LT(b->centre.norm(), 2.5e-3 * size);
    EXPECT_NEAR(b->radius, 0.02 * size, 3e-3 * size);
  }
}

// The centres are split into groups and their rings gathered by as many
// threads as run: the answer must be the same to the bit on any count. The
// rod's long sides are cut into many points (measured with their bounds),
// the sphere's facets into one or two.
TEST(BallEnd, SameAnswerToTheBitOnAnyThreadCount) {
  // A coarse ball (its facets cut into many points), and a fine one whose
  // tens of thousands of facets give each centre a list of distances long
  // enough to be sorted in runs side by side, one centre at a time.
  for (const auto& [what, ball] : {std::pair{"coarse", shapes::uv_sphere(20.0, 24, 48)},
                                   std::pair{"fine", shapes::uv_sphere(20.0, 200, 400)}}) {
    SCOPED_TRACE(what);
    const TriMesh ball_rod = metres(shapes::concatenate({ball, shapes::box_between({-6, -6, 18}, {6, 6, 160})}));
    const Vec3 point(0.0, 0.012, 0.0), axis(0.0, 1.0, 0.2);
    std::optional<BallEnd> serial;
    {
      const kinemora::testing::ScopedEnv threads(kThreadsEnv, "1");
      serial = ball_end(ball_rod, axis, point);
    }
    ASSERT_TRUE(serial.has_value());
    for (const char* n : {"2", "3", "4", "15"}) {
      SCOPED_TRACE(n);
      const kinemora::testing::ScopedEnv threads(kThreadsEnv, n);
      const auto b = ball_end(ball_rod, axis, point);
      ASSERT_TRUE(b.has_value());
      EXPECT_EQ(b->centre, serial->centre);
      EXPECT_EQ(b->radius, serial->radius);
      EXPECT_EQ(b->share, serial->share);
    }
  }
}

std::vector<AssemblyPart> ankle(bool cup) { return testing::parts_of(testing::ankle_meshes(cup)); }

// The pitch hinge at the ankle as the geometric passes give it: about y.
JointPrediction pitch_hinge() {
  JointPrediction j;
  j.parent = "shin";
  j.child = "foot";
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{0.0, 1.0, 0.0};
  j.origin_xyz = testing::kAnkleCentre;
  j.source = "geometric:knuckle-axis";
  j.confidence = 0.7;
  return j;
}

TEST(BallEnd, CupAcrossABallEndAddsTheRollAxisThroughAMasslessLink) {
  for (const bool cup : {true, false}) {
    SCOPED_TRACE(cup);
    const auto parts = ankle(cup);
    std::vector<JointPrediction> js{pitch_hinge()};
    const std::size_t added = split_compound_joints(parts, js);
    if (!cup) {
      // A ball with nothing turning about a line across it says no axis.
      EXPECT_EQ(added, 0u);
      EXPECT_EQ(js.size(), 1u);
      continue;
    }
    ASSERT_EQ(added, 1u);
    ASSERT_EQ(js.size(), 2u);
    const std::string link = compound_link_name("foot", 1);
    EXPECT_EQ(js[0].parent, "shin");
    EXPECT_EQ(js[0].child, link);
    EXPECT_EQ(js[0].source, kSourceBallEnd);
    EXPECT_LT(js[0].confidence, 0.85);
    EXPECT_NE(js[0].evidence.find("ball end"), std::string::npos);
    EXPECT_EQ(js[1].parent, link);
    EXPECT_EQ(js[1].child, "foot");
    ASSERT_TRUE(js[0].axis);
    // The roll axis (x), not the shin's length (z), through the ball's centre.
    EXPECT_GE(std::abs((*js[0].axis)[0]), std::cos(10.0 * M_PI / 180.0));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(js[0].origin_xyz[i], testing::kAnkleCentre[i], 2.5e-3);
  }
}

// The same ankle built at an eighth and at eight times its size, about its
// centre: a toy's ankle and a large machine's, past the sizes the ball
// search's lengths are made for, read the same roll axis through the ball's
// centre as the ankle does at its own size.
TEST(BallEnd, TheSameAnkleAtAnotherSizeAddsTheSameRollAxis) {
  const Vec3 centre(testing::kAnkleCentre[0], testing::kAnkleCentre[1], testing::kAnkleCentre[2]);
  for (const double size : {1.0, 0.125, 8.0}) {
    SCOPED_TRACE(size);
    auto parts = ankle(true);
    for (auto& p : parts)
      for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
        p.mesh.vertices.row(i) = (size * (p.mesh.vertices.row(i).transpose() - centre) + centre).transpose();
    std::vector<JointPrediction> js{pitch_hinge()};
    ASSERT_EQ(split_compound_joints(parts, js), 1u);
    ASSERT_EQ(js.size(), 2u);
    EXPECT_EQ(js[0].source, kSourceBallEnd);
    ASSERT_TRUE(js[0].axis);
    EXPECT_GE(std::abs((*js[0].axis)[0]), std::cos(10.0 * M_PI / 180.0));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(js[0].origin_xyz[i], testing::kAnkleCentre[i], 2.5e-3 * size);
  }
}

// A hinge the name prior turned from fixed has its line from the band the
// parts meet in, so the ball and the cup across it add the roll axis as they
// do at a hinge the geometric tests turned. A revolute the prior only refined
// to continuous keeps the standing of the source it names after the bar, and
// a joint declared by the file is the file's to describe: neither is split.
TEST(BallEnd, RollAxisAddedAtAHingeTheNamePriorTurned) {
  const auto parts = ankle(true);
  const struct {
    const char* source;
    std::size_t added;
  } cases[] = {
      {"corpus:prior(revolute)", 1u},
      {"corpus:prior(continuous|pattern:chain-vote)", 0u},
      {"step:ap242", 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<JointPrediction> js{pitch_hinge()};
    js[0].source = c.source;
    ASSERT_EQ(split_compound_joints(parts, js), c.added);
    if (!c.added) continue;
    ASSERT_EQ(js.size(), 2u);
    EXPECT_EQ(js[0].source, kSourceBallEnd);
    ASSERT_TRUE(js[0].axis);
    EXPECT_GE(std::abs((*js[0].axis)[0]), std::cos(10.0 * M_PI / 180.0));
    EXPECT_EQ(js[1].source, c.source);
  }
}

// The roll axis read from a ball's walls is the middle of the lines they hold
// about, not one edge of them, and it turns with the parts: turned about the
// hinge by a few degrees (steps finer than any sweep's), the axis found stays
// within a degree or two of the cup's own, with no jump of a whole step.
TEST(BallEnd, RollAxisOfABallInACupTurnsWithTheParts) {
  const Vec3 centre(testing::kAnkleCentre[0], testing::kAnkleCentre[1], testing::kAnkleCentre[2]);
  for (const double deg : {-7.0, -4.5, -2.0, 0.0, 1.5, 3.5, 6.0, 8.5}) {
    SCOPED_TRACE(deg);
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(deg * M_PI / 180.0, Vec3::UnitY()).toRotationMatrix();
    auto parts = ankle(true);
    for (auto& p : parts)
      for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
        p.mesh.vertices.row(i) = (turn * (p.mesh.vertices.row(i).transpose() - centre) + centre).transpose();
    std::vector<JointPrediction> js{pitch_hinge()};
    ASSERT_EQ(split_compound_joints(parts, js), 1u);
    ASSERT_TRUE(js[0].axis);
    const Vec3 found((*js[0].axis)[0], (*js[0].axis)[1], (*js[0].axis)[2]);
    const double off = std::acos(std::min(1.0, std::abs(found.normalized().dot(turn * Vec3::UnitX())))) * 180.0 / M_PI;
    EXPECT_LE(off, 2.0);
  }
}

// A ball end free every way across its hinge (the ankle without its cup: no
// walls across, nothing it swings clear about alone) bends parallel to the
// further hinge its part carries at its other end, as a neck's ball in the
// trunk's round opening nods parallel to the pin the head nods on. Not where
// that hinge is parallel to this one (a knee beside a pitch names no second
// line), runs through the ball (a second reading of this joint), where the
// part carries two such hinges on lines apart, where the ball is the
// parent's and the pin the one it hangs by (the foot hung from the toe), or
// where the pin carries on most of the tree (the rest of a robot hung from
// its foot's end, as a tree rooted at a tool's end hangs it).
TEST(BallEnd, BallFreeEveryWayBendsParallelToItsPartsOtherHinge) {
  std::vector<AssemblyPart> parts = ankle(false);
  // A bar along x past the foot's end from `at` millimetres, 45 long, placed
  // as the ankle is.
  const auto bar = [](const char* name, double at) {
    PartMesh p;
    p.name = name;
    const TriMesh m = metres(shapes::box_between({at, -10, -8}, {at + 45.0, 10, 8}));
    p.vertices = m.vertices;
    p.faces = m.faces;
    for (Eigen::Index i = 0; i < p.vertices.rows(); ++i)
      for (int k = 0; k < 3; ++k) p.vertices(i, k) += testing::kAnkleCentre[k];
    return AssemblyPart{std::move(p), -1};
  };
  parts.push_back(bar("toe", 185.0));
  // Two further parts beyond the toe, for a branch the toe carries on.
  parts.push_back(bar("beyond_1", 235.0));
  parts.push_back(bar("beyond_2", 285.0));
  const auto onward = [](const char* parent, const char* child) {
    JointPrediction j;
    j.parent = parent;
    j.child = child;
    j.kind = JointKind::FIXED;
    j.source = "geometric:fixed-default";
    return j;
  };
  const auto toe_hinge = [](Triple axis, double along_mm, bool hung_by = false) {
    JointPrediction j;
    j.parent = hung_by ? "toe" : "foot";
    j.child = hung_by ? "foot" : "toe";
    j.kind = JointKind::REVOLUTE;
    j.axis = axis;
    j.origin_xyz = {testing::kAnkleCentre[0] + along_mm * 1e-3, testing::kAnkleCentre[1], testing::kAnkleCentre[2]};
    j.source = "geometric:clevis-lugs";
    j.confidence = 0.55;
    return j;
  };
  const double half = std::sqrt(0.5);
  const struct {
    const char* what;
    std::vector<JointPrediction> further;
    bool added;
    bool ball_on_parent = false;
  } cases[] = {
      {"a pin across at the other end", {toe_hinge({0.0, 0.0, 1.0}, 183.0)}, true},
      {"a pin parallel to the hinge", {toe_hinge({0.0, 1.0, 0.0}, 183.0)}, false},
      {"a pin across through the ball", {toe_hinge({0.0, 0.0, 1.0}, 0.0)}, false},
      {"two pins across on lines apart", {toe_hinge({0.0, 0.0, 1.0}, 183.0), toe_hinge({half, 0.0, half}, 183.0)}, false},
      {"the ball the parent's, hung by the pin", {toe_hinge({0.0, 0.0, 1.0}, 183.0, true)}, false, true},
      {"a pin carrying on most of the tree",
       {toe_hinge({0.0, 0.0, 1.0}, 183.0), onward("toe", "beyond_1"), onward("beyond_1", "beyond_2")},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> js{pitch_hinge()};
    if (c.ball_on_parent) std::swap(js[0].parent, js[0].child);
    js.insert(js.end(), c.further.begin(), c.further.end());
    const std::size_t added = split_compound_joints(parts, js);
    if (!c.added) {
      EXPECT_EQ(added, 0u);
      EXPECT_EQ(js.size(), 1u + c.further.size());
      continue;
    }
    ASSERT_EQ(added, 1u);
    ASSERT_EQ(js.size(), 3u);
    EXPECT_EQ(js[0].parent, "shin");
    EXPECT_EQ(js[0].child, compound_link_name("foot", 1));
    EXPECT_EQ(js[0].source, kSourceBallParallel);
    EXPECT_LT(js[0].confidence, 0.85);
    EXPECT_NE(js[0].evidence.find("'toe'"), std::string::npos);
    ASSERT_TRUE(js[0].axis);
    // The pin's direction (z), through the ball's centre, not the pin's point.
    EXPECT_GE(std::abs((*js[0].axis)[2]), std::cos(2.0 * M_PI / 180.0));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(js[0].origin_xyz[i], testing::kAnkleCentre[i], 2.5e-3);
    EXPECT_EQ(js[1].child, "foot");
    EXPECT_EQ(js[2].child, "toe");
  }
}

// The rings' sort gives std::sort's order to the bit (the best shell sums
// areas in it) for lists long enough to be bucketed: distances spread over
// the reach, many equal distances with differing areas, most rings in one
// narrow cluster with a few far out, every distance equal, and a list with a
// distance that is not a number's (sorted as std::sort sorts it).
TEST(BallEnd, RingsSortInStdSortsOrder) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto spread = [&](std::size_t n) {
    std::vector<std::pair<double, double>> r(n);
    for (auto& [d, a] : r) d = kBallEndReach * unit(random), a = unit(random);
    return r;
  };
  std::vector<std::vector<std::pair<double, double>>> cases;
  cases.push_back(spread(300));
  cases.push_back(spread(50000));
  auto repeated = spread(20000);
  for (auto& [d, a] : repeated) d = std::round(d * 1e3) * 1e-3, a = std::round(a * 4.0);
  cases.push_back(repeated);
  auto clustered = spread(20000);
  for (std::size_t i = 0; i < clustered.size(); ++i)
    clustered[i].first = i % 500 == 0 ? 10.0 * clustered[i].first : 0.02 + 1e-9 * clustered[i].first;
  cases.push_back(clustered);
  cases.emplace_back(5000, std::pair{0.03, 1.0});
  auto inf = spread(5000);
  inf[17].first = std::numeric_limits<double>::infinity();
  cases.push_back(inf);
  for (const auto& rings : cases) {
    auto expected = rings, got = rings;
    std::sort(expected.begin(), expected.end());
    sort_rings_by_distance(got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(got[0])), 0) << rings.size() << " rings";
  }
}

}  // namespace
}  // namespace kinemora::joints
