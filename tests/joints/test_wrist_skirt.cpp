// A round skirt standing on a flat seat turns, and so does a wrist's middle
// piece held in a yoke's round cheeks between two axes (square at the
// middle's zero); a fourth
// turning axis through the point where three axes of a wrist meet is the
// flange bolted there.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/cross_axis.hpp"
#include "kinemora/joints/seat_skirt.hpp"
#include "kinemora/joints/wrist_point.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind, const Vec3& axis,
                      const Vec3& at, const std::string& source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  if (kind != JointKind::FIXED) {
    j.axis = Triple{axis.x(), axis.y(), axis.z()};
    j.limits = std::make_pair(-3.14159, 3.14159);
  }
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.confidence = kind == JointKind::FIXED ? 0.5 : 0.7;
  j.source = source;
  return j;
}

using shapes::seat_face;
using shapes::skirt;

TEST(SkirtSeat, ARoundSkirtOnAFlatPlateTurnsAboutItsOwnLineAndABlockStaysFixed) {
  // The plate's face is the plane x = 0; what stands on it sits 0.5 mm off.
  const TriMesh plate = seat_face(0.15, 30);
  struct Case {
    const char* what;
    TriMesh parent, child;
    bool turns;
  };
  const std::vector<Case> cases = {
      {"skirt", plate, skirt(0.0005, 0.1, 0.07, 0.065, 0.03, -0.02), true},
      {"block", plate, shapes::box(Vec3(0.1, 0.12, 0.08), Vec3(0.0505, 0.03, -0.02)), false},
      // A small skirt lifted off the seat along its line, as an exploded
      // view draws it, by more than a clearance of its size: only seated
      // back across the seam it shows.
      {"skirt lifted off", plate, skirt(0.025, 0.055, 0.02, 0.017, 0.03, -0.02), true},
      {"block lifted off", plate, shapes::box(Vec3(0.03, 0.04, 0.04), Vec3(0.04, 0.03, -0.02)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {part("plate", c.parent), part("top", c.child)};
    std::vector<JointPrediction> joints = {
        joint("plate", "top", JointKind::FIXED, Vec3::Zero(), Vec3(0.0, 0.03, -0.02), "geometric:fixed-default")};
    EXPECT_EQ(turn_skirts_on_seats(parts, joints), c.turns ? 1u : 0u);
    if (!c.turns) {
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      continue;
    }
    const auto& j = joints[0];
    ASSERT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, kSourceSkirtSeat);
    EXPECT_LT(j.confidence, 0.85);
    EXPECT_FALSE(j.evidence.empty());
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs((*j.axis)[0]), std::cos(2.0 * 3.14159265 / 180.0));
    EXPECT_NEAR(j.origin_xyz[1], 0.03, 1e-3);
    EXPECT_NEAR(j.origin_xyz[2], -0.02, 1e-3);
  }
}

TEST(SkirtSeat, OnlyJointsLeftFixedForWantOfEvidenceAreAsked) {
  const std::vector<AssemblyPart> parts = {part("plate", seat_face(0.15, 30)),
                                           part("top", skirt(0.0005, 0.1, 0.07, 0.065, 0.03, -0.02))};
  for (const char* source : {"geometric:fastener", "mate:fastened"}) {
    std::vector<JointPrediction> joints = {
        joint("plate", "top", JointKind::FIXED, Vec3::Zero(), Vec3(0.0, 0.03, -0.02), source)};
    EXPECT_EQ(turn_skirts_on_seats(parts, joints), 0u) << source;
    EXPECT_EQ(joints[0].source, source);
  }
}

// A skirt on a seat that already turns about the skirt's own line (a bar on
// the end of a turning spindle) adds no second hinge there; a hinge beside
// it, parallel but on another line, or across it, leaves the skirt to turn.
TEST(SkirtSeat, NoSecondHingeOnTheLineANeighbourAlreadyTurnsAbout) {
  const std::vector<AssemblyPart> parts = {part("plate", seat_face(0.15, 30)),
                                           part("top", skirt(0.0005, 0.1, 0.07, 0.065, 0.03, -0.02))};
  struct Case {
    const char* what;
    JointPrediction neighbour;
    bool turns;
  };
  const Vec3 on_line(-0.2, 0.03, -0.02);
  const std::vector<Case> cases = {
      {"the plate turns on the line", joint("base", "plate", JointKind::REVOLUTE, Vec3::UnitX(), on_line, "x"),
       false},
      {"the plate turns on it, axis reversed",
       joint("base", "plate", JointKind::CONTINUOUS, -Vec3::UnitX(), on_line, "x"), false},
      {"what hangs on the skirt turns on the line",
       joint("top", "tool", JointKind::REVOLUTE, Vec3::UnitX(), Vec3(0.3, 0.03, -0.02), "x"), false},
      {"parallel, 5 cm beside it",
       joint("base", "plate", JointKind::REVOLUTE, Vec3::UnitX(), Vec3(-0.2, 0.08, -0.02), "x"), true},
      {"across it", joint("base", "plate", JointKind::REVOLUTE, Vec3::UnitY(), on_line, "x"), true},
      {"on the line but not next to the pair",
       joint("base", "other", JointKind::REVOLUTE, Vec3::UnitX(), on_line, "x"), true},
      {"a slide along the line", joint("base", "plate", JointKind::PRISMATIC, Vec3::UnitX(), on_line, "x"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {
        c.neighbour,
        joint("plate", "top", JointKind::FIXED, Vec3::Zero(), Vec3(0.0, 0.03, -0.02), "geometric:fixed-default")};
    EXPECT_EQ(turn_skirts_on_seats(parts, joints), c.turns ? 1u : 0u);
    EXPECT_EQ(joints[1].kind, c.turns ? JointKind::REVOLUTE : JointKind::FIXED);
  }
}

// A boss about the line along x through (0, y, z), from x0 to x1, its wall
// cut in rings a few millimetres long.
TriMesh boss(double x0, double x1, double radius, double y, double z, int segments) {
  std::vector<std::pair<double, double>> profile;
  const int rings = 1 + static_cast<int>(std::ceil((x1 - x0) / 0.003));
  for (int i = 0; i <= rings; ++i) profile.emplace_back(x0 + (x1 - x0) * i / rings, radius);
  return shapes::translated(shapes::revolved(profile, segments), Vec3(0, y, z));
}

TEST(CrossAxis, AWristsMiddlePieceInARoundYokeTurnsAcrossTheSquareAxesBeforeAndAfterIt) {
  // The wrist's point is (0, y, z); the roll before the piece is about y and
  // the pitch after it about z, so the piece turns about x. The yoke's two
  // round cheeks (12 facets, coarse) wrap the piece's ends.
  const double y = 0.02, z = -0.01;
  const TriMesh yoke = shapes::concatenate({skirt(-0.032, -0.016, 0.018, 0.0105, y, z, 12),
                                            skirt(0.016, 0.032, 0.018, 0.0105, y, z, 12),
                                            shapes::box_between(Vec3(-0.032, y - 0.01, z - 0.045),
                                                                Vec3(0.032, y + 0.01, z - 0.035))});
  // Flat cheeks, finely meshed: their vertices next to the piece fill a disc.
  const TriMesh flat_yoke = shapes::concatenate({shapes::translated(seat_face(0.02, 20), Vec3(-0.0305, y, z)),
                                                 shapes::translated(seat_face(0.02, 20), Vec3(0.0305, y, z)),
                                                 shapes::box_between(Vec3(-0.032, y - 0.01, z - 0.045),
                                                                     Vec3(0.032, y + 0.01, z - 0.035))});
  const TriMesh piece = boss(-0.03, 0.03, 0.01, y, z, 12);
  const Vec3 w(0.0, y, z);
  struct Case {
    const char* what;
    TriMesh yoke;
    Vec3 after;  // the axis of the joint after the piece
    bool turns;
    bool cut = false;  // every part's triangles cut into four (the same surfaces)
    Vec3 before = Vec3::UnitY();  // the axis of the joint before the piece
    Vec3 off = Vec3::Zero();      // how far that joint's line was read off
    Vec3 opened = Vec3::Zero();   // the piece and what it carries drawn moved so far
  };
  const double deg = 3.14159265358979 / 180.0;
  const std::vector<Case> cases = {
      {"round yoke, square axes", yoke, Vec3::UnitZ(), true},
      {"round yoke, every part cut finer", yoke, Vec3::UnitZ(), true, true},
      {"flat cheeks", flat_yoke, Vec3::UnitZ(), false},
      {"axes before and after parallel", yoke, Vec3::UnitY(), false},
      // The piece turned 20 degrees on its own line: the axis after it turns
      // with it, away from square to the one before.
      {"middle turned", yoke, Vec3(0.0, -std::sin(20 * deg), std::cos(20 * deg)), true},
      // The roll before read 6 degrees and 1.5 mm off: the cheeks, not the
      // chain, give the line.
      {"roll read off", yoke, Vec3::UnitZ(), true, false, Vec3(std::sin(6 * deg), std::cos(6 * deg), 0.0),
       Vec3(0.0, 0.0, 0.0015)},
      // Drawn opened along the middle axis: the piece and the hand after it
      // stand 6 mm along x, so the two lines miss each other by as much;
      // read moved back, the cheeks wrap the piece as drawn assembled.
      {"opened along the middle axis", yoke, Vec3::UnitZ(), true, false, Vec3::UnitY(), Vec3::Zero(),
       Vec3(0.006, 0.0, 0.0)},
      {"opened along the middle axis, piece cut finer", yoke, Vec3::UnitZ(), true, true, Vec3::UnitY(),
       Vec3::Zero(), Vec3(-0.006, 0.0, 0.0)},
      // Lines further apart than the piece could have been moved along its
      // own line: no wrist of three axes through one point.
      {"lines far apart", yoke, Vec3::UnitZ(), false, false, Vec3::UnitY(), Vec3::Zero(), Vec3(0.03, 0.0, 0.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto drawn = [&](const TriMesh& m) { return c.cut ? shapes::cut_in_four(m) : m; };
    const std::vector<AssemblyPart> parts = {
        part("arm", drawn(shapes::box(Vec3(0.05, 0.05, 0.05), w + Vec3(0, 0.1, 0)))), part("yoke", drawn(c.yoke)),
        part("piece", drawn(shapes::translated(piece, c.opened))),
        part("hand", drawn(shapes::box(Vec3(0.05, 0.05, 0.05), w + Vec3(0, 0, 0.1) + c.opened)))};
    std::vector<JointPrediction> joints = {
        joint("arm", "yoke", JointKind::REVOLUTE, c.before, w + 0.06 * c.before + c.off, "geometric:knuckle-axis"),
        joint("yoke", "piece", JointKind::FIXED, Vec3::Zero(), w + c.opened, "geometric:fixed-default"),
        joint("piece", "hand", JointKind::REVOLUTE, c.after, w + Vec3(0.001, 0, 0.001) + c.opened,
              "geometric:knuckle-axis")};
    const auto before = joints;
    EXPECT_EQ(turn_wrist_middles(parts, joints), c.turns ? 1u : 0u);
    EXPECT_EQ(joints[0], before[0]);
    EXPECT_EQ(joints[2], before[2]);
    if (!c.turns) {
      EXPECT_EQ(joints[1], before[1]);
      continue;
    }
    const auto& j = joints[1];
    ASSERT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, kSourceCrossAxis);
    EXPECT_LT(j.confidence, 0.85);
    EXPECT_FALSE(j.evidence.empty());
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs((*j.axis)[0]), std::cos(1.0 * 3.14159265 / 180.0));
    EXPECT_NEAR(j.origin_xyz[1], y, 1e-3);
    EXPECT_NEAR(j.origin_xyz[2], z, 1e-3);
  }
}

// A chain base -> a -> b -> c -> d: three axes through the point w (along z,
// x, y), then the fourth joint, c -> d, about `fourth` through `at`.
struct WristCase {
  const char* what;
  Vec3 fourth;
  Vec3 at;
  Vec3 second;  // the middle axis of the three
  std::string source;
  bool mimic;
  bool fixed;
  double slid = 0.0;  // b slid this far along the middle axis: the third line off the others
};

TEST(WristPoint, AFourthAxisThroughTheMeetingPointOfThreeIsFixed) {
  const Vec3 w(0.1, 0.3, -0.2);
  const std::vector<AssemblyPart> parts = {
      part("base", shapes::box(Vec3(0.1, 0.1, 0.1), w + Vec3(0, 0, 0.2))),
      part("a", shapes::box(Vec3(0.06, 0.06, 0.1), w + Vec3(0, 0, 0.08))),
      part("b", shapes::box(Vec3(0.06, 0.06, 0.06), w)),
      part("c", shapes::box(Vec3(0.05, 0.05, 0.05), w + Vec3(0, 0, -0.04))),
      part("d", shapes::box(Vec3(0.1, 0.1, 0.04), w + Vec3(0, 0, -0.09)))};
  const std::vector<WristCase> cases = {
      {"roll again through the point", Vec3::UnitZ(), w + Vec3(0.001, 0, -0.07), Vec3::UnitX(),
       "geometric:interface-symmetry", false, true},
      {"tilted line through the point", Vec3(1, 1, 0).normalized(), w, Vec3::UnitX(), "geometric:knuckle-axis",
       false, true},
      {"line off the point (a tool roll on an offset)", Vec3::UnitZ(), w + Vec3(0.03, 0, -0.07), Vec3::UnitX(),
       "geometric:interface-symmetry", false, false},
      {"three axes that do not span (two parallel)", Vec3::UnitZ(), w, Vec3::UnitZ(), "geometric:interface-symmetry",
       false, false},
      {"declared joint", Vec3::UnitZ(), w, Vec3::UnitX(), "mate:revolute", false, false},
      {"mimic follower", Vec3::UnitZ(), w, Vec3::UnitX(), "geometric:knuckle-axis", true, false},
      // Drawn apart along their lines: the three pass their point 4 mm off and
      // the fourth, slid with both, 9 mm off.
      {"roll again through a wrist drawn apart", Vec3::UnitZ(), w + Vec3(0.008, 0.008, -0.07), Vec3::UnitX(),
       "geometric:interface-symmetry", false, true, 0.008},
      {"line off a wrist drawn apart", Vec3::UnitZ(), w + Vec3(0.008, 0.02, -0.07), Vec3::UnitX(),
       "geometric:interface-symmetry", false, false, 0.008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {
        joint("base", "a", JointKind::REVOLUTE, Vec3::UnitZ(), w + Vec3(0, 0, 0.15), "geometric:knuckle-axis"),
        joint("a", "b", JointKind::REVOLUTE, c.second, w, "geometric:knuckle-axis"),
        joint("b", "c", JointKind::REVOLUTE, Vec3::UnitY(), w + Vec3(c.slid, 0, 0), "geometric:knuckle-axis"),
        joint("c", "d", JointKind::REVOLUTE, c.fourth, c.at, c.source)};
    if (c.mimic) joints[3].mimic = std::make_pair(std::string("c"), 1.0);
    const auto before = joints;
    EXPECT_EQ(fix_fourth_wrist_axes(parts, joints), c.fixed ? 1u : 0u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(joints[i], before[i]);
    if (!c.fixed) {
      EXPECT_EQ(joints[3], before[3]);
      continue;
    }
    EXPECT_EQ(joints[3].kind, JointKind::FIXED);
    EXPECT_FALSE(joints[3].axis);
    EXPECT_EQ(joints[3].source, kSourceWristFourthAxis);
    EXPECT_LT(joints[3].confidence, 0.85);
    EXPECT_FALSE(joints[3].evidence.empty());
  }
}

}  // namespace
}  // namespace kinemora::joints
