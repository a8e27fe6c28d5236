// Two pairs the interface bands cannot read: a treaded tyre beside its body
// with a gap, and a link end sunk wholly inside the link before it; and a
// ball, whose own roundness shows no line it turns about.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "joints/wheel_fixtures.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/nested_axis.hpp"
#include "kinemora/joints/treaded_disc.hpp"
#include "kinemora/joints/wheels.hpp"

namespace kinemora::joints {
namespace {

using namespace testing;  // NOLINT: generated parts

// A tyre of outer radius `r` about z with `lugs` flat-topped lugs `depth`
// of the radius deep, each `land` of the pitch wide (the grooves between
// them the rest).
TriMesh treaded_tyre(double r, double width, int lugs = 24, double land = 0.75, double depth = 0.08) {
  const int per_lug = 12;
  return shapes::star_prism(
      [&](double a) {
        const double pitch = 2.0 * std::numbers::pi / lugs;
        const double phase = std::fmod(a, pitch) / pitch;
        return phase < land ? r : (1.0 - depth) * r;
      },
      lugs * per_lug, width);
}

TriMesh polygon_plate(int sides, double r, double width) {
  return shapes::star_prism([&](double) { return r; }, sides, width);
}

TEST(TreadedDisc, ReadsATyresAxleFromItsOutlineAndRejectsOtherShapes) {
  struct Case {
    std::string what;
    TriMesh mesh;
    bool disc;
  };
  const Vec3 at(0.2, -0.1, 0.12);
  const std::vector<Case> cases = {
      {"treaded tyre, as wide as its radius", oriented(treaded_tyre(0.12, 0.12), Vec3::UnitY(), at), true},
      {"treaded tyre on a tilted axle", oriented(treaded_tyre(0.12, 0.05), Vec3(1.0, 2.0, 0.3), at), true},
      {"knobbly tyre, grooves as wide as its lugs", oriented(treaded_tyre(0.1, 0.07, 16, 0.5, 0.06), Vec3::UnitY(), at),
       true},
      {"plain disc", oriented(shapes::cylinder(0.1, 0.04, 96), Vec3::UnitX(), at), true},
      {"square plate", oriented(polygon_plate(4, 0.1, 0.02), Vec3::UnitY(), at), false},
      {"hexagonal plate", oriented(polygon_plate(6, 0.1, 0.02), Vec3::UnitY(), at), false},
      {"octagonal plate", oriented(polygon_plate(8, 0.1, 0.02), Vec3::UnitY(), at), false},
      {"lugs deeper than a tread", oriented(treaded_tyre(0.1, 0.05, 16, 0.5, 0.3), Vec3::UnitY(), at), false},
      {"drum twice as wide as its radius", oriented(treaded_tyre(0.1, 0.2), Vec3::UnitY(), at), false},
      {"ball", shapes::uv_sphere(0.1, 24, 48), false},
      {"long bar", shapes::box(Vec3(0.4, 0.05, 0.05), at), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto disc = treaded_disc(c.mesh);
    ASSERT_EQ(disc.has_value(), c.disc);
    if (!disc) continue;
    const Vec3 mean = c.mesh.vertices.colwise().mean().transpose();
    EXPECT_LT(line_distance(mean, disc->center, disc->axis), 1e-3);
  }
  const auto tilted = treaded_disc(cases[1].mesh);
  ASSERT_TRUE(tilted);
  EXPECT_GT(std::abs(tilted->axis.dot(Vec3(1.0, 2.0, 0.3).normalized())), std::cos(1.0 * std::numbers::pi / 180.0));
}

// A body 0.5 x 0.3 x 0.12 m and a treaded tyre beside it on an axle along y,
// `gap` off its side.
struct GappedWheel {
  std::vector<AssemblyPart> parts;
  Vec3 centre;
};

GappedWheel gapped_wheel(double gap, const std::string& name = "rubber_wheel_fl") {
  const double radius = 0.1, width = 0.12;
  const Vec3 centre(0.15, 0.15 + gap + width / 2.0, radius);
  GappedWheel w;
  w.parts.push_back(block("chassis", Vec3(0.5, 0.3, 0.12), Vec3(0.0, 0.0, 0.13)));
  w.parts.push_back(part(name, oriented(treaded_tyre(radius, width), Vec3::UnitY(), centre)));
  w.centre = centre;
  return w;
}

TEST(ClassifyJoint, ATreadedWheelBesideItsBodyTurnsAboutItsAxleBelowTheAutoCut) {
  for (double gap : {0.0, 0.004, 0.009}) {
    SCOPED_TRACE(gap);
    const GappedWheel w = gapped_wheel(gap);
    const Vec3 contact(w.centre.x(), 0.15 + gap / 2.0, w.centre.z());
    const JointPrediction p = classify_joint("chassis", w.parts[1].mesh.name, geometry::mesh_of(w.parts[1].mesh),
                                             triple(contact), 0.8, geometry::mesh_of(w.parts[0].mesh));
    ASSERT_EQ(p.kind, JointKind::REVOLUTE) << p.source << ": " << p.evidence;
    EXPECT_EQ(p.source, kSourceTreadedRim);
    EXPECT_LT(p.confidence, 0.85);
    EXPECT_GT(std::abs(vec(*p.axis).normalized().y()), std::cos(1.0 * std::numbers::pi / 180.0));
    EXPECT_LT(line_distance(w.centre, vec(p.origin_xyz), vec(*p.axis).normalized()), 1e-3);
  }
}

TEST(DetectWheels, AWideTreadedTyreIsAWheelAPlainDrumIsNot) {
  // A tyre 1.3 times as wide as its radius: wider than a plain disc may be.
  const double radius = 0.1;
  const Vec3 centre(0.15, 0.3, radius);
  const AssemblyPart chassis = block("chassis", Vec3(0.5, 0.3, 0.12), Vec3(0.0, 0.0, 0.13));
  for (const bool treaded : {true, false}) {
    SCOPED_TRACE(treaded);
    const TriMesh tyre = treaded ? treaded_tyre(radius, 1.3 * radius) : shapes::cylinder(radius, 1.3 * radius, 96);
    const std::vector<AssemblyPart> parts = {chassis, part("rubber_wheel_fl", oriented(tyre, Vec3::UnitY(), centre))};
    JointPrediction j;
    j.parent = "chassis";
    j.child = "rubber_wheel_fl";
    j.kind = JointKind::REVOLUTE;
    j.axis = Triple{0.0, 1.0, 0.0};
    j.origin_xyz = triple(centre);
    j.limits = std::make_pair(-3.14, 3.14);
    j.confidence = kTreadedRimConfidence;
    j.source = treaded ? std::string(kSourceTreadedRim) : std::string("geometric:whole-symmetry");
    std::vector<JointPrediction> joints = {j};
    detect_wheels(parts, joints);
    EXPECT_EQ(joints[0].kind, treaded ? JointKind::CONTINUOUS : JointKind::REVOLUTE);
    if (treaded) {
      EXPECT_EQ(joints[0].source, kSourceWheel);
      EXPECT_LT(joints[0].confidence, 0.85);
    }
  }
}

// A casing 0.3 m long along x and a link whose round boss (radius 0.04 m,
// 0.07 m wide, on an axle along y) is sunk wholly inside the casing's end,
// well clear of its walls: a shaft on the same axle leaves through the
// casing's side to the link's arm outside, which runs down along -z.
// `round_boss` false gives the link a square block in place of the boss.
struct Nested {
  TriMesh casing, link;
  Vec3 centre;
};

Nested sunk_link(bool round_boss = true) {
  const Vec3 centre(0.08, 0.0, 0.0);
  Nested n;
  n.casing = shapes::box(Vec3(0.3, 0.14, 0.17), Vec3::Zero());
  const TriMesh boss = round_boss ? oriented(shapes::cylinder(0.04, 0.07, 96), Vec3::UnitY(), centre)
                                  : shapes::box(Vec3(0.08, 0.07, 0.08), centre);
  const TriMesh shaft = oriented(shapes::cylinder(0.012, 0.06, 48), Vec3::UnitY(), centre + Vec3(0.0, 0.065, 0.0));
  const TriMesh arm = shapes::box(Vec3(0.03, 0.02, 0.25), centre + Vec3(0.0, 0.1, -0.1));
  n.link = shapes::concatenate({boss, shaft, arm});
  n.centre = centre;
  return n;
}

TEST(NestedAxis, ASunkRoundBossGivesItsAxleASunkBlockOrARodAlongItsLengthNone) {
  const Nested round = sunk_link();
  const auto axis = nested_axis(round.link, round.casing);
  ASSERT_TRUE(axis);
  EXPECT_GT(std::abs(axis->axis.y()), std::cos(2.0 * std::numbers::pi / 180.0));
  EXPECT_LT(line_distance(round.centre, axis->center, axis->axis), 2e-3);
  EXPECT_LT(axis->excess, axis->wrong);

  const Nested square = sunk_link(false);
  EXPECT_FALSE(nested_axis(square.link, square.casing));

  // A rod sunk along its own length into a block: round about its length,
  // which is no hinge across the limb.
  const TriMesh block_mesh = shapes::box(Vec3(0.1, 0.1, 0.1), Vec3::Zero());
  const TriMesh rod = oriented(shapes::cylinder(0.01, 0.2, 64), Vec3::UnitZ(), Vec3(0.0, 0.0, 0.06));
  EXPECT_FALSE(nested_axis(rod, block_mesh));

  // Apart, nothing is nested.
  const TriMesh away = shapes::translated(round.link, Vec3(1.0, 0.0, 0.0));
  EXPECT_FALSE(nested_axis(away, round.casing));
}

// A boss sunk deep in a housing hardly larger than it is the nested end
// however small a share of its part's surface it is: the link here carries
// a broad plate, so the boss is under one percent of its surface. The same
// link's boss in the end of the long casing is a small share of the casing
// too: a slight overlap, not an end sunk in it.
TEST(NestedAxis, ABossSunkDeepInASmallHousingCountsHoweverLargeItsPart) {
  const Nested n = sunk_link();
  const TriMesh plate = shapes::box(Vec3(1.6, 1.6, 0.005), n.centre + Vec3(0.0, 0.1, -0.23));
  const TriMesh link = shapes::concatenate({n.link, plate});
  const TriMesh housing = shapes::box(Vec3(0.1, 0.09, 0.1), n.centre);
  const auto axis = nested_axis(link, housing);
  ASSERT_TRUE(axis);
  EXPECT_LT(axis->inside_share, 0.01);
  EXPECT_GT(std::abs(axis->axis.y()), std::cos(2.0 * std::numbers::pi / 180.0));
  EXPECT_LT(line_distance(n.centre, axis->center, axis->axis), 2e-3);
  EXPECT_FALSE(nested_axis(link, n.casing));
}

// A broad plate standing slantwise beside the sunk boss: its faces' own
// boxes take in the boss's whole region, the faces themselves pass clear of
// it. Counted by their boxes they would draw nearly every sample of the end
// onto the plate, leaving too few on the boss to read. (The whole-child
// target the turned end is scored against is mostly plate too, so the
// axle is read a few degrees off.)
TEST(NestedAxis, ABroadFaceSlantwiseBesideTheEndDrawsNoneOfItsSamples) {
  const Nested n = sunk_link();
  Eigen::Isometry3d tilt = Eigen::Isometry3d::Identity();
  tilt.linear() = Eigen::AngleAxisd(std::numbers::pi / 4.0, Vec3::UnitY()).toRotationMatrix();
  const Vec3 across = Vec3(1.0, 0.0, 1.0).normalized();
  tilt.translation() = n.centre + 0.2 * across;
  const TriMesh plate = geometry::transform_mesh(shapes::box(Vec3(1.0, 1.0, 0.005), Vec3::Zero()), tilt);
  const TriMesh link = shapes::concatenate({n.link, plate});
  const TriMesh housing = shapes::box(Vec3(0.1, 0.09, 0.1), n.centre);
  const auto axis = nested_axis(link, housing);
  ASSERT_TRUE(axis);
  EXPECT_GT(std::abs(axis->axis.y()), std::cos(5.0 * std::numbers::pi / 180.0));
  EXPECT_LT(line_distance(n.centre, axis->center, axis->axis), 2e-3);
}

// A child whose arrays change in place between two pairs is another part:
// what was drawn on it before is not read for it after (a link held apart,
// then sunk in its casing, is found sunk).
TEST(NestedAxis, AChildChangedInPlaceIsReadAsItNowIs) {
  const Nested n = sunk_link();
  TriMesh child = shapes::translated(n.link, Vec3(1.0, 0.0, 0.0));
  EXPECT_FALSE(nested_axis(child, n.casing));
  child.vertices = n.link.vertices;  // the same rows, written over
  const auto sunk = nested_axis(child, n.casing);
  ASSERT_TRUE(sunk);
  EXPECT_GT(std::abs(sunk->axis.y()), std::cos(2.0 * std::numbers::pi / 180.0));
}

TEST(NestedAxis, APairAskedAgainIsAnsweredFromMemoryUntilForgotten) {
  const Nested n = sunk_link();
  clear_nested_axis_memo();
  const std::size_t before = nested_axis_measures();
  const auto first = nested_axis(n.link, n.casing);
  const auto again = nested_axis(n.link, n.casing);
  EXPECT_EQ(nested_axis_measures(), before + 1);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->axis, again->axis);
  EXPECT_EQ(first->center, again->center);
  EXPECT_EQ(first->excess, again->excess);
  EXPECT_EQ(first->wrong, again->wrong);
  // Moved, the link is another pair; forgotten, the same pair is measured again.
  EXPECT_TRUE(nested_axis(shapes::translated(n.link, Vec3(0.0, 0.0, 0.002)), n.casing));
  EXPECT_EQ(nested_axis_measures(), before + 2);
  clear_nested_axis_memo();
  const auto remeasured = nested_axis(n.link, n.casing);
  EXPECT_EQ(nested_axis_measures(), before + 3);
  ASSERT_TRUE(remeasured);
  EXPECT_EQ(remeasured->axis, first->axis);
}

// What the inside test made of a parent for one pair serves the parent's
// other pairs: each answer is the one a first read of that parent gives. A
// parent whose arrays change in place is another parent, read as it now is.
TEST(NestedAxis, AParentReadForOnePairAnswersItsOtherPairsAsAFirstRead) {
  const Nested n = sunk_link();
  const TriMesh nudged = shapes::translated(n.link, Vec3(0.0, 0.0, 0.002));
  const auto expect_same = [](const std::optional<NestedAxis>& a, const std::optional<NestedAxis>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    EXPECT_EQ(a->axis, b->axis);
    EXPECT_EQ(a->center, b->center);
    EXPECT_EQ(a->excess, b->excess);
    EXPECT_EQ(a->wrong, b->wrong);
    EXPECT_EQ(a->inside_share, b->inside_share);
  };
  clear_nested_axis_memo();
  const auto first_read = nested_axis(nudged, n.casing);
  ASSERT_TRUE(first_read);
  clear_nested_axis_memo();
  ASSERT_TRUE(nested_axis(n.link, n.casing));
  expect_same(nested_axis(nudged, n.casing), first_read);

  clear_nested_axis_memo();
  // With its corner beside the boss pushed in to its middle, the casing
  // (its box as before) no longer holds the boss's top.
  TriMesh casing = n.casing;
  casing.vertices.row(7).setZero();
  nested_axis(n.link, casing);
  casing.vertices = n.casing.vertices;  // the same rows, written over
  const auto sunk = nested_axis(n.link, casing);
  clear_nested_axis_memo();
  expect_same(sunk, nested_axis(n.link, n.casing));
  EXPECT_TRUE(sunk);
}

TEST(ClassifyJoint, ALinkEndSunkInItsCasingHingesWhereTheBandsSeeNothing) {
  const Nested n = sunk_link();
  const Vec3 contact(n.centre.x(), 0.07, 0.0);  // where the shaft leaves the casing
  const JointPrediction p =
      classify_joint("thigh_casing", "shank", n.link, triple(contact), 0.4, geometry::MeshRef(n.casing));
  ASSERT_EQ(p.kind, JointKind::REVOLUTE) << p.source << ": " << p.evidence;
  EXPECT_EQ(p.source, kSourceNestedSymmetry);
  EXPECT_LT(p.confidence, 0.85);
  EXPECT_GT(std::abs(vec(*p.axis).normalized().y()), std::cos(2.0 * std::numbers::pi / 180.0));
  EXPECT_LT(line_distance(n.centre, vec(p.origin_xyz), vec(*p.axis).normalized()), 2e-3);

  const Nested square = sunk_link(false);
  const JointPrediction q =
      classify_joint("thigh_casing", "shank", square.link, triple(contact), 0.4, geometry::MeshRef(square.casing));
  EXPECT_EQ(q.kind, JointKind::FIXED) << q.source;
}

// A ball of a wrist's size and facets, whole or cut finer, is a ball; a
// dome, a ball on a stem, a box and a drum are not.
TEST(WholeBall, AWholeSphereIsABallADomeOrABallOnAStemIsNot) {
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Vec3(0.3, 1.0, 0.5).normalized()).toRotationMatrix();
  const auto turned = [&](TriMesh m) {
    m.vertices = m.vertices * turn.transpose();
    return m;
  };
  const TriMesh ball = shapes::uv_sphere(0.021, 12, 24);
  TriMesh dome;
  {
    std::vector<Vec3> points;
    for (Eigen::Index i = 0; i < ball.vertices.rows(); ++i) points.emplace_back(ball.vertices.row(i).transpose());
    std::vector<std::array<std::int64_t, 3>> tris;
    for (Eigen::Index f = 0; f < ball.faces.rows(); ++f)
      if (ball.vertices(ball.faces(f, 0), 2) >= -1e-9 && ball.vertices(ball.faces(f, 1), 2) >= -1e-9 &&
          ball.vertices(ball.faces(f, 2), 2) >= -1e-9)
        tris.push_back({ball.faces(f, 0), ball.faces(f, 1), ball.faces(f, 2)});
    dome = shapes::from_lists(points, tris);
  }
  const TriMesh on_stem = shapes::concatenate(
      {ball, oriented(shapes::cylinder(0.006, 0.05, 24), Vec3::UnitX(), Vec3(0.04, 0.0, 0.0))});
  struct Case {
    const char* what;
    TriMesh mesh;
    bool ball;
  };
  const std::vector<Case> cases = {
      {"ball", ball, true},
      {"ball cut finer", shapes::cut_in_four(ball), true},
      {"ball moved and turned", turned(shapes::translated(ball, Vec3(0.4, 0.2, 1.1))), true},
      {"dome", dome, false},
      {"ball on a stem", on_stem, false},
      {"box", shapes::box(Vec3(0.04, 0.04, 0.04)), false},
      {"drum", shapes::cylinder(0.021, 0.042, 24), false},
      // A squat drum's corners lie on one sphere, and turned its corners
      // reach every way along the world's axes.
      {"squat drum turned", turned(shapes::cylinder(0.01, 0.015, 16)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(whole_ball(c.mesh), c.ball);
  }
}

// A ball held in a round collar: the contact is round about the collar's
// line, but a ball lands on itself about every line, so nothing shows which
// way it turns and the joint is left for the parts round it to show.
TEST(ClassifyJoint, ABallInARoundCollarIsLeftFixedForWantOfEvidence) {
  const TriMesh ball = shapes::uv_sphere(0.021, 12, 24);
  const TriMesh collar = shapes::concatenate(
      {shapes::open_tube(0.0212, 0.016, 48), shapes::box(Vec3(0.01, 0.06, 0.01), Vec3(0.0, 0.0, -0.035))});
  const JointPrediction p =
      classify_joint("collar", "ball", ball, triple(Vec3(0.021, 0.0, 0.0)), 0.4, geometry::MeshRef(collar));
  EXPECT_EQ(p.kind, JointKind::FIXED) << p.source;
  EXPECT_EQ(p.source, kSourceFixedDefault);
  EXPECT_NE(p.evidence.find("ball"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::joints
