// Candidate reconciliation, source rank and the confident-fixed upgrade.
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kinemora/joints/reconcile.hpp"

namespace kinemora::joints {
namespace {

// Both part names are fixed, so two candidates differ only in source, confidence and kind, the
// inputs the tests below vary.
JointPrediction candidate(const std::string& source, double confidence, JointKind kind = JointKind::REVOLUTE) {
  JointPrediction p;
  p.parent = "a";
  p.child = "b";
  p.kind = kind;
  p.source = source;
  p.confidence = confidence;
  return p;
}

// The B-rep record is present whatever the flags say, and its features are default-constructed. A
// test built on this can therefore depend on which feature lists are non-empty, not on radii or
// axes; cylinder_part supplies real geometry where that matters.
AssemblyPart brep_part(bool cylinders, bool planes, bool spheres) {
  AssemblyPart part;
  part.mesh.brep = BRepFeatures{};
  if (cylinders) part.mesh.brep->cylinders.push_back({});
  if (planes) part.mesh.brep->planes.push_back({});
  if (spheres) part.mesh.brep->spheres.push_back({});
  return part;
}

// The family must match whole and in lower case: "geom:x" and "BREP:x" rank 0. A source without a
// colon is its own family, so "brep" still gives 3, and "ml:a:b" is cut at the first colon and
// gives 2.
TEST(SourceRank, ByFamilyBeforeTheFirstColon) {
  const std::pair<const char*, int> cases[] = {
      {"brep:coaxial-pair", 3}, {"ml:gnn", 2},   {"geometric:whole-symmetry", 1}, {"geom:x", 0},
      {"step:ap242-x", 0},      {"default", 0},  {"brep", 3},                     {"BREP:x", 0},
      {"ml:a:b", 2},            {"", 0},
  };
  for (const auto& [source, rank] : cases) EXPECT_EQ(source_rank(candidate(source, 0.5)), rank) << source;
}

// The digits are decided by the stored double, not by the decimal as typed. Multiplying by 1000
// before rounding adds a rounding of its own, which can turn a value just beside a tie into an
// exact tie and lose the side it was on.
TEST(RoundConfidence, ThreeDecimalsOfTheExactValue) {
  EXPECT_DOUBLE_EQ(round_confidence(0.0625), 0.062);  // an exact tie goes to even
  EXPECT_DOUBLE_EQ(round_confidence(0.1235), 0.123);  // stored just below ...5
  EXPECT_DOUBLE_EQ(round_confidence(0.0005), 0.001);  // stored just above ...5
  EXPECT_DOUBLE_EQ(round_confidence(0.9004), 0.9);
  EXPECT_TRUE(std::isnan(round_confidence(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Reconcile, ConfidenceThenRankThenArgumentOrder) {
  struct Case {
    const char* what;
    JointPrediction first, second;
    int winner;  // 0 or 1
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Confidences are compared after rounding to three decimals: 0.9004 becomes 0.9 and ties, so
  // rank decides (brep 3 over geometric 1), while 0.9006 becomes 0.901 and wins outright. NaN is
  // tried in both positions because every ordered comparison with it is false, so a plain "greater
  // than" could make the result depend on argument order.
  const Case cases[] = {
      {"equal confidence: B-rep outranks geometric", candidate("geometric:x", 0.9), candidate("brep:y", 0.9), 1},
      {"equal after rounding", candidate("geometric:x", 0.9004), candidate("brep:y", 0.9), 1},
      {"higher after rounding", candidate("geometric:x", 0.9006), candidate("brep:y", 0.9), 0},
      {"learned outranks geometric", candidate("geometric:x", 0.7), candidate("ml:gnn", 0.7), 1},
      {"unranked tie: the first", candidate("step:a", 0.5), candidate("other:b", 0.5), 0},
      {"higher confidence beats rank", candidate("brep:y", 0.6), candidate("geometric:x", 0.61), 1},
      {"NaN never wins (first)", candidate("brep:y", nan), candidate("geometric:x", 0.1), 1},
      {"NaN never wins (second)", candidate("geometric:x", 0.1), candidate("brep:y", nan), 0},
  };
  for (const Case& c : cases) {
    const JointPrediction expected = c.winner == 0 ? c.first : c.second;
    const JointPrediction got = reconcile({c.first, c.second});
    // The two sources differ in every case, so the source alone tells which candidate won.
    EXPECT_EQ(got.source, expected.source) << c.what;
    EXPECT_TRUE(got.confidence == expected.confidence || std::isnan(expected.confidence)) << c.what;
  }
  // Absent candidates are dropped and change nothing; the winner keeps its raw confidence.
  const JointPrediction got = reconcile({std::nullopt, candidate("geometric:x", 0.9004), std::nullopt});
  EXPECT_EQ(got.confidence, 0.9004);
  EXPECT_THROW(reconcile({std::nullopt, std::nullopt}), std::invalid_argument);
}

// The upgrade edits the prediction in place and needs a cylinder or a plane on both parts; spheres
// alone do not count.
TEST(ConfidentFixed, OnlyLowRigidResultsBetweenTwoBrepParts) {
  const AssemblyPart planes = brep_part(false, true, false), cylinders = brep_part(true, false, false);
  const AssemblyPart spheres_only = brep_part(false, false, true), mesh_only{};

  JointPrediction geom = candidate("geometric:fixed-default", 0.5, JointKind::FIXED);
  maybe_confident_fixed(geom, planes, cylinders);
  EXPECT_EQ(geom.confidence, kConfidentFixed);
  EXPECT_EQ(geom.source, "brep:rigid-contact");

  // A learned result gets the raised confidence but keeps its own source, unlike the geometric one
  // above, which is relabelled as B-rep.
  JointPrediction learned = candidate("ml:tier1", 0.6, JointKind::FIXED);
  maybe_confident_fixed(learned, planes, planes);
  EXPECT_EQ(learned.confidence, kConfidentFixed);
  EXPECT_EQ(learned.source, "ml:tier1");

  struct Unchanged {
    const char* what;
    JointPrediction pred;
    const AssemblyPart& parent;
    const AssemblyPart& child;
  };
  // Each entry breaks one condition of the upgrade. The first has a geometric source, so a relabel
  // would show even if the confidence came out the same.
  const Unchanged cases[] = {
      {"already at 0.88", candidate("geometric:x", 0.88, JointKind::FIXED), planes, planes},
      {"movable", candidate("geometric:x", 0.5, JointKind::REVOLUTE), planes, planes},
      {"child has spheres only", candidate("geometric:x", 0.5, JointKind::FIXED), planes, spheres_only},
      {"parent without B-rep", candidate("geometric:x", 0.5, JointKind::FIXED), mesh_only, planes},
  };
  for (const Unchanged& c : cases) {
    JointPrediction p = c.pred;
    maybe_confident_fixed(p, c.parent, c.child);
    // Comparing the whole prediction also catches a change to a field the case does not name.
    EXPECT_EQ(p, c.pred) << c.what;
  }
}

// A pin in a bore: both parts carry a cylinder on the z axis, radii 5 and 5.2 mm.
AssemblyPart cylinder_part(double radius, Triple axis_origin = {0.0, 0.0, 0.0}) {
  AssemblyPart p;
  BRepFeatures f;
  f.cylinders.push_back(CylinderFeature{axis_origin, {0.0, 0.0, 1.0}, radius, 1e-4});
  // Every part gets the same plane, so the cases below differ only in their cylinders.
  f.planes.push_back(PlaneFeature{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 1e-3});
  p.mesh.brep = f;
  return p;
}

// The mark needs a fixed joint with source "brep:rigid-contact", coaxial cylinders of nearly equal
// radius and a contact near their axis. Each later case departs from the matching pair in one of
// these respects, and its source must survive.
TEST(Reconcile, RigidGuessOnAPinInABoreIsMarked) {
  const AssemblyPart pin = cylinder_part(0.005), bore = cylinder_part(0.0052);
  // Shifted 100 mm along x, this bore's axis stays parallel to the pin's but is no longer the same
  // line, so matching directions alone are not enough.
  const AssemblyPart offset_bore = cylinder_part(0.0052, {0.1, 0.0, 0.0});
  // A 20 mm radius leaves 15 mm around the 5 mm pin, against 0.2 mm for the mating bore.
  const AssemblyPart wide_bore = cylinder_part(0.02);
  // The point lies 10 mm up the shared z axis, at zero radial distance; the far contact below is
  // 50 mm off it, ten pin radii.
  const Triple on_axis{0.0, 0.0, 0.01};
  struct Case {
    const char* what;
    JointPrediction pred;
    const AssemblyPart& parent;
    const AssemblyPart& child;
    Triple contact;
    std::string source;
  };
  const Case cases[] = {
      {"pin in bore", candidate("brep:rigid-contact", 0.88, JointKind::FIXED), bore, pin, on_axis,
       "brep:rigid-on-cylinder"},
      {"bore on pin (either way round)", candidate("brep:rigid-contact", 0.88, JointKind::FIXED), pin, bore,
       on_axis, "brep:rigid-on-cylinder"},
      {"cylinders not coaxial", candidate("brep:rigid-contact", 0.88, JointKind::FIXED), offset_bore, pin, on_axis,
       "brep:rigid-contact"},
      {"radii do not mate", candidate("brep:rigid-contact", 0.88, JointKind::FIXED), wide_bore, pin,
       {0.0, 0.0, 0.01}, "brep:rigid-contact"},
      {"contact far from the axis", candidate("brep:rigid-contact", 0.88, JointKind::FIXED), bore, pin,
       {0.05, 0.0, 0.0}, "brep:rigid-contact"},
      {"a deliberate press fit stays", candidate("brep:press-fit", 0.9, JointKind::FIXED), bore, pin, on_axis,
       "brep:press-fit"},
      {"a hinge stays", candidate("brep:rigid-contact", 0.88, JointKind::REVOLUTE), bore, pin, on_axis,
       "brep:rigid-contact"},
  };
  for (const Case& c : cases) {
    JointPrediction p = c.pred;
    mark_rigid_on_cylinder(p, c.parent, c.child, c.contact);
    EXPECT_EQ(p.source, c.source) << c.what;
    // Marking changes the source only; the confidence must come through exactly, in marked and
    // unmarked cases alike.
    EXPECT_EQ(p.confidence, c.pred.confidence) << c.what;
  }
}

}  // namespace
}  // namespace kinemora::joints
