// A part held between the two cheeks of a fork turns about the line of the
// round covers the cheeks carry, or of their round inner faces turned to
// each other; covers off one line, on one cheek only or of screw-head size,
// and inner faces of two sizes, show no pivot, and joints held rigid by
// other evidence are left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/fork_rims.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box_between(lo, hi); }

// A round cover of radius r, 3 mm thick along x, its inner face at x0 (on
// the side `side` points to), centred at (y, z) = (0, zc).
TriMesh cover(double x0, int side, double r, double zc = 0.04) {
  const TriMesh c = shapes::cylinder(r, 0.003, 64);
  Vertices v(c.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) << c.vertices(i, 2), c.vertices(i, 0), c.vertices(i, 1);
  return shapes::translated(geometry::make_mesh(v, c.faces), Vec3(x0 + side * 0.0015, 0.0, zc));
}

// A round seat of radius r sunk 40 mm deep into a cheek, its face at x0
// turned along x to `side`, its back too far from the held block to read
// as a cover beside it.
TriMesh seat(double x0, int side, double r, double zc = 0.04) {
  const TriMesh c = shapes::cylinder(r, 0.04, 64);
  Vertices v(c.vertices.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) << c.vertices(i, 2), c.vertices(i, 0), c.vertices(i, 1);
  return shapes::translated(geometry::make_mesh(v, c.faces), Vec3(x0 - side * 0.02, 0.0, zc));
}

// A U-shaped fork (metres): a base plate and two cheeks 9 mm thick standing
// 1 mm clear of the held block (x within +-0.03), with covers added.
TriMesh fork(std::vector<TriMesh> covers) {
  covers.push_back(box({-0.04, -0.025, -0.02}, {0.04, 0.025, -0.01}));
  covers.push_back(box({-0.04, -0.025, -0.01}, {-0.031, 0.025, 0.07}));
  covers.push_back(box({0.031, -0.025, -0.01}, {0.04, 0.025, 0.07}));
  return shapes::concatenate(covers);
}

TEST(ForkRims, BlockBetweenCheeksWithRoundCoversOnOneLineTurnsAboutThem) {
  struct Case {
    std::string what;
    TriMesh fork;
    bool turns = false;
    std::string source = "geometric:fixed-default";
    Vec3 held_at = Vec3::Zero();  // the held block drawn moved so far
  };
  const std::vector<Case> cases = {
      {"a cover on each cheek, on one line", fork({cover(0.04, +1, 0.02), cover(-0.04, -1, 0.02)}), true},
      {"covers off one line", fork({cover(0.04, +1, 0.02), cover(-0.04, -1, 0.02, 0.05)})},
      {"a cover on one cheek only", fork({cover(0.04, +1, 0.02)})},
      {"screw heads, not covers", fork({cover(0.04, +1, 0.003), cover(-0.04, -1, 0.003)})},
      {"held rigid by a fastener", fork({cover(0.04, +1, 0.02), cover(-0.04, -1, 0.02)}), false, "fastener:clamped"},
      // Round faces on the cheeks' inner sides, which the block reaches 2 mm
      // into: their planes lie inside its box, facing each other across it.
      {"inner faces round, the block reaching into them", fork({cover(-0.031, +1, 0.02), cover(0.031, -1, 0.02)}),
       true},
      {"inner faces round, the block drawn moved 8 mm along the pin",
       fork({cover(-0.031, +1, 0.02), cover(0.031, -1, 0.02)}), true, "geometric:fixed-default", Vec3(0.008, 0, 0)},
      {"inner faces off one line", fork({cover(-0.031, +1, 0.02), cover(0.031, -1, 0.02, 0.05)})},
      {"one inner face round", fork({cover(-0.031, +1, 0.02)})},
      // Round seats the block reaches into, with no round face outside it:
      // of one size they are the two seats of one pin; of two sizes, a
      // socket's walls about a part seated between them.
      {"seats of one size", fork({seat(-0.028, +1, 0.02), seat(0.028, -1, 0.02)}), true},
      {"seats of two sizes", fork({seat(-0.028, +1, 0.014), seat(0.028, -1, 0.02)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("yoke", c.fork), -1},
        {shapes::as_part("head", box(Vec3(-0.03, -0.025, 0.0) + c.held_at, Vec3(0.03, 0.025, 0.08) + c.held_at)), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("yoke", "head", JointKind::FIXED).source(c.source).confidence(0.5)};
    const auto turned = turn_in_round_forks(parts, joints);
    if (!c.turns) {
      EXPECT_TRUE(turned.empty());
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      EXPECT_EQ(joints[0].source, c.source);
      continue;
    }
    ASSERT_EQ(turned, std::vector<std::size_t>{0});
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, "geometric:fork-rims");
    EXPECT_LT(j.confidence, 0.85);
    EXPECT_NE(j.evidence.find("fork"), std::string::npos) << j.evidence;
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs((*j.axis)[0]), 1.0, 1e-9);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-4);
    EXPECT_NEAR(j.origin_xyz[2], 0.04, 1e-4);
  }
}

// The rims of one pin may stray off one line by a share of the fork's own
// lengths: the same fork drawn at half, twice or four times its size turns
// or stays rigid as it does drawn. Covers of one size 0.8 mm off one line
// across an 86 mm span turn; 6 mm off they do not; covers of two sizes are
// held to a twentieth of the smaller radius (0.65 mm here) at every size.
TEST(ForkRims, TheSameForkAtAnotherSizeReadsTheSame) {
  struct Case {
    std::string what;
    double r0, r1, off;
    bool turns;
  };
  const std::vector<Case> cases = {
      {"covers of one size, 0.8 mm off one line", 0.013, 0.013, 0.0008, true},
      {"covers of one size, 6 mm off one line", 0.013, 0.013, 0.006, false},
      {"covers of two sizes, 0.8 mm off one line", 0.013, 0.02, 0.0008, false},
  };
  for (const auto& c : cases)
    for (const double size : {0.5, 1.0, 2.0, 4.0}) {
      SCOPED_TRACE(c.what + " at size " + std::to_string(size));
      std::vector<AssemblyPart> parts = {
          {shapes::as_part("yoke", fork({cover(0.04, +1, c.r0), cover(-0.04, -1, c.r1, 0.04 + c.off)})), -1},
          {shapes::as_part("head", box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08})), -1}};
      for (AssemblyPart& part : parts) part.mesh.vertices *= size;
      std::vector<JointPrediction> joints = {
          kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
      const auto turned = turn_in_round_forks(parts, joints);
      if (!c.turns) {
        EXPECT_TRUE(turned.empty());
        EXPECT_EQ(joints[0].kind, JointKind::FIXED);
        continue;
      }
      ASSERT_EQ(turned, std::vector<std::size_t>{0});
      ASSERT_TRUE(joints[0].axis);
      EXPECT_NEAR(std::abs((*joints[0].axis)[0]), 1.0, 1e-9);
      EXPECT_NEAR(joints[0].origin_xyz[2], (0.04 + 0.5 * c.off) * size, 1e-4 * size);
    }
}

// Of two pairs of covers, the pair on one line within its radius's share
// counts before a larger pair held only to the span's share: the covers of
// the pin itself, not a flange 2 mm off its line.
TEST(ForkRims, CoversOnOneLineCountBeforeLargerCoversALittleOffIt) {
  const std::vector<AssemblyPart> parts = {
      {shapes::as_part("yoke", fork({cover(0.04, +1, 0.013, 0.025), cover(-0.04, -1, 0.013, 0.025),
                                     cover(0.04, +1, 0.02, 0.06), cover(-0.04, -1, 0.02, 0.062)})),
       -1},
      {shapes::as_part("head", box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08})), -1}};
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
  ASSERT_EQ(turn_in_round_forks(parts, joints), std::vector<std::size_t>{0});
  EXPECT_NEAR(joints[0].origin_xyz[2], 0.025, 1e-4);
}

// A fork with round covers on two lines (the pin's, and a larger flange's
// above it) turns about the line the held part's own round face lies on:
// the pin runs through it. With no round face on the held part the larger
// pair counts, as before.
TEST(ForkRims, OfTwoLinesThePinIsTheOneThroughTheHeldPartsRoundFace) {
  struct Case {
    std::string what;
    std::vector<TriMesh> held;
    double z;
  };
  const TriMesh block = box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08});
  const std::vector<Case> cases = {
      {"a boss on the lower line", {block, cover(0.03, +1, 0.015, 0.025)}, 0.025},
      {"a boss on the upper line", {block, cover(0.03, +1, 0.015, 0.06)}, 0.06},
      {"a boss on neither line", {block, cover(0.03, +1, 0.015, 0.045)}, 0.06},
      {"no boss", {block}, 0.06},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("yoke", fork({cover(0.04, +1, 0.013, 0.025), cover(-0.04, -1, 0.013, 0.025),
                                       cover(0.04, +1, 0.02, 0.06), cover(-0.04, -1, 0.02, 0.06)})),
         -1},
        {shapes::as_part("head", shapes::concatenate(c.held)), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
    ASSERT_EQ(turn_in_round_forks(parts, joints), std::vector<std::size_t>{0});
    EXPECT_NEAR(joints[0].origin_xyz[2], c.z, 1e-4);
  }
}

// The cheeks' round inner faces standing 1 mm clear of a narrower block
// (seated on the fork's base, so drawn touching) lie beside it as covers
// do, but they are turned to each other: their outline may be the cheeks'
// own, centred off the pin. The covers turned out on the pin's line count
// before them, though smaller.
TEST(ForkRims, CoversTurnedOutCountBeforeInnerFacesStandingClear) {
  const std::vector<AssemblyPart> parts = {
      {shapes::as_part("yoke", fork({seat(-0.028, +1, 0.022, 0.035), seat(0.028, -1, 0.022, 0.035),
                                     cover(0.04, +1, 0.015, 0.05), cover(-0.04, -1, 0.015, 0.05)})),
       -1},
      {shapes::as_part("head", box({-0.027, -0.025, -0.01}, {0.027, 0.025, 0.08})), -1}};
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
  ASSERT_EQ(turn_in_round_forks(parts, joints), std::vector<std::size_t>{0});
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs((*joints[0].axis)[0]), 1.0, 1e-9);
  EXPECT_NEAR(joints[0].origin_xyz[2], 0.05, 1e-4);
  EXPECT_NE(joints[0].evidence.find("covers"), std::string::npos) << joints[0].evidence;
}

// A fork read for several pairs (a foot bolted under it, the block between
// its cheeks, the fork itself carried by an arm) reads each pair the same
// whichever pair asks for its rims first.
TEST(ForkRims, AForkInSeveralPairsReadsEachTheSameInAnyOrder) {
  const std::vector<AssemblyPart> parts = {
      {shapes::as_part("yoke", fork({cover(0.04, +1, 0.02), cover(-0.04, -1, 0.02)})), -1},
      {shapes::as_part("head", box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08})), -1},
      {shapes::as_part("foot", box({-0.02, -0.02, -0.05}, {0.02, 0.02, -0.02})), -1},
      {shapes::as_part("arm", box({-0.04, 0.025, -0.02}, {0.04, 0.06, 0.0})), -1}};
  const auto fixed = [](const char* parent, const char* child) {
    return JointPrediction(
        kinemora::testing::joint(parent, child, JointKind::FIXED).source("geometric:fixed-default").confidence(0.5));
  };
  const std::vector<JointPrediction> listed = {fixed("yoke", "foot"), fixed("arm", "yoke"), fixed("yoke", "head")};
  std::vector<JointPrediction> first = listed;
  ASSERT_EQ(turn_in_round_forks(parts, first), std::vector<std::size_t>{2});
  ASSERT_TRUE(first[2].axis);
  EXPECT_NEAR(std::abs((*first[2].axis)[0]), 1.0, 1e-9);
  EXPECT_NEAR(first[2].origin_xyz[2], 0.04, 1e-4);
  for (std::size_t shift = 1; shift < listed.size(); ++shift) {
    std::vector<JointPrediction> joints;
    for (std::size_t k = 0; k < listed.size(); ++k) joints.push_back(listed[(k + shift) % listed.size()]);
    turn_in_round_forks(parts, joints);
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const JointPrediction& j = joints[(k + listed.size() - shift) % listed.size()];
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.kind, first[k].kind);
      EXPECT_EQ(j.axis, first[k].axis);
      EXPECT_EQ(j.origin_xyz, first[k].origin_xyz);
      EXPECT_EQ(j.evidence, first[k].evidence);
    }
  }
}

// The cheeks' inner faces turned to the held block are round too, larger
// than the covers and off their line (a cheek's outline, not a bearing's),
// and stand clear of the block by more than the pair's clearance, as they
// may by a hair where a clearance is closed: they are the cheeks' inner
// faces all the same, and the covers facing away from the block, though
// smaller, give the pin.
TEST(ForkRims, InnerFacesStandingClearOfTheBlockAreNoCovers) {
  // A disc along x from x0 to x1, of radius r, centred at (y, z) = (0, zc).
  const auto disc = [](double x0, double x1, double r, double zc) {
    const TriMesh c = shapes::cylinder(r, x1 - x0, 64);
    Vertices v(c.vertices.rows(), 3);
    for (Eigen::Index i = 0; i < v.rows(); ++i) v.row(i) << c.vertices(i, 2), c.vertices(i, 0), c.vertices(i, 1);
    return shapes::translated(geometry::make_mesh(v, c.faces), Vec3(0.5 * (x0 + x1), 0.0, zc));
  };
  // Cheeks 4 mm thick, 2 mm clear of a block 20 mm across x that stands
  // 0.5 mm over the base, each with a cover of radius 20 mm about the pin
  // (z 40 mm) outside and an inner face round to 30 mm about z 50 mm.
  const TriMesh yoke = shapes::concatenate({
      box({-0.016, -0.025, -0.02}, {0.016, 0.025, -0.01}),
      box({-0.016, -0.025, -0.01}, {-0.012, 0.025, 0.07}),
      box({0.012, -0.025, -0.01}, {0.016, 0.025, 0.07}),
      disc(0.016, 0.019, 0.02, 0.04),
      disc(-0.019, -0.016, 0.02, 0.04),
      disc(0.012, 0.03, 0.03, 0.05),
      disc(-0.03, -0.012, 0.03, 0.05),
  });
  const std::vector<AssemblyPart> parts = {
      {shapes::as_part("yoke", yoke), -1},
      {shapes::as_part("head", box({-0.01, -0.025, -0.0095}, {0.01, 0.025, 0.08})), -1}};
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
  ASSERT_EQ(turn_in_round_forks(parts, joints), std::vector<std::size_t>{0});
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs((*joints[0].axis)[0]), 1.0, 1e-9);
  EXPECT_NEAR(joints[0].origin_xyz[2], 0.04, 1e-4);
  EXPECT_NE(joints[0].evidence.find("covers"), std::string::npos) << joints[0].evidence;
}

// Exported 5 mm apart (each surface drawn back 2.5 mm): the held block
// reads 2.5 mm shorter at each end and the covers' line, drawn just inside its box,
// passes over it. Read with the clearance closed it crosses the block again.
TEST(ForkRims, ForkExportedApartTurnsAboutItsCoversAsDrawnTouching) {
  std::vector<AssemblyPart> parts = {
      {shapes::as_part("yoke", fork({cover(0.04, +1, 0.02, 0.078), cover(-0.04, -1, 0.02, 0.078)})), -1},
      {shapes::as_part("head", box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08})), -1}};
  for (AssemblyPart& part : parts)
    part.mesh.vertices = grown_by(geometry::MeshRef(part.mesh.vertices, part.mesh.faces), -0.0025).vertices;
  std::vector<JointPrediction> joints = {
      kinemora::testing::joint("yoke", "head", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
  ASSERT_EQ(turn_in_round_forks(parts, joints), std::vector<std::size_t>{0});
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs((*joints[0].axis)[0]), 1.0, 1e-9);
  EXPECT_NEAR(joints[0].origin_xyz[1], 0.0, 2e-4);
  EXPECT_NEAR(joints[0].origin_xyz[2], 0.078, 2e-4);
}

// Exported 2.5 mm apart (each surface drawn back 1.25 mm), the cheeks' round
// inner faces, which the block reaches 2 mm into as drawn touching, stand
// 0.5 mm clear of its box. Read with the clearance as slack they are still
// across the block, as drawn touching; the covers outside the cheeks stay
// beside it either way.
TEST(ForkRims, InnerFacesOfAForkExportedApartAreNoCoversBesideIt) {
  TriMesh yoke = fork({cover(-0.031, +1, 0.02), cover(0.031, -1, 0.02), cover(0.04, +1, 0.015, 0.05),
                       cover(-0.04, -1, 0.015, 0.05)});
  TriMesh head = box({-0.03, -0.025, 0.0}, {0.03, 0.025, 0.08});
  yoke.vertices = grown_by(geometry::MeshRef(yoke.vertices, yoke.faces), -0.00125).vertices;
  head.vertices = grown_by(geometry::MeshRef(head.vertices, head.faces), -0.00125).vertices;
  struct Case {
    std::string what;
    double slack;
    bool inner_beside;
  };
  const std::vector<Case> cases = {{"read as drawn, no slack", 0.0, true},
                                   {"read with the clearance as slack", 0.0025, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int inner = 0, covers = 0;
    for (const RoundRim& r : round_rims_about(geometry::MeshRef(yoke), geometry::MeshRef(head), c.slack)) {
      if (std::abs(r.centre.x()) < 0.035 && r.normal.x() * r.centre.x() < 0.0) {  // turned to the block
        ++inner;
        EXPECT_EQ(r.beside, c.inner_beside) << r.centre.transpose();
      } else if (r.normal.x() * r.centre.x() > 0.0 && std::abs(r.radius - 0.015) < 2e-3) {  // turned out
        ++covers;
        EXPECT_TRUE(r.beside) << r.centre.transpose();
      }
    }
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(covers, 2);
  }
}

}  // namespace
}  // namespace kinemora::joints
