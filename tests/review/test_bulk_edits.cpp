/*
 * Runs edits that change many joint rows of an in-memory review document in one call: fasteners
 * become fixed, revolute wheels continuous, one row is copied to its numbered siblings, and
 * coaxial duplicates are fixed. The tests build rows with row(), wrap them with doc_of(), run an
 * edit and then check both the returned count and the rows, often against a copy taken before. The
 * fastener and wheel edits count changed rows, so a second run gives 0, while propagation counts
 * siblings whether or not they change.
 */
#include "kinemora/review/bulk_edits.hpp"

#include <gtest/gtest.h>

namespace kinemora::review {
namespace {

using Limits = std::optional<std::vector<double>>;

// Fills the fields an edit should leave alone with recognisable values, so a stray write shows up
// in a comparison. Every kind except the exact text "fixed" gets the z axis. All rows start at the
// same origin with equal confidence, so tests of coaxial rows set only what differs.
JointReview row(std::string child, std::string kind, Limits limits = std::nullopt, std::string parent = "base") {
  JointReview r;
  r.parent = std::move(parent);
  r.child = std::move(child);
  r.kind = std::move(kind);
  r.limits = std::move(limits);
  r.origin_xyz = {0.0, 0.0, 0.0};
  r.origin_rpy = {0.0, 0.0, 0.0};
  r.confidence = 0.5;
  r.source = "geometric:whole-symmetry";
  r.notes = "kept";
  if (r.kind != "fixed") r.axis = std::vector<double>{0.0, 0.0, 1.0};
  return r;
}

ReviewDocument doc_of(std::vector<JointReview> rows) {
  ReviewDocument doc{.robot_name = "bot"};
  doc.joints = std::move(rows);
  // A marker value that lets a test see whether an edit touched the summary.
  doc.gate_summary = {{"threshold", 0.85}};
  return doc;
}

const Limits kLimits = std::vector<double>{-1.0, 1.0};

TEST(BulkEdits, FastenersBecomeFixedAndOnlyChangesAreCounted) {
  auto doc = doc_of({row("M3x10_screw", "revolute", kLimits), row("bolt_2", "fixed", kLimits),
                     row("hex_nut", "continuous"), row("arm", "revolute", kLimits)});
  const ReviewDocument before = doc;
  // Three names are fasteners, but bolt_2 is already fixed and is not counted, which leaves the
  // screw and the nut.
  EXPECT_EQ(merge_fasteners(doc), 2);
  EXPECT_EQ(doc.joints[0].kind, "fixed");
  EXPECT_FALSE(doc.joints[0].limits);
  EXPECT_EQ(doc.joints[1], before.joints[1]);  // already fixed: limits kept
  EXPECT_EQ(doc.joints[2].kind, "fixed");
  EXPECT_EQ(doc.joints[3], before.joints[3]);
  // Nothing but kind and limits moves; the gate summary is not recomputed.
  EXPECT_EQ(doc.joints[0].source, before.joints[0].source);
  // The axis stays on a row that has just become fixed, unlike in set_joint, which drops it.
  EXPECT_EQ(doc.joints[0].axis, before.joints[0].axis);
  EXPECT_EQ(doc.gate_summary, before.gate_summary);
  EXPECT_EQ(merge_fasteners(doc), 0);
}

TEST(BulkEdits, RevoluteWheelsBecomeContinuousWithoutLimits) {
  // Names match anywhere in the text and in any case: "Satire_plate" counts because it contains
  // "tire". The kind ignores case as well, so "Revolute" is converted. The roller is already
  // continuous and keeps its limits, and prismatic and fixed rows are left alone whatever their
  // name.
  auto doc = doc_of({row("frontWHEELhub", "revolute", kLimits), row("Tyre_left", "Revolute", kLimits),
                     row("conveyor_roller_3", "continuous", kLimits), row("wheel_slide", "prismatic", kLimits),
                     row("caster_mount", "fixed"), row("Satire_plate", "revolute"), row("arm", "revolute", kLimits),
                     row("", "revolute")});
  const ReviewDocument before = doc;
  EXPECT_EQ(set_wheels_continuous(doc), 3);
  for (int i : {0, 1, 5}) {
    EXPECT_EQ(doc.joints[i].kind, "continuous") << i;
    EXPECT_FALSE(doc.joints[i].limits) << i;
  }
  for (int i : {2, 3, 4, 6, 7}) EXPECT_EQ(doc.joints[i], before.joints[i]) << i;
  EXPECT_EQ(set_wheels_continuous(doc), 0);
}

TEST(BulkEdits, InstanceBaseNames) {
  // Suffixes are removed repeatedly: "bolt_12_left" loses "_left" and then "_12". Only one
  // separator goes with each word, so "arm__left" keeps an underscore. "12" and "(2)" stay whole,
  // since removing the number would leave nothing, and "FL" is not a side suffix although "RH" is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Servo_Horn_1", "Servo_Horn"}, {"finger_L", "finger"},   {"finger_R", "finger"}, {"wheel (2)", "wheel"},
      {"part-07", "part"},            {"arm_RH", "arm"},        {"M3", "M"},            {"Wheel_FL", "Wheel_FL"},
      {"link (3)", "link"},           {"part_(4)", "part"},     {"pin-_(7)", "pin"},    {"bolt_12_left", "bolt"},
      {"arm__left", "arm_"},          {"12", "12"},             {"(2)", "(2)"},         {"servo 1 ", "servo"},
      {"  plate  ", "plate"},         {"", ""},                 {"Servo_Horn", "Servo_Horn"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(instance_base(name), base) << '"' << name << '"';
}

TEST(BulkEdits, InstanceGroupsKeepOnlyRepeatedBases) {
  const auto doc = doc_of({row("Servo_Horn_1", "revolute"), row("plate", "fixed"), row("finger_L", "revolute"),
                           row("Servo_Horn_2", "fixed"), row("finger_R", "revolute"), row("plate", "fixed"),
                           row("servo_horn_3", "fixed")});
  // Groups follow the first appearance of their base, and members follow document order. Two rows
  // with the same name form a group too. Bases are compared with case, so servo_horn_3 stands
  // alone and is left out.
  const InstanceGroups expected = {{"Servo_Horn", {"Servo_Horn_1", "Servo_Horn_2"}},
                                   {"plate", {"plate", "plate"}},
                                   {"finger", {"finger_L", "finger_R"}}};
  EXPECT_EQ(instance_groups(doc), expected);
  EXPECT_TRUE(instance_groups(doc_of({})).empty());
}

TEST(BulkEdits, PropagationCopiesTheSourceToEverySibling) {
  auto doc = doc_of({row("Servo_Horn", "revolute", kLimits), row("Servo_Horn_1", "fixed"),
                     row("Servo_Horn_2", "prismatic", std::nullopt, "other_parent"), row("Servo_Arm", "fixed")});
  // A y axis and a set actuated flag differ from what row() gives, so the checks below can tell a
  // copied value from a default.
  doc.joints[0].axis = std::vector<double>{0.0, 1.0, 0.0};
  doc.joints[0].actuated = true;
  const JointReview unrelated = doc.joints[3];
  // The source is not counted. Servo_Horn_2 is, although it hangs from another parent, because
  // only the base name makes a sibling.
  EXPECT_EQ(propagate_to_instances(doc, "Servo_Horn"), 2);
  for (int i : {1, 2}) {
    EXPECT_EQ(doc.joints[i].kind, "revolute");
    EXPECT_EQ(doc.joints[i].axis, doc.joints[0].axis);
    EXPECT_EQ(doc.joints[i].limits, kLimits);
    EXPECT_EQ(doc.joints[i].actuated, true);
    EXPECT_EQ(doc.joints[i].source, "geometric:whole-symmetry");  // no tag is changed
  }
  EXPECT_EQ(doc.joints[2].parent, "other_parent");
  EXPECT_EQ(doc.joints[3], unrelated);
  // The siblings hold copies: editing the source afterwards leaves them be.
  (*doc.joints[0].limits)[0] = -2.0;
  EXPECT_EQ(doc.joints[1].limits, kLimits);
  // Counted again although nothing changes; unknown or lone sources give 0.
  EXPECT_EQ(propagate_to_instances(doc, "Servo_Horn_1"), 2);
  EXPECT_EQ(propagate_to_instances(doc, "nobody"), 0);
  EXPECT_EQ(propagate_to_instances(doc, "Servo_Arm"), 0);
}

// Two revolute rows; the second's axis, origin, parent and confidence vary.
struct CoaxialCase {
  const char* name;
  std::vector<double> axis2;
  std::vector<double> origin2;
  std::string parent2;
  // The expected return value, which also decides whether row a should end up fixed.
  int fixed;
};

TEST(BulkEdits, CoaxialDuplicatesCollapseOntoTheMostConfidentRow) {
  // Only the distance across the axis counts, so 0.3 m along it still groups while 2 mm sideways
  // does not. Opposite directions describe the same line. A zero axis has no direction to compare,
  // so that row joins no group.
  const std::vector<CoaxialCase> cases = {
      {"opposite axis, 0.5 mm across", {0, 0, -1}, {0.0005, 0, 0}, "base", 1},
      {"0.3 m along the axis", {0, 0, 1}, {0, 0, 0.3}, "base", 1},
      {"other parent", {0, 0, -1}, {0.0005, 0, 0}, "other", 0},
      {"2 mm across", {0, 0, 1}, {0.002, 0, 0}, "base", 0},
      {"6 degrees apart", {std::sin(6 * M_PI / 180), 0, std::cos(6 * M_PI / 180)}, {0, 0, 0}, "base", 0},
      {"zero axis", {0, 0, 0}, {0, 0, 0}, "base", 0},
  };
  for (const auto& c : cases) {
    auto doc = doc_of({row("a", "revolute"), row("b", "revolute", std::nullopt, c.parent2)});
    doc.joints[0].confidence = 0.6;
    doc.joints[1].confidence = 0.9;
    doc.joints[1].axis = c.axis2;
    doc.joints[1].origin_xyz = c.origin2;
    EXPECT_EQ(collapse_coaxial_duplicates(doc), c.fixed) << c.name;
    // The reference itself is demoted when a later member is more confident.
    EXPECT_EQ(doc.joints[0].kind, c.fixed ? "fixed" : "revolute") << c.name;
    // Row b stays revolute in all cases: either it wins with 0.9 against 0.6, or the rows were not
    // grouped.
    EXPECT_EQ(doc.joints[1].kind, "revolute") << c.name;
  }
}

TEST(BulkEdits, CoaxialGroupsAreJudgedAgainstTheirFirstMember) {
  // b is within 1 mm of a, c within 1 mm of b but not of a; a continuous
  // row on the same line is never grouped; equal confidences keep the earliest.
  auto doc = doc_of({row("a", "revolute"), row("b", "revolute"), row("c", "revolute"), row("d", "continuous")});
  doc.joints[1].origin_xyz = {0.0008, 0, 0};
  doc.joints[2].origin_xyz = {0.0016, 0, 0};
  // Only b is fixed: it lies 0.8 mm from a, while c lies 1.6 mm from a and is not drawn in through
  // b.
  EXPECT_EQ(collapse_coaxial_duplicates(doc), 1);
  EXPECT_EQ(doc.joints[0].kind, "revolute");
  EXPECT_EQ(doc.joints[1].kind, "fixed");
  EXPECT_EQ(doc.joints[2].kind, "revolute");
  EXPECT_EQ(doc.joints[3].kind, "continuous");
  // Wider tolerances, given by name.
  auto wide = doc_of({row("a", "revolute"), row("b", "revolute")});
  // 4 mm apart is beyond the default, which already rejects 2 mm, but within the 0.005 m passed
  // below.
  wide.joints[1].origin_xyz = {0.004, 0, 0};
  EXPECT_EQ(collapse_coaxial_duplicates(wide, {.dist_tol = 0.005}), 1);
}

}  // namespace
}  // namespace kinemora::review
