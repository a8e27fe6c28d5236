// Mesh-symmetry classifier: the decision, its records and the fixtures.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/channel_axis.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;

double assembly_diag(const Pair& p) {
  const auto a = geometry::bounds(geometry::mesh_of(p.parts[0].mesh));
  const auto b = geometry::bounds(geometry::mesh_of(p.parts[1].mesh));
  return (a.max.cwiseMax(b.max) - a.min.cwiseMin(b.min)).norm();
}

JointPrediction classify(const Pair& p) {
  return classify_joint(p.parts[0].mesh.name, p.parts[1].mesh.name, geometry::mesh_of(p.parts[1].mesh),
                        triple(p.contact), assembly_diag(p));
}

void expect_fixed_at(const JointPrediction& j, const Vec3& contact, std::string_view source) {
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_EQ(j.source, source);
  EXPECT_DOUBLE_EQ(j.confidence, 0.5);
  EXPECT_FALSE(j.axis.has_value());
  EXPECT_FALSE(j.limits.has_value());
  EXPECT_EQ(j.origin_xyz, triple(contact));
}

// Revolute about `axis` (either sense), origin on the axis line through
// `on_axis`, near the contact point.
void expect_hinge(const JointPrediction& j, const Vec3& axis, const Vec3& on_axis, const Vec3& contact,
                  double max_offset) {
  ASSERT_EQ(j.kind, JointKind::REVOLUTE) << j.source;
  ASSERT_TRUE(j.axis.has_value());
  EXPECT_NEAR(std::abs(vec(*j.axis).dot(axis.normalized())), 1.0, 1e-3);
  EXPECT_NEAR(vec(*j.axis).norm(), 1.0, 1e-12);
  EXPECT_LT(line_distance(vec(j.origin_xyz), on_axis, axis.normalized()), 1e-3);
  EXPECT_LT((vec(j.origin_xyz) - contact).norm(), max_offset);
  ASSERT_TRUE(j.limits.has_value());
  EXPECT_EQ(*j.limits, std::make_pair(-3.14159, 3.14159));
  EXPECT_GE(j.confidence, 0.5);
  EXPECT_LE(j.confidence, 0.95);
}

TEST(ClassifyJoint, PinInBoreIsRevoluteAboutThePin) {
  const Vec3 axis = Vec3(1.0, 2.0, 2.0) / 3.0, at(0.1, 0.05, 0.02);
  const Pair p = pin_in_bore(axis, at);
  const JointPrediction j = classify(p);
  EXPECT_EQ(j.parent, "collar");
  EXPECT_EQ(j.child, "pin");
  EXPECT_EQ(j.source, kSourceWholeSymmetry);
  expect_hinge(j, axis, at, p.contact, 0.006);
  // The origin is the contact point's foot on the axis.
  EXPECT_NEAR((vec(j.origin_xyz) - (at + 0.004 * axis)).norm(), 0.0, 1e-4);
}

TEST(ClassifyJoint, WheelOnAxleIsRevoluteAboutTheAxle) {
  const Pair p = wheel_on_axle();
  const JointPrediction j = classify(p);
  EXPECT_EQ(j.source, kSourceWholeSymmetry);
  expect_hinge(j, Vec3::UnitY(), Vec3(0.0, 0.12, 0.05), p.contact, 0.005);
}

TEST(ClassifyJoint, RigidFixturesStayFixedAtTheContact) {
  // A square block, a ball (its residual just misses: a sphere is no better
  // than its sampling density) and a plain box: nothing confirms a hinge.
  for (const Pair& p : {slider_on_rail(), ball_in_socket(), glued_boxes()}) {
    SCOPED_TRACE(p.parts[1].mesh.name);
    expect_fixed_at(classify(p), p.contact, kSourceFixedDefault);
  }
}

TEST(ClassifyJoint, AFixedAnswerSaysWhatEvidenceWasMissing) {
  // A reviewer of a joint left fixed reads which tests found nothing; a
  // hinge carries no such note.
  const Pair glued = glued_boxes();
  const TriMesh base = geometry::mesh_of(glued.parts[0].mesh);
  const JointPrediction fixed = classify_joint("base", "block", geometry::mesh_of(glued.parts[1].mesh),
                                               triple(glued.contact), std::nullopt, base);
  EXPECT_EQ(fixed.source, kSourceFixedDefault);
  EXPECT_THAT(fixed.evidence, ::testing::HasSubstr("kept fixed"));
  EXPECT_THAT(fixed.evidence, ::testing::HasSubstr("no common axis"));
  EXPECT_TRUE(classify(pin_in_bore()).evidence.empty());
}

TEST(ClassifyJoint, CompactRoundPartIsAHingeBallIsNot) {
  // A knob as wide as it is long: its plain residual is sampling noise above
  // 0.02, yet it is a solid of revolution. A ball is symmetric about every
  // axis through its centre, so it has no hinge axis; nor has it a round wall
  // where it sits on its socket's rim.
  const TriMesh knob = shapes::cylinder(0.01, 0.015, 48);
  EXPECT_EQ(classify_joint("base", "knob", knob, {0.01, 0.0, 0.0}).source, kSourceWholeSymmetry);
  const Pair ball = ball_in_socket();
  const TriMesh socket = geometry::mesh_of(ball.parts[0].mesh);
  expect_fixed_at(classify_joint("socket", "ball", geometry::mesh_of(ball.parts[1].mesh), triple(ball.contact),
                                 std::nullopt, socket),
                  ball.contact, kSourceFixedDefault);
}

TEST(ClassifyJoint, LinearActuatorNameHoldsTheChildFixed) {
  const Pair pin = pin_in_bore();
  const TriMesh mesh = geometry::mesh_of(pin.parts[1].mesh);
  const Triple contact = triple(pin.contact);
  expect_fixed_at(classify_joint("frame", "Hydraulic PISTON rod", mesh, contact), pin.contact,
                  kSourceFixedLinearBody);
  // Only the child's name counts.
  EXPECT_EQ(classify_joint("piston", "pin", mesh, contact).kind, JointKind::REVOLUTE);
}

// A part named as a slider on a parent much longer than broad slides along
// it, as far as the parent's length lets it; on a squat parent, or longer
// than its parent, it stays rigid.
TEST(ClassifyJoint, NamedSliderOnAGuideSlidesAlongIt) {
  const TriMesh rail = shapes::box(Vec3(0.2, 0.03, 0.01), Vec3(0.0, 0.0, 0.005));
  const TriMesh carriage = shapes::box(Vec3(0.04, 0.02, 0.02), Vec3(0.03, 0.0, 0.02));
  const Triple contact{0.03, 0.0, 0.01};
  const JointPrediction slide = classify_joint("rail", "slider", carriage, contact, std::nullopt, rail);
  EXPECT_EQ(slide.kind, JointKind::PRISMATIC);
  EXPECT_EQ(slide.source, kSourceLinearGuide);
  ASSERT_TRUE(slide.axis && slide.limits);
  EXPECT_NEAR((*slide.axis)[0], 1.0, 1e-9);
  EXPECT_NEAR(slide.limits->first, -0.1 - 0.01, 1e-9);  // back to the rail's end at -0.1
  EXPECT_NEAR(slide.limits->second, 0.1 - 0.05, 1e-9);
  EXPECT_EQ(slide.origin_xyz, contact);
  const TriMesh plate = shapes::box(Vec3(0.2, 0.15, 0.01), Vec3(0.0, 0.0, 0.005));
  const TriMesh long_block = shapes::box(Vec3(0.3, 0.02, 0.02), Vec3(0.0, 0.0, 0.02));
  EXPECT_EQ(classify_joint("plate", "slider", carriage, contact, std::nullopt, plate).source, kSourceFixedLinearBody);
  EXPECT_EQ(classify_joint("rail", "slider", long_block, contact, std::nullopt, rail).source, kSourceFixedLinearBody);
}

TEST(ClassifyJoint, SlimShaftGoesToTheLocalTest) {
  // A long thin rod: whole-part symmetric; in a large assembly it is hardware
  // (a pin), so the whole-part hinge is withheld and the local test decides.
  const TriMesh rod = shapes::cylinder(0.002, 0.04, 64);
  const Triple contact{0.002, 0.0, 0.0};
  const JointPrediction lone = classify_joint("a", "rod", rod, contact);
  EXPECT_EQ(lone.source, kSourceWholeSymmetry);
  const JointPrediction in_large = classify_joint("a", "rod", rod, contact, 1.0);
  EXPECT_NE(in_large.source, kSourceWholeSymmetry);
}

TEST(ClassifyJoint, HingeIsTheContactProjectedOntoTheAxis) {
  const TriMesh rod = shapes::cylinder(0.02, 0.3, 64);
  const JointPrediction j = classify_joint("a", "rod", rod, {0.1, 0.2, 0.3});
  ASSERT_EQ(j.source, kSourceWholeSymmetry);
  EXPECT_NEAR(j.origin_xyz[0], 0.0, 1e-9);
  EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-9);
  EXPECT_NEAR(j.origin_xyz[2], 0.3, 1e-9);
  EXPECT_DOUBLE_EQ(j.confidence, 0.6 + 0.35 * whole_part_axis(rod)->moment_score);
}

TEST(ClassifyJoint, DegenerateChildrenFallBackToFixed) {
  // A flat square (no volume) and a mesh without faces: no centre of mass,
  // no tensor, and the local test finds nothing round.
  const TriMesh flat = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  expect_fixed_at(classify_joint("a", "b", flat, {0.5, 0.5, 0.0}), Vec3(0.5, 0.5, 0.0), kSourceFixedDefault);
  const TriMesh no_faces = geometry::make_mesh(flat.vertices, Faces(0, 3));
  expect_fixed_at(classify_joint("a", "b", no_faces, {0.5, 0.5, 0.0}), Vec3(0.5, 0.5, 0.0), kSourceFixedDefault);
}

TEST(ClassifyJoint, SameInputSameRecord) {
  const Pair p = wheel_on_axle();
  EXPECT_EQ(classify(p), classify(p));
}

TEST(RevolutePrediction, ClipsConfidenceAndProjectsTheHinge) {
  const Vec3 z = Vec3::UnitZ(), c = Vec3::Zero(), at(0.1, 0.2, 0.3);
  for (const auto& [raw, clipped] : {std::pair{1.2, 0.95}, {0.3, 0.5}, {0.7, 0.7}}) {
    const auto j = revolute_prediction("p", "c", z, c, at, raw, "geometric:x");
    EXPECT_DOUBLE_EQ(j.confidence, clipped);
    EXPECT_EQ(j.origin_xyz, (Triple{0.0, 0.0, 0.3}));
    EXPECT_EQ(j.axis, (Triple{0.0, 0.0, 1.0}));
    EXPECT_EQ(j.source, "geometric:x");
  }
}

// A joint turned in place takes the hinge as given and sheds the limits it
// had, while what the turn does not speak of (names, mimic, loop mark, and
// the evidence and drive mark unless given) is the joint's own.
TEST(TurnRevolute, SetsTheHingeDropsLimitsAndKeepsTheRest) {
  const JointPrediction before{.parent = "p",
                               .child = "c",
                               .kind = JointKind::PRISMATIC,
                               .axis = Triple{1.0, 0.0, 0.0},
                               .limits = std::make_pair(-0.1, 0.1),
                               .limits_source = "guessed",
                               .actuated = false,
                               .mimic = std::make_pair(std::string("leader"), 2.0),
                               .is_loop = true,
                               .evidence = "kept fixed"};
  struct Case {
    std::optional<std::string> evidence;
    Actuation actuation;
    std::string want_evidence;
    bool want_actuated;
  };
  for (const Case& c : {Case{std::nullopt, Actuation::Kept, "kept fixed", false},
                        Case{std::string("turns"), Actuation::Driven, "turns", true}}) {
    SCOPED_TRACE(c.want_evidence);
    JointPrediction j = before;
    turn_revolute(j, Vec3::UnitZ(), Vec3(0.1, 0.2, 0.3), 0.3, "geometric:x", c.evidence, c.actuation);
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.axis, (Triple{0.0, 0.0, 1.0}));
    EXPECT_EQ(j.origin_xyz, (Triple{0.1, 0.2, 0.3}));
    EXPECT_DOUBLE_EQ(j.confidence, 0.3);
    EXPECT_EQ(j.source, "geometric:x");
    EXPECT_FALSE(j.limits);
    EXPECT_FALSE(j.limits_source);
    EXPECT_EQ(j.evidence, c.want_evidence);
    EXPECT_EQ(j.actuated, c.want_actuated);
    EXPECT_EQ(j.parent, "p");
    EXPECT_EQ(j.child, "c");
    EXPECT_EQ(j.mimic, before.mimic);
    EXPECT_TRUE(j.is_loop);
  }
}

}  // namespace
}  // namespace kinemora::joints

namespace kinemora::joints {
namespace {

// Two arm links meeting face to face at their end flanges, no shaft inside:
// round flanges turn about their common axis (interface-band symmetry, a
// reviewed reading); the same links with square flanges stay fixed.
TEST(ClassifyJoint, RoundFlangesMeetingFlatTurnSquareFlangesDoNot) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  for (const bool round : {true, false}) {
    SCOPED_TRACE(round ? "round" : "square");
    const TriMesh lower_flange = round ? shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, -0.015))
                                       : box({-0.04, -0.04, -0.03}, {0.04, 0.04, 0.0});
    const TriMesh upper_flange = round ? shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, 0.015))
                                       : box({-0.04, -0.04, 0.0}, {0.04, 0.04, 0.03});
    const TriMesh parent = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}), lower_flange});
    const TriMesh child = shapes::concatenate({upper_flange, box({-0.03, -0.03, 0.03}, {0.2, 0.03, 0.08})});
    const Vec3 contact(0.0, 0.0, 0.0);
    const JointPrediction j = classify_joint("lower", "upper", child, triple(contact), 0.4, parent);
    if (round) {
      EXPECT_EQ(j.source, kSourceInterfaceSymmetry);
      expect_hinge(j, Vec3::UnitZ(), Vec3::Zero(), contact, 0.005);
      EXPECT_LT(j.confidence, 0.85);
    } else {
      expect_fixed_at(j, contact, kSourceFixedDefault);
    }
  }
}

// A round flange as a coarse export draws it: `sides` flat walls from z0 up
// to `edge` below the face it meets its neighbour on (at z1), and the edge
// between that face and the walls cut into broad triangles leaning between
// them, each joining a wall's top to the face's outline `twist` sides round
// (as a decimation joins far corners), so each faces its own way about the
// axis. `down` draws it the other way up: the face at z1 below the walls.
// With `wall_twist`, each wall joins its foot to the top `wall_twist` sides
// round too, so the walls themselves lean about the axis (a decimation that
// kept only a few far-apart corners of a round seat).
TriMesh coarse_flange(double radius, double z0, double z1, double edge, int sides, int twist, bool down,
                      int wall_twist = 0) {
  const auto n = static_cast<std::int64_t>(sides);
  const double sign = down ? -1.0 : 1.0;
  std::vector<Vec3> points;
  const auto ring = [&](double r, double z) {
    for (std::int64_t i = 0; i < n; ++i) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      points.emplace_back(r * std::cos(a), r * std::sin(a), z);
    }
  };
  ring(radius, z0);                        // foot: 0 .. n-1
  ring(radius, z1 - sign * edge);          // walls' top: n .. 2n-1
  ring(radius - edge, z1);                 // face: 2n .. 3n-1
  points.emplace_back(0.0, 0.0, z0);       // 3n
  points.emplace_back(0.0, 0.0, z1);       // 3n+1
  std::vector<std::array<std::int64_t, 3>> tris;
  const auto add = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    tris.push_back(down ? std::array<std::int64_t, 3>{a, c, b} : std::array<std::int64_t, 3>{a, b, c});
  };
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    const std::int64_t wt = static_cast<std::int64_t>(wall_twist);
    add(i, j, n + (j + wt) % n);
    add(i, n + (j + wt) % n, n + (i + wt) % n);
    add(n + i, n + j, 2 * n + (j + twist) % n);
    add(n + i, 2 * n + (j + twist) % n, 2 * n + (i + twist) % n);
    add(3 * n, j, i);
    add(3 * n + 1, 2 * n + i, 2 * n + j);
  }
  return shapes::from_lists(points, tris);
}

// Two links meeting at round flanges drawn as a coarse export draws them (12
// flat walls, the edge at the face they meet on cut into broad leaning
// triangles) turn about the flanges' axis: the walls face it though the
// edge's triangles do not. Hexagonal flanges drawn the same way stay fixed.
TEST(ClassifyJoint, CoarselyDrawnRoundFlangesTurnHexagonalOnesDoNot) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  for (const int sides : {12, 6}) {
    SCOPED_TRACE(sides);
    const TriMesh parent = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}),
                                                coarse_flange(0.04, -0.03, 0.0, 0.008, sides, 2, false)});
    const TriMesh child = shapes::concatenate({coarse_flange(0.04, 0.03, 0.0, 0.008, sides, 2, true),
                                               box({-0.03, -0.03, 0.03}, {0.2, 0.03, 0.08})});
    const Vec3 contact(0.0, 0.0, 0.0);
    const JointPrediction j = classify_joint("lower", "upper", child, triple(contact), 0.4, parent);
    if (sides == 12) {
      EXPECT_EQ(j.source, kSourceInterfaceSymmetry);
      expect_hinge(j, Vec3::UnitZ(), Vec3::Zero(), contact, 0.005);
    } else {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.source;
    }
  }
}

// Links meeting at round flanges drawn coarser still, their walls leaning
// about the axis as the edge does (each wall joins its foot to the top a
// side round), so that no face of the band faces the axis: with only a few
// broad faces near the joint, the band turning onto itself about the
// flanges' axis far better than about any other still shows the bearing.
// Square flanges drawn the same way stay fixed. The line comes out within
// a few millimetres of the axis: a seat drawn this coarsely shows it no
// closer.
TEST(ClassifyJoint, CoarseFlangesWithLeaningWallsTurnSquareOnesDoNot) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  struct Case {
    const char* what;
    int sides, wall_twist;
    bool turns;
  };
  const Case cases[] = {{"16 sides", 16, 2, true}, {"square", 4, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TriMesh parent = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.06}),
                                                coarse_flange(0.04, -0.06, 0.0, 0.008, c.sides, 2, false, c.wall_twist)});
    const TriMesh child = shapes::concatenate({coarse_flange(0.04, 0.06, 0.0, 0.008, c.sides, 2, true, c.wall_twist),
                                               box({-0.03, -0.03, 0.06}, {0.2, 0.03, 0.11})});
    const Vec3 contact(0.0, 0.0, 0.0);
    const JointPrediction j = classify_joint("lower", "upper", child, triple(contact), 0.4, parent);
    if (c.turns) {
      ASSERT_EQ(j.kind, JointKind::REVOLUTE) << j.source;
      EXPECT_EQ(j.source, kSourceInterfaceSymmetry);
      ASSERT_TRUE(j.axis.has_value());
      EXPECT_NEAR(std::abs(vec(*j.axis).normalized().z()), 1.0, 1e-3);
      EXPECT_LT(line_distance(vec(j.origin_xyz), Vec3::Zero(), Vec3::UnitZ()), 0.003);
    } else {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.source;
    }
  }
}

// A round end part (a tool flange, taller than it is wide) standing face to
// face on the round flange a wrist ends in turns about its own axis: the
// wrist's edge circle round that axis is the bearing (a reviewed reading).
// On a square block, on a broad plate, or with the mesh's faces unwelded on
// the square block, nothing round holds it and it stays fixed for review; an
// unwelded flange reads as a welded one.
TEST(ClassifyJoint, RoundEndPartOnARoundFlangeTurnsOnASquareBlockOrPlateItDoesNot) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const TriMesh end_part = shapes::translated(shapes::cylinder(0.04, 0.06, 64), Vec3(0, 0, 0.03));
  const TriMesh wrist = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}),
                                             shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, -0.015))});
  const TriMesh block = box({-0.05, -0.05, -0.2}, {0.05, 0.05, 0.0});
  const TriMesh plate = box({-0.3, -0.3, -0.02}, {0.3, 0.3, 0.0});
  const Vec3 contact(0.0, 0.0, 0.0);
  struct Case {
    const char* what;
    TriMesh parent;
    bool turns;
  };
  const Case cases[] = {{"round flange", wrist, true},
                        {"round flange, faces unwelded", shapes::soup(wrist), true},
                        {"square block", block, false},
                        {"square block, faces unwelded", shapes::soup(block), false},
                        {"broad plate", plate, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JointPrediction j = classify_joint("wrist", "flange", end_part, triple(contact), 1.0, c.parent);
    if (c.turns) {
      EXPECT_EQ(j.source, kSourceFlangeRim);
      expect_hinge(j, Vec3::UnitZ(), Vec3::Zero(), contact, 1e-4);
      EXPECT_LT(j.confidence, 0.85);
      EXPECT_THAT(j.evidence, ::testing::HasSubstr("round flange"));
    } else {
      expect_fixed_at(j, contact, kSourceFixedSymmetryOnly);
    }
  }
}

// A child measured once answers every pair as one measured afresh, and its
// surface tree is drawn only where a test reads it: not for a flat-walled
// part (the whole-part test fails it on its normals) met by a parent; for a
// round part, or for the local test of a part met by none. Drawn late, it is
// the same samples as drawn at once.
TEST(MeasureChild, DrawsTheSurfaceTreeOnlyWhereATestReadsItAndAnswersAlike) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const TriMesh end_part = shapes::translated(shapes::cylinder(0.04, 0.06, 64), Vec3(0, 0, 0.03));
  const TriMesh wrist = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}),
                                             shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, -0.015))});
  const TriMesh block = box({-0.04, -0.03, 0.0}, {0.04, 0.03, 0.05});
  const Triple contact{0.0, 0.0, 0.0};
  struct Case {
    const char* what;
    const TriMesh* child;
    std::optional<geometry::MeshRef> parent;
    bool drawn_by_measure, drawn_by_classify;
  };
  const Case cases[] = {{"round end on a round flange", &end_part, geometry::MeshRef(wrist), true, true},
                        {"block on a wrist", &block, geometry::MeshRef(wrist), false, false},
                        {"block met by no part", &block, std::nullopt, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildSymmetry measured = measure_child(*c.child, 1.0);
    EXPECT_EQ(measured.drawn->tree.has_value(), c.drawn_by_measure);
    const JointPrediction once = classify_joint("wrist", "end", *c.child, contact, 1.0, c.parent, &measured);
    EXPECT_EQ(measured.drawn->tree.has_value(), c.drawn_by_classify);
    EXPECT_EQ(once, classify_joint("wrist", "end", *c.child, contact, 1.0, c.parent));
    const geometry::KdTree& late = measured.tree(*c.child);
    const geometry::KdTree at_once = surface_tree(*c.child);
    ASSERT_EQ(late.size(), at_once.size());
    for (std::int64_t k = 0; k < late.size(); ++k) ASSERT_EQ(late.point(k), at_once.point(k));
  }
}

// A part round about its own length turns about it only where the meeting
// is round about it too. A long rod whose end sits between a fork's flat
// cheeks on a pin across it is hinged across its end, not along it, wherever
// the contact point falls (with no bore of its own to show the pin, it is
// left fixed for review); a pin in a bored collar, a flange on a shaft and a
// forearm tube standing end on on an elbow's round flange (a forearm roll)
// or off-centre on a column's end turn about their own axes. The rod and the
// tubes carry the rest of a limb.
TEST(ClassifyJoint, ALongRoundPartTurnsAboutItsLengthOnlyWhereTheMeetingIsRoundAboutIt) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const TriMesh rod = shapes::translated(shapes::cylinder(0.01, 0.2, 64), Vec3(0.0, 0.0, 0.1));
  const TriMesh fork = shapes::concatenate({box({0.01, -0.015, -0.01}, {0.018, 0.015, 0.03}),
                                            box({-0.018, -0.015, -0.01}, {-0.01, 0.015, 0.03}),
                                            box({-0.018, -0.015, -0.02}, {0.018, 0.015, -0.01}),
                                            testing::oriented(shapes::cylinder(0.003, 0.036, 32), Vec3::UnitX(),
                                                              Vec3(0.0, 0.0, 0.012))});
  const Pair pin = pin_in_bore(Vec3::UnitZ(), Vec3::Zero());
  const TriMesh flange = shapes::translated(testing::bored_cylinder(0.005, 0.04, 0.01, 64), Vec3(0.0, 0.0, 0.05));
  const TriMesh shaft = shapes::cylinder(0.005, 0.12, 48);
  const TriMesh tube = shapes::translated(shapes::cylinder(0.03, 0.25, 64), Vec3(0.0, 0.0, 0.125));
  const TriMesh elbow = shapes::concatenate({box({-0.05, -0.05, -0.07}, {0.05, 0.05, -0.01}),
                                             shapes::translated(shapes::cylinder(0.03, 0.01, 64),
                                                                Vec3(0.0, 0.0, -0.005))});
  // The column's side wall runs along the tube's length below its foot,
  // where it holds nothing.
  const TriMesh column = shapes::translated(shapes::cylinder(0.04, 0.25, 64), Vec3(0.0, 0.0, 0.175));
  const TriMesh offset_tube = shapes::translated(shapes::cylinder(0.03, 0.25, 64), Vec3(0.06, 0.0, 0.425));
  struct Case {
    const char* what;
    TriMesh parent, child;
    Vec3 contact;
    bool along_length;
  };
  const Case cases[] = {
      {"rod in a fork, touching a cheek", fork, rod, Vec3(0.01, 0.0, 0.012), false},
      {"rod in a fork, on the pin", fork, rod, Vec3(0.0, 0.0, 0.015), false},
      {"pin in a bored collar", geometry::mesh_of(pin.parts[0].mesh), geometry::mesh_of(pin.parts[1].mesh),
       pin.contact, true},
      {"flange on a shaft", shaft, flange, Vec3(0.005, 0.0, 0.05), true},
      {"forearm on an elbow's flange", elbow, tube, Vec3(0.02, 0.0, 0.0), true},
      {"tube standing off-centre on a column's end", column, offset_tube, Vec3(0.035, 0.0, 0.3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JointPrediction j =
        classify_joint("parent", "child", c.child, triple(c.contact), std::nullopt, c.parent, nullptr, true);
    if (c.along_length) {
      EXPECT_EQ(j.source, kSourceWholeSymmetry);
      EXPECT_EQ(j.kind, JointKind::REVOLUTE);
      ASSERT_TRUE(j.axis.has_value());
      EXPECT_NEAR(std::abs(vec(*j.axis).z()), 1.0, 1e-3);
    } else {
      EXPECT_NE(j.source, kSourceWholeSymmetry);
      if (j.axis) {
        EXPECT_LT(std::abs(vec(*j.axis).z()), 0.5) << j.source;
      }
      if (j.kind == JointKind::FIXED) {
        EXPECT_EQ(j.source, kSourceFixedSymmetryOnly);
        EXPECT_THAT(j.evidence, ::testing::HasSubstr("walls that do not turn about that length"));
      }
    }
  }
}

// The band search runs its refinements on several threads and remembers
// each band's answer and the bands themselves: one thread or many, measured
// or remembered, and the promotion's weaker evidence or the housing test
// asked after the classifier's or alone, the answer is the same to the bit.
TEST(InterfaceAxis, SameAnswerOnAnyThreadCountAndFromTheMemo) {
  const TriMesh parent = shapes::concatenate({shapes::box(Vec3(0.1, 0.1, 0.17), Vec3(0, 0, -0.115)),
                                              shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, -0.015))});
  const TriMesh child = shapes::concatenate({shapes::translated(shapes::cylinder(0.04, 0.03, 64), Vec3(0, 0, 0.015)),
                                             shapes::box(Vec3(0.23, 0.06, 0.05), Vec3(0.085, 0, 0.055))});
  const auto same = [](const std::optional<InterfaceAxis>& a, const std::optional<InterfaceAxis>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    EXPECT_EQ(a->axis, b->axis);
    EXPECT_EQ(a->center, b->center);
    EXPECT_EQ(a->score, b->score);
    EXPECT_EQ(a->wrong, b->wrong);
    EXPECT_EQ(a->wall_share, b->wall_share);
    EXPECT_EQ(a->other_wall_share, b->other_wall_share);
    EXPECT_EQ(a->from_parent, b->from_parent);
  };
  std::optional<InterfaceAxis> serial, serial_named, serial_housing;
  {
    const kinemora::testing::ScopedEnv threads(kThreadsEnv, "1");
    clear_interface_axis_memo();
    serial = interface_axis(child, parent);
    clear_interface_axis_memo();
    serial_named = interface_axis(child, parent, BandEvidence::One);
    clear_interface_axis_memo();
    serial_housing = interface_axis(child, parent, BandEvidence::Housing);
  }
  ASSERT_TRUE(serial.has_value());
  EXPECT_NEAR(std::abs(serial->axis.z()), 1.0, 1e-3);
  const kinemora::testing::ScopedEnv threads(kThreadsEnv, "4");
  clear_interface_axis_memo();
  same(interface_axis(child, parent), serial);
  same(interface_axis(child, parent), serial);
  same(interface_axis(child, parent, BandEvidence::One), serial_named);
  same(interface_axis(child, parent, BandEvidence::Housing), serial_housing);
  {
    // Within a hold the housing test reads the bands the plain test left in
    // it, with the memos forgotten in between.
    const BandsHold hold;
    clear_interface_axis_memo();
    same(interface_axis(child, parent), serial);
    clear_interface_axis_memo();
    same(interface_axis(child, parent, BandEvidence::Housing), serial_housing);
  }
  clear_interface_axis_memo();
}

// Identical parts meeting the same way elsewhere in an assembly: a pair
// that gave no axis is not searched again where it recurs translated, and
// gives no axis there either; a pair that turns is searched again where it
// recurs, and gives the axis its own coordinates give, to the bit.
TEST(InterfaceAxis, TranslatesOfAPairThatGaveNoAxisAreNotSearchedAgain) {
  const auto flanges = [](bool round, const Vec3& at) {
    const auto box = [&](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, at + (lo + hi) / 2.0); };
    const TriMesh lower = round ? shapes::translated(shapes::cylinder(0.04, 0.03, 64), at + Vec3(0, 0, -0.015))
                                : box({-0.04, -0.04, -0.03}, {0.04, 0.04, 0.0});
    const TriMesh upper = round ? shapes::translated(shapes::cylinder(0.04, 0.03, 64), at + Vec3(0, 0, 0.015))
                                : box({-0.04, -0.04, 0.0}, {0.04, 0.04, 0.03});
    return std::pair{shapes::concatenate({upper, box({-0.03, -0.03, 0.03}, {0.2, 0.03, 0.08})}),
                     shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}), lower})};
  };
  const Vec3 elsewhere(0.37, -1.21, 0.053);
  for (const bool round : {false, true}) {
    SCOPED_TRACE(round ? "round" : "square");
    const auto [child, parent] = flanges(round, Vec3::Zero());
    const auto [moved_child, moved_parent] = flanges(round, elsewhere);
    clear_interface_axis_memo();
    const auto fresh = interface_axis(moved_child, moved_parent);
    clear_interface_axis_memo();
    const auto original = interface_axis(child, parent);
    ASSERT_EQ(original.has_value(), round);
    const std::size_t searches = interface_axis_searches();
    const auto repeat = interface_axis(moved_child, moved_parent);
    ASSERT_EQ(repeat.has_value(), fresh.has_value());
    if (!round) {
      EXPECT_EQ(interface_axis_searches(), searches);
      continue;
    }
    EXPECT_GT(interface_axis_searches(), searches);
    EXPECT_EQ(repeat->axis, fresh->axis);
    EXPECT_EQ(repeat->center, fresh->center);
    EXPECT_EQ(repeat->score, fresh->score);
    EXPECT_LT((repeat->center - original->center - elsewhere).norm(), 1e-6);
  }
  clear_interface_axis_memo();
}

// The mesh reader places parts in single precision: a translate far from the
// origin differs from the original, relative to the pair's corner, by a few
// single-precision steps there, and is still known. A pair of the same kind
// (same faces, same boxes) whose vertices differ by more is searched again.
TEST(InterfaceAxis, TranslatesReadInSinglePrecisionAreKnownAndNearMissesSearched) {
  const auto square = [](const Vec3& at, double dent) {
    const auto box = [&](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, at + (lo + hi) / 2.0); };
    TriMesh child = shapes::concatenate({box({-0.04, -0.04, 0.0}, {0.04, 0.04, 0.03}),
                                         box({-0.03, -0.03, 0.03}, {0.2, 0.03, 0.08})});
    TriMesh parent = shapes::concatenate({box({-0.05, -0.05, -0.2}, {0.05, 0.05, -0.03}),
                                          box({-0.04, -0.04, -0.03}, {0.04, 0.04, 0.0})});
    for (TriMesh* mesh : {&child, &parent})
      for (Eigen::Index i = 0; i < mesh->vertices.rows(); ++i)
        for (int k = 0; k < 3; ++k) mesh->vertices(i, k) = static_cast<float>(mesh->vertices(i, k));
    // Moved inward along x, so that neither box changes.
    child.vertices(0, 0) += child.vertices(0, 0) < at.x() ? dent : -dent;
    return std::pair{child, parent};
  };
  // The square's bands fail their own test, which asks nothing of the
  // evidence: a translate asked for any evidence is known.
  struct Case {
    const char* name;
    Vec3 at;
    double dent;
    BandEvidence asked;
    bool searched;
  };
  for (const Case& c : {Case{"far translate", Vec3(37.1, -12.3, 5.3), 0.0, BandEvidence::Both, false},
                        Case{"far translate, asked for a housing", Vec3(37.1, -12.3, 5.3), 0.0,
                             BandEvidence::Housing, false},
                        Case{"far translate, asked for one band", Vec3(37.1, -12.3, 5.3), 0.0, BandEvidence::One,
                             false},
                        Case{"translate with a vertex moved", Vec3(37.1, -12.3, 5.3), 2e-4, BandEvidence::Both,
                             true}}) {
    SCOPED_TRACE(c.name);
    const auto [child, parent] = square(Vec3(36.7, -12.9, 5.1), 0.0);
    const auto [moved_child, moved_parent] = square(c.at, c.dent);
    ASSERT_EQ(pair_placement(child, parent), pair_placement(moved_child, moved_parent));
    clear_interface_axis_memo();
    const auto fresh = interface_axis(moved_child, moved_parent, c.asked);
    clear_interface_axis_memo();
    ASSERT_FALSE(interface_axis(child, parent).has_value());
    const std::size_t searches = interface_axis_searches();
    const auto repeat = interface_axis(moved_child, moved_parent, c.asked);
    EXPECT_EQ(repeat.has_value(), fresh.has_value());
    EXPECT_EQ(interface_axis_searches() > searches, c.searched);
  }
  clear_interface_axis_memo();
}

// The placement waves measure each part once for all the pairs naming it:
// they must group the pairs as each pair's own placement does, whether a
// part is named by many pairs, on either side, or by two arrays of the same
// numbers, and with pairs left out and pairs of no placement among them.
TEST(PlacementWaves, GroupPairsAsEachPairsOwnPlacementDoes) {
  std::vector<TriMesh> parts;
  for (int k = 0; k < 6; ++k) parts.push_back(shapes::box(Vec3(0.1, 0.05, 0.02), Vec3(0.1 * k, 0.0, 0.0)));
  parts.push_back(shapes::box(Vec3(0.1, 0.05, 0.03), Vec3(0.0, 0.2, 0.0)));  // of another kind
  parts.push_back(parts[2]);                                                  // part 2's numbers, other arrays
  TriMesh point;  // no extent: no placement
  point.vertices = Eigen::MatrixX3d::Zero(3, 3);
  point.faces.resize(1, 3);
  point.faces << 0, 1, 2;
  parts.push_back(point);
  parts.push_back(point);
  const std::vector<std::pair<int, int>> pairs = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {0, 1}, {6, 0}, {7, 1},
                                                  {2, 7}, {8, 9}, {9, 8}, {3, 2}, {-1, -1}, {6, 5}, {1, 0}};
  const auto pair_of = [&](std::size_t k) -> std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>> {
    if (pairs[k].first < 0) return std::nullopt;
    return std::pair<geometry::MeshRef, geometry::MeshRef>(parts[static_cast<std::size_t>(pairs[k].first)],
                                                           parts[static_cast<std::size_t>(pairs[k].second)]);
  };
  PlacementWaves want;
  std::vector<ContentDigest> seen;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto pair = pair_of(k);
    if (!pair) continue;
    const std::optional<ContentDigest> placed = pair_placement(pair->first, pair->second);
    const bool first = !placed || std::find(seen.begin(), seen.end(), *placed) == seen.end();
    if (placed) seen.push_back(*placed);
    (first ? want.first : want.rest).push_back(k);
  }
  ASSERT_FALSE(want.rest.empty());
  const PlacementWaves got = placement_waves(pairs.size(), pair_of);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.rest, want.rest);
  // A part without faces cannot be placed: asked of it, the waves fail as
  // its pair's own placement does.
  parts.push_back(TriMesh{});
  const auto with_empty = [&](std::size_t k) -> std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>> {
    if (k == 1) return std::pair<geometry::MeshRef, geometry::MeshRef>(parts.back(), parts[0]);
    return pair_of(k);
  };
  EXPECT_THROW(pair_placement(parts.back(), parts[0]), std::exception);
  EXPECT_THROW(placement_waves(pairs.size(), with_empty), std::exception);
}

// Another measure's failures, remembered for translates: a translate that
// read the same is known, one that read something else, a pair moved
// relative to itself, the pair the other way round and anything after a
// clear are not.
TEST(TranslateFailures, KnowsATranslateThatReadTheSameAndNothingElse) {
  const auto pair = [](const Vec3& at, double gap) {
    TriMesh child = shapes::box(Vec3(0.02, 0.02, 0.01), at + Vec3(0.0, 0.0, 0.005 + gap));
    TriMesh parent = shapes::box(Vec3(0.02, 0.02, 0.01), at - Vec3(0.0, 0.0, 0.005));
    for (TriMesh* mesh : {&child, &parent})
      for (Eigen::Index i = 0; i < mesh->vertices.rows(); ++i)
        for (int k = 0; k < 3; ++k) mesh->vertices(i, k) = static_cast<float>(mesh->vertices(i, k));
    return std::pair{child, parent};
  };
  const ContentDigest seen{1, 2, 3}, other_seen{1, 2, 4};
  TranslateFailures memo;
  const auto [child, parent] = pair(Vec3(0.3, 0.1, 0.0), 0.0);
  memo.insert(child, parent, seen);
  struct Case {
    const char* name;
    Vec3 at;
    double gap;
    bool other;
    bool known;
  };
  for (const Case& c : {Case{"the pair itself", Vec3(0.3, 0.1, 0.0), 0.0, false, true},
                        Case{"a far translate", Vec3(12.34, -5.6, 0.7), 0.0, false, true},
                        Case{"a translate that read otherwise", Vec3(12.34, -5.6, 0.7), 0.0, true, false},
                        Case{"moved apart by a millimetre", Vec3(12.34, -5.6, 0.7), 1e-3, false, false}}) {
    SCOPED_TRACE(c.name);
    const auto [moved_child, moved_parent] = pair(c.at, c.gap);
    EXPECT_EQ(memo.holds(moved_child, moved_parent, c.other ? other_seen : seen), c.known);
  }
  EXPECT_FALSE(memo.holds(parent, child, seen));
  memo.clear();
  EXPECT_FALSE(memo.holds(child, parent, seen));
}

// A pair held (PairHold) answers from what was made of it at its first
// ask, and only for its own arrays in its own order: under a hold of one
// pair, the pair the other way round, a pair of the same counts moved
// apart, and a copy of the held pair each answer as they do with no hold,
// as does the held pair itself, asked again, inside a hold of another pair
// and after that one ends.
TEST(PairHold, AnswersForTheHeldArraysAloneAndAsWithoutIt) {
  const auto pair = [](double gap) {
    // The parent of two blocks, so that its counts are not the child's.
    TriMesh child = shapes::box(Vec3(0.02, 0.02, 0.01), Vec3(0.3, 0.1, 0.005 + gap));
    TriMesh parent = shapes::concatenate({shapes::box(Vec3(0.02, 0.02, 0.01), Vec3(0.3, 0.1, -0.005)),
                                          shapes::box(Vec3(0.01, 0.01, 0.01), Vec3(0.3, 0.1, -0.015))});
    return std::pair{child, parent};
  };
  const ContentDigest seen{1, 2, 3};
  TranslateFailures memo;
  const auto [child, parent] = pair(0.0);
  const auto [apart_child, apart_parent] = pair(1e-3);
  const TriMesh child_copy = child, parent_copy = parent;
  memo.insert(child, parent, seen);
  const auto asks = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(memo.holds(child, parent, seen));
    EXPECT_TRUE(memo.holds(child, parent, seen));
    EXPECT_FALSE(memo.holds(parent, child, seen));
    EXPECT_FALSE(memo.holds(apart_child, apart_parent, seen));
    EXPECT_FALSE(memo.holds(apart_child, parent, seen));
    EXPECT_TRUE(memo.holds(child_copy, parent_copy, seen));
  };
  asks("no hold");
  {
    const PairHold held(child, parent);
    asks("the pair held");
    {
      const PairHold inner(apart_child, apart_parent);
      EXPECT_FALSE(memo.holds(apart_child, apart_parent, seen));
      asks("inside a hold of the pair moved apart");
    }
    asks("after that hold ended");
  }
  {
    const PairHold held(apart_child, apart_parent);
    EXPECT_FALSE(memo.holds(apart_child, apart_parent, seen));
    asks("the pair moved apart held");
  }
  {
    const PairHold held(parent, child);
    EXPECT_FALSE(memo.holds(parent, child, seen));
    asks("the pair held the other way round");
  }
  asks("every hold ended");
}

// A mesh's digest is the same number under a hold as without one, for the
// held meshes (read from the hold's digests) and any other alike, and tells
// meshes of different contents apart.
TEST(PairHold, MeshDigestAsWithoutIt) {
  const TriMesh child = shapes::box(Vec3(0.02, 0.02, 0.01), Vec3(0.3, 0.1, 0.005));
  const TriMesh parent = shapes::box(Vec3(0.02, 0.02, 0.01), Vec3(0.3, 0.1, -0.005));
  const TriMesh child_copy = child;
  const ContentDigest own = mesh_content_digest(child), under = mesh_content_digest(parent);
  EXPECT_NE(own, under);
  EXPECT_EQ(mesh_content_digest(child_copy), own);
  const PairHold held(child, parent);
  // Asked twice: the second answer comes from what the first kept.
  for (int ask = 0; ask < 2; ++ask) {
    EXPECT_EQ(mesh_content_digest(child), own);
    EXPECT_EQ(mesh_content_digest(parent), under);
    EXPECT_EQ(mesh_content_digest(child_copy), own);
  }
  EXPECT_EQ(pair_content_digest(child, parent), pair_content_digest(child_copy, parent));
}

// Where both bands read an axis of their own, the axis is the reading of
// the band that shows more round wall about it, whichever side that is: a
// round housing (its band the top face and a short band of its side, a
// partial wall about its axis z) inside the end of a tube tilted 15 degrees
// from it (its band all wall). As child the housing's band is searched first
// and its own axis passes the tests; the tube's is the stronger reading
// there as it is where the tube is the child.
TEST(InterfaceAxis, TheBandWithMoreRoundWallGivesTheAxisOnEitherSide) {
  const double tilt = 15.0 * std::numbers::pi / 180.0;
  const Vec3 tube_axis(std::sin(tilt), 0.0, std::cos(tilt));
  const TriMesh housing =
      shapes::concatenate({shapes::translated(shapes::cylinder(0.03, 0.04, 64), Vec3(0, 0, -0.02)),
                           shapes::box(Vec3(0.1, 0.1, 0.11), Vec3(0, 0, -0.095))});
  const TriMesh tube = shapes::concatenate({oriented(shapes::open_tube(0.03, 0.03, 64), tube_axis,
                                                     0.015 * tube_axis - Vec3(0, 0, 0.005)),
                                            shapes::box(Vec3(0.08, 0.08, 0.01), Vec3(0, 0, 0.025))});
  const double off = std::cos(3.0 * std::numbers::pi / 180.0);
  for (const bool tube_is_child : {false, true}) {
    SCOPED_TRACE(tube_is_child ? "tube is the child" : "tube is the parent");
    const TriMesh& child = tube_is_child ? tube : housing;
    const TriMesh& parent = tube_is_child ? housing : tube;
    clear_interface_axis_memo();
    const auto band = interface_axis(child, parent);
    ASSERT_TRUE(band.has_value());
    EXPECT_GT(std::abs(band->axis.dot(tube_axis)), off) << band->axis.transpose();
    EXPECT_EQ(band->from_parent, !tube_is_child);
    EXPECT_GT(tube_is_child ? band->wall_share : band->other_wall_share, 0.9);
  }
}

// Asked for one band, or for a housing, the line runs where that band is
// round about, not through the circle fitted to it: a round column (axis z)
// standing on a plate (in a ring, for the housing), with a lug on one side
// reaching down next to it, so the column's band takes in the lug's foot too
// and a circle fitted to it all lies 2 to 3 mm toward the lug; turned about
// the column's axis the lug matches itself about no centre, and the column
// does about its own. (A housing's band takes in more on the side the other
// part comes near as the joint turns, as the lug here.)
TEST(InterfaceAxis, OneBandsLineRunsWhereThatBandIsRoundNotWhereItsCircleFits) {
  for (const BandEvidence asked : {BandEvidence::One, BandEvidence::Housing}) {
    SCOPED_TRACE(asked == BandEvidence::One ? "one band" : "housing");
    const bool housing = asked == BandEvidence::Housing;
    const TriMesh parent = housing ? testing::bored_cylinder(0.0405, 0.06, 0.02, 64)
                                   : shapes::translated(shapes::cylinder(0.08, 0.01, 64), Vec3(0, 0, -0.005));
    const double foot = housing ? 0.01 : 0.0;
    for (const double lug : {0.0, 0.004, 0.008, 0.012}) {
      SCOPED_TRACE(lug > 0.0 ? "with a lug" : "round column alone");
      std::vector<TriMesh> pieces{shapes::translated(shapes::cylinder(0.04, 0.03 + 2.0 * foot, 64), Vec3(0, 0, 0.015))};
      if (lug > 0.0)
        pieces.push_back(shapes::box_between(Vec3(0.038, -0.006, foot), Vec3(0.04 + lug, 0.006, foot + 0.012)));
      clear_interface_axis_memo();
      const auto band = interface_axis(shapes::concatenate(pieces), parent, asked);
      ASSERT_TRUE(band.has_value());
      EXPECT_NEAR(std::abs(band->axis.z()), 1.0, 1e-3);
      const Vec3 off = band->center - band->center.dot(band->axis) * band->axis;
      EXPECT_LT(off.norm(), 0.0015) << band->center.transpose();
    }
  }
}

// A ball held in a closed socket, as the middle link of a wrist whose axes
// all meet at one point: the ball (of few facets, its pole tilted) and the
// socket's cup are round about every line through the centre, and the
// region the bands are drawn in, cut square, makes some lines look rounder
// than others, but none is an axis. Asked for one band, whichever side, no
// axis comes of it; the housing test refuses a ball as before.
TEST(InterfaceAxis, ABallHeldInASocketShowsNoAxisToOneBand) {
  const TriMesh ball = oriented(shapes::uv_sphere(0.02, 8, 12), Vec3(0.8, 0.5, -0.2));
  const TriMesh socket = shapes::concatenate({shapes::box_between(Vec3::Constant(-0.04), Vec3::Constant(0.04)),
                                              shapes::inverted(shapes::uv_sphere(0.0205, 48, 96))});
  for (const bool ball_is_child : {true, false}) {
    SCOPED_TRACE(ball_is_child ? "ball is the child" : "socket is the child");
    const TriMesh& child = ball_is_child ? ball : socket;
    const TriMesh& parent = ball_is_child ? socket : ball;
    for (const BandEvidence asked : {BandEvidence::One, BandEvidence::Housing}) {
      clear_interface_axis_memo();
      const auto band = interface_axis(child, parent, asked);
      EXPECT_FALSE(band.has_value()) << band->axis.transpose();
    }
  }
  clear_interface_axis_memo();
}

// Whether the other part turns onto itself about the axis is read on its
// surface in the region, not on its facets: a round bore turning over a
// square post (its corners in the bore) that runs on far below it, the
// post exported as it is and with every facet cut into four once, twice and
// three times. The post's long facets, cut finer, put more of their sample
// next to the bore, which a reading over whole facets took for a less
// round post; the answer is the same for every cut.
TEST(InterfaceAxis, TheOtherBandReadsTheSameHoweverFinelyItsPartIsCut) {
  constexpr double kR = 0.07;
  const TriMesh bore = testing::bored_cylinder(kR, kR + 0.01, 0.02, 64);
  TriMesh post = shapes::translated(shapes::cylinder(kR, 0.3, 4), Vec3(0, 0, -0.135));
  std::optional<bool> first;
  for (int cuts = 0; cuts <= 3; ++cuts, post = shapes::cut_in_four(post)) {
    SCOPED_TRACE(cuts);
    clear_interface_axis_memo();
    const auto band = interface_axis(bore, post, BandEvidence::One);
    if (!first) first = band.has_value();
    EXPECT_EQ(band.has_value(), *first);
    if (band) {
      EXPECT_NEAR(std::abs(band->axis.z()), 1.0, 1e-3);
    }
  }
  clear_interface_axis_memo();
}

// A prism on a convex outline (counter-clockwise in the xy plane, z ignored)
// from height z0 to z1.
TriMesh prism(const std::vector<Vec3>& outline, double z0, double z1) {
  const auto n = static_cast<std::int64_t>(outline.size());
  std::vector<Vec3> points;
  for (const double z : {z0, z1})
    for (const Vec3& p : outline) points.emplace_back(p.x(), p.y(), z);
  Vec3 middle = Vec3::Zero();
  for (const Vec3& p : outline) middle += Vec3(p.x(), p.y(), 0.0) / static_cast<double>(n);
  points.push_back(middle + Vec3(0, 0, z0));
  points.push_back(middle + Vec3(0, 0, z1));
  std::vector<std::array<std::int64_t, 3>> tris;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    tris.push_back({i, j, n + j});
    tris.push_back({i, n + j, n + i});
    tris.push_back({2 * n, j, i});
    tris.push_back({2 * n + 1, n + i, n + j});
  }
  return shapes::from_lists(points, tris);
}

// Two links lying one on the other at a knee, axis z: the upper one ends in a
// round housing; the lower one's end over the housing is rounded about the
// same axis, with its straight sides running on from the round end, and turns
// about the housing's axis (its edge draws the arc the housing turns in); a
// square-ended bar across the same housing stays fixed.
TEST(ClassifyJoint, RoundedLinkEndOnARoundHousingTurnsASquareEndDoesNot) {
  constexpr double kR = 0.025;
  const TriMesh upper = shapes::concatenate(
      {shapes::box(Vec3(0.06, 0.18, 0.01), Vec3(0, 0.07, -0.025)), shapes::translated(shapes::cylinder(kR, 0.02, 64), Vec3(0, 0, -0.01))});
  for (const bool rounded : {true, false}) {
    SCOPED_TRACE(rounded ? "rounded end" : "square end");
    std::vector<Vec3> outline{{kR, -0.15, 0}};
    if (rounded) {
      for (int i = 0; i <= 32; ++i) {
        const double a = std::numbers::pi * i / 32.0;
        outline.emplace_back(kR * std::cos(a), kR * std::sin(a), 0);
      }
    } else {
      outline.emplace_back(kR, kR, 0);
      outline.emplace_back(-kR, kR, 0);
    }
    outline.emplace_back(-kR, -0.15, 0);
    const TriMesh lower = prism(outline, 0.0, 0.012);
    const Vec3 contact(0.0, 0.0, 0.0);
    const JointPrediction j = classify_joint("upper", "lower", lower, triple(contact), 0.4, upper);
    if (rounded) {
      EXPECT_EQ(j.source, kSourceInterfaceSymmetry);
      expect_hinge(j, Vec3::UnitZ(), Vec3::Zero(), contact, 0.005);
    } else {
      EXPECT_EQ(j.kind, JointKind::FIXED) << j.source;
    }
  }
}

}  // namespace
}  // namespace kinemora::joints

namespace kinemora::joints {
namespace {

// A block in a U channel five times its length slides along it, also when
// it rests against the channel's end wall (its end face touches too).
TEST(ClassifyJoint, BlockInAChannelSlidesWhenItRestsAgainstItsStop) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "against the stop" : "free");
    std::vector<TriMesh> channel{box({0, -0.02, 0}, {0.2, 0.02, 0.005}), box({0, -0.02, 0.005}, {0.2, -0.015, 0.025}),
                                 box({0, 0.015, 0.005}, {0.2, 0.02, 0.025})};
    if (stop) channel.push_back(box({0, -0.015, 0.005}, {0.005, 0.015, 0.025}));
    const double x0 = stop ? 0.005 : 0.06;
    const TriMesh block = box({x0, -0.015, 0.005}, {x0 + 0.04, 0.015, 0.02});
    const Vec3 contact(x0 + 0.02, 0.0, 0.005);
    const JointPrediction j = classify_joint("channel", "carriage", block, triple(contact), 0.3, shapes::concatenate(channel));
    ASSERT_EQ(j.kind, JointKind::PRISMATIC) << j.source;
    EXPECT_EQ(j.source, kSourceChannelSlide);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs((*j.axis)[0]), 1.0, 1e-3);
  }
}

// A fin standing a clearance above a plain plate shows its lower sides to
// the contact patch as a block in a channel shows its walls, but the plate
// has no walls facing them: no channel. A block resting in a channel whose
// walls stand 2 mm off its sides slides.
TEST(ChannelAxis, AFinAClearanceOffAPlainPlateIsNoChannelABlockBetweenWallsSlides) {
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const TriMesh plate = box({0, -0.05, 0}, {0.4, 0.05, 0.01});
  for (const double gap : {0.002, 0.004}) {
    SCOPED_TRACE(gap);
    EXPECT_FALSE(channel_axis(box({0.1, -0.005, 0.01 + gap}, {0.2, 0.005, 0.05 + gap}), plate));
  }
  const TriMesh channel = shapes::concatenate({plate, box({0, -0.05, 0.01}, {0.4, -0.012, 0.04}),
                                               box({0, 0.012, 0.01}, {0.4, 0.05, 0.04})});
  const auto slide = channel_axis(box({0.1, -0.01, 0.01}, {0.2, 0.01, 0.025}), channel);
  ASSERT_TRUE(slide);
  EXPECT_NEAR(std::abs(slide->axis.x()), 1.0, 1e-3);
}

}  // namespace
}  // namespace kinemora::joints

namespace kinemora::joints {
namespace {

// Each point of an interface patch carries the unit normal of the face it
// was drawn on, on every face of many: a cylinder of 48 sides standing on a
// block meets it with its base and the foot of every side.
TEST(InterfacePatch, EachPointCarriesTheUnitNormalOfItsOwnFace) {
  const TriMesh can = geometry::shapes::cylinder(0.03, 0.08, 48);  // about z, from z = -0.04
  const TriMesh block = geometry::shapes::box(Vec3(0.2, 0.2, 0.02), Vec3(0.0, 0.0, -0.05));
  const auto patch = interface_patch(geometry::MeshRef(can.vertices, can.faces),
                                     geometry::MeshRef(block.vertices, block.faces), 1.0);
  ASSERT_TRUE(patch.has_value());
  ASSERT_EQ(patch->normals.size(), static_cast<std::size_t>(patch->points.rows()));
  std::vector<Vec3> seen;
  for (Eigen::Index i = 0; i < patch->points.rows(); ++i) {
    const Vec3 p = patch->points.row(i).transpose();
    const Vec3& n = patch->normals[static_cast<std::size_t>(i)];
    EXPECT_NEAR(n.norm(), 1.0, 1e-12);
    bool on_own = false;
    for (Eigen::Index f = 0; f < can.faces.rows() && !on_own; ++f) {
      const Vec3 a = can.vertices.row(can.faces(f, 0)).transpose();
      const Vec3 b = can.vertices.row(can.faces(f, 1)).transpose();
      const Vec3 c = can.vertices.row(can.faces(f, 2)).transpose();
      const Vec3 unit = (b - a).cross(c - a).normalized();
      if (std::abs(unit.dot(p - a)) > 1e-9) continue;
      // Inside the triangle: on the inner side of each edge.
      const bool inside = unit.dot((b - a).cross(p - a)) >= -1e-12 && unit.dot((c - b).cross(p - b)) >= -1e-12 &&
                          unit.dot((a - c).cross(p - c)) >= -1e-12;
      on_own = inside && (n - unit).norm() < 1e-12;
    }
    EXPECT_TRUE(on_own) << "point " << i;
    if (std::none_of(seen.begin(), seen.end(), [&](const Vec3& s) { return (s - n).norm() < 1e-9; }))
      seen.push_back(n);
  }
  // The base and many of the sides.
  EXPECT_GT(seen.size(), 10u);
}

}  // namespace
}  // namespace kinemora::joints
