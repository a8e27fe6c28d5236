// Joint scoring of one robot and the pooled report.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kinemora/benchmark/metrics.hpp"

namespace kinemora::benchmark {
namespace {

// Builds a true joint with defaults for a z axis through the origin and no limits, so a test
// spells out only what it varies. Passing nullopt for the origin matters: such a joint still
// counts and gets an axis error, but no hinge error.
GroundTruthJoint gt(std::string parent, std::string child, std::string type,
                    std::optional<Eigen::Vector3d> axis = Eigen::Vector3d(0, 0, 1),
                    std::optional<Eigen::Vector3d> origin = Eigen::Vector3d(0, 0, 0),
                    std::optional<std::pair<double, double>> limits = std::nullopt) {
  return {std::move(parent), std::move(child), std::move(type), axis, origin, limits, std::nullopt};
}

// The predicted counterpart of gt(), with the same default axis and origin, so a default pair
// agrees exactly and any error comes from a value the test sets.
JointPrediction pred(std::string parent, std::string child, JointKind kind, std::optional<Triple> axis = Triple{0, 0, 1},
                     Triple origin = {0, 0, 0}, std::optional<std::pair<double, double>> limits = std::nullopt) {
  JointPrediction p;
  p.parent = std::move(parent);
  p.child = std::move(child);
  p.kind = kind;
  p.axis = axis;
  p.origin_xyz = origin;
  p.limits = limits;
  return p;
}

double value(const Report& r, const std::string& key) {
  for (const auto& [k, v] : r)
    if (k == key) {
      if (const auto* d = std::get_if<double>(&v)) return *d;
      if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
      return std::numeric_limits<double>::quiet_NaN();  // absent
    }
  ADD_FAILURE() << "no key " << key;
  return 0.0;
}
// True only for a key that is present without a number. An unknown key comes back as 0.0 and so is
// not absent, besides failing in value().
bool absent(const Report& r, const std::string& key) { return std::isnan(value(r, key)); }

TEST(Metrics, FamiliesAndAxisGeometry) {
  EXPECT_EQ(joint_family("Revolute"), "rotary");
  EXPECT_EQ(joint_family("CONTINUOUS"), "rotary");
  EXPECT_EQ(joint_family("prismatic"), "prismatic");
  // Case is folded but spaces are not trimmed, so the leading blank makes this an unknown type,
  // and unknown types fall into "fixed".
  EXPECT_EQ(joint_family(" revolute"), "fixed");
  EXPECT_EQ(joint_family("floating"), "fixed");
  EXPECT_EQ(joint_family(JointKind::SCREW), "fixed");

  // An axis is a line without a sense: opposite directions differ by 0 degrees, which makes 90 the
  // largest possible error.
  EXPECT_DOUBLE_EQ(axis_angle_deg({0, 0, 1}, {0, 0, -1}), 0.0);
  EXPECT_DOUBLE_EQ(axis_angle_deg({1, 0, 0}, {0, 1, 0}), 90.0);
  // The cosine is 0 * 0.6 + 1 * 0.8 = 0.8, about 36.87 degrees.
  EXPECT_NEAR(axis_angle_deg({0, 0, 1}, {0, 0.6, 0.8}), std::acos(0.8) * 180.0 / M_PI, 1e-12);
  // An unusable axis is the worst answer, not a perfect one.
  EXPECT_DOUBLE_EQ(axis_angle_deg({std::nan(""), 0, 1}, {0, 0, 1}), 90.0);

  EXPECT_DOUBLE_EQ(point_to_line_dist({0, 0, 0}, {0, 0, 5}, {0, 0, 1}), 0.0);
  EXPECT_DOUBLE_EQ(point_to_line_dist({0, 0, 0}, {0.01, 0, 0}, {0, 0, 1}), 0.01);
  // The offset of 3 along the line does not count and the direction of length 2 is normalised,
  // leaving the 0.01 across it. Without the normalising the result would depend on the length of
  // the axis.
  EXPECT_DOUBLE_EQ(point_to_line_dist({0, 0, 0}, {0.01, 0, 3}, {0, 0, 2}), 0.01);
  // A zero direction defines no line, so the distance falls back to that between the two points:
  // sqrt(9 + 16) = 5.
  EXPECT_DOUBLE_EQ(point_to_line_dist({3, 4, 0}, {0, 0, 0}, {0, 0, 0}), 5.0);

  // The mean of the lower and upper differences: (|-1.0 + 1.5| + |1.0 - 2.0|) / 2 = (0.5 + 1.0) /
  // 2 = 0.75.
  EXPECT_DOUBLE_EQ(*limit_mae(std::pair{-1.0, 1.0}, std::pair{-1.5, 2.0}), 0.75);
  // With limits on one side only there is nothing to compare, so no sample results rather than a
  // zero that would flatter the mean.
  EXPECT_FALSE(limit_mae(std::nullopt, std::pair{0.0, 1.0}));
}

TEST(Metrics, ScoreCountsFamiliesAndSamples) {
  const std::vector<GroundTruthJoint> truth = {
      gt("base", "arm", "revolute", Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, 0), std::pair{-1.5, 2.0}),
      gt("arm", "slide", "prismatic", Eigen::Vector3d(1, 0, 0), std::nullopt),
      gt("slide", "tool", "revolute"),   // predicted prismatic: wrong family
      gt("tool", "cam", "fixed"),        // predicted spherical: both "fixed"
      gt("base", "wheel", "continuous"),  // no prediction
  };
  // The first and fourth predictions name their links in the reverse order of the truth and must
  // still match: a pair is unordered. The last is on a pair with no true joint.
  const std::vector<JointPrediction> preds = {
      pred("arm", "base", JointKind::REVOLUTE, Triple{0, 0, -1}, {0.01, 0, 0.3}, std::pair{-1.0, 1.0}),
      pred("arm", "slide", JointKind::PRISMATIC, Triple{0, 1, 0}),
      pred("slide", "tool", JointKind::PRISMATIC),
      pred("cam", "tool", JointKind::SPHERICAL),
      pred("x", "y", JointKind::REVOLUTE),
  };
  const RobotScore s = score_robot("r", "MIT", 6, truth, preds);
  EXPECT_EQ(s.num_gt_joints, 5);
  EXPECT_EQ(s.num_predicted, 5);
  EXPECT_EQ(s.structure_matched, 4);
  // Right families: base-arm, arm-slide, and tool-cam, where fixed and spherical share a family.
  // The slide-tool pair matches but has the wrong one.
  EXPECT_EQ(s.type_correct, 3);
  EXPECT_EQ(s.rotary_gt, 3);
  EXPECT_EQ(s.rotary_detected, 1);
  // Predictions of a family are counted on matched pairs only. The revolute x-y joint is therefore
  // missing here, though it is one of the five in num_predicted. Both prismatic predictions lie on
  // matched pairs, hence 2 below.
  EXPECT_EQ(s.rotary_predicted, 1);
  EXPECT_EQ(s.pris_gt, 1);
  EXPECT_EQ(s.pris_detected, 1);
  EXPECT_EQ(s.pris_predicted, 2);
  // Only a matched joint of the right moving family gives an axis sample: base-arm 0 degrees
  // despite the flipped sign, arm-slide 90. The wrong-family and fixed pairs add none.
  ASSERT_EQ(s.axis_errors_deg.size(), 2u);
  EXPECT_DOUBLE_EQ(s.axis_errors_deg[0], 0.0);
  EXPECT_DOUBLE_EQ(s.axis_errors_deg[1], 90.0);
  // The hinge error needs the true origin; the prismatic joint has none.
  ASSERT_EQ(s.hinge_errors_m.size(), 1u);
  // The predicted origin is (0.01, 0, 0.3). The 0.3 runs along the hinge axis and is no error,
  // since any point on the axis describes the same hinge.
  EXPECT_DOUBLE_EQ(s.hinge_errors_m[0], 0.01);
  EXPECT_EQ(s.limit_maes, std::vector<double>{0.75});
  EXPECT_DOUBLE_EQ(s.structure_recall(), 0.8);
  EXPECT_DOUBLE_EQ(s.structure_precision(), 0.8);
  // Accuracy is taken over the matched joints, 3 of 4, not over all five true ones, so a missed
  // joint lowers recall alone.
  EXPECT_DOUBLE_EQ(s.type_accuracy(), 0.75);
}

TEST(Metrics, PrecisionCountsEachMatchedPairOnce) {
  // Two true joints on one pair match the one prediction there: both count
  // for recall, but the prediction is right once.
  const RobotScore s = score_robot("r", "", 2, {gt("a", "b", "revolute"), gt("b", "a", "fixed")},
                                   {pred("a", "b", JointKind::REVOLUTE)});
  EXPECT_EQ(s.structure_matched, 2);
  EXPECT_DOUBLE_EQ(s.structure_recall(), 1.0);
  EXPECT_DOUBLE_EQ(s.structure_precision(), 1.0);

  // A later prediction on the same pair replaces the earlier one; both count as predicted.
  const RobotScore t = score_robot("r", "", 2, {gt("a", "b", "revolute")},
                                   {pred("a", "b", JointKind::REVOLUTE), pred("b", "a", JointKind::FIXED)});
  // The surviving prediction is the fixed one, which is the wrong family for a revolute joint.
  // Precision is then one matched pair over two predictions.
  EXPECT_EQ(t.type_correct, 0);
  EXPECT_DOUBLE_EQ(t.structure_precision(), 0.5);

  // With no joints on either side each ratio has a zero denominator and must come out as 0.0, not
  // NaN.
  const RobotScore empty = score_robot("r", "", 1, {}, {});
  EXPECT_DOUBLE_EQ(empty.structure_recall(), 0.0);
  EXPECT_DOUBLE_EQ(empty.structure_precision(), 0.0);
  EXPECT_DOUBLE_EQ(empty.type_accuracy(), 0.0);
}

TEST(Metrics, EmptyAggregateReportsFallbacks) {
  // Without data a figure is either 0 or absent, and the two lists below pin which is which.
  // Together with the exact dump this also fixes the order of the keys and which are written as
  // integers.
  const Report r = Aggregate{}.report();
  ASSERT_EQ(r.size(), 18u);
  EXPECT_EQ(r.front().first, "robots");
  EXPECT_EQ(r.back().first, "limit_samples");
  for (const char* zero : {"robots", "structure_recall", "structure_precision", "type_accuracy_on_matched",
                           "rotary_recall", "axis_within_5deg", "axis_within_15deg", "axis_samples", "hinge_samples"})
    EXPECT_EQ(value(r, zero), 0.0) << zero;
  for (const char* none : {"rotary_precision", "prismatic_recall", "prismatic_precision", "axis_median_deg",
                           "hinge_median_m", "limit_mae_placeholder"})
    EXPECT_TRUE(absent(r, none)) << none;
  EXPECT_EQ(report_json(r).dump(), R"({"robots":0,"parts":0,"gt_joints":0,"structure_recall":0.0,)"
                                   R"("structure_precision":0.0,"type_accuracy_on_matched":0.0,"rotary_recall":0.0,)"
                                   R"("rotary_precision":null,"prismatic_recall":null,"prismatic_precision":null,)"
                                   R"("axis_median_deg":null,"axis_within_5deg":0.0,"axis_within_15deg":0.0,)"
                                   R"("axis_samples":0,"hinge_median_m":null,"hinge_samples":0,)"
                                   R"("limit_mae_placeholder":null,"limit_samples":0})");
}

TEST(Metrics, AggregatePoolsCountsAndSamples) {
  RobotScore a{"a", "MIT", 4, 3};
  // The precision uses matched_pairs and the recall structure_matched, so a hand-built score has
  // to set both.
  a.structure_matched = a.matched_pairs = 2;
  a.num_predicted = 3;
  a.axis_errors_deg = {3.0, 20.0};
  a.hinge_errors_m = {0.002};
  a.limit_maes = {0.123456};
  RobotScore b{"b", "MIT", 2, 1};
  b.structure_matched = b.matched_pairs = 1;
  b.num_predicted = 1;
  b.axis_errors_deg = {5.0, 10.0};
  b.hinge_errors_m = {0.001};
  Aggregate agg;
  agg.add(a);
  agg.add(b);
  const Report r = agg.report();
  EXPECT_EQ(value(r, "robots"), 2);
  EXPECT_EQ(value(r, "parts"), 6);
  EXPECT_EQ(value(r, "structure_recall"), 0.75);  // 3 of 4, not the mean of the robots' recalls
  EXPECT_EQ(value(r, "axis_median_deg"), 10.0);   // upper median of four
  // The bound is inclusive: 3.0 and 5.0 count, 10.0 and 20.0 do not, giving 2 of 4. Within 15
  // degrees 10.0 joins them.
  EXPECT_EQ(value(r, "axis_within_5deg"), 0.5);
  EXPECT_EQ(value(r, "axis_within_15deg"), 0.75);
  // The upper median again: of 0.001 and 0.002 it is the larger.
  EXPECT_EQ(value(r, "hinge_median_m"), 0.002);
  // Figures are rounded to four places in the report; 0.123456 becomes 0.1235.
  EXPECT_EQ(value(r, "limit_mae_placeholder"), 0.1235);
  // The pooled samples stay in the order they were added even after report() has taken its median,
  // so reporting does not reorder them.
  EXPECT_EQ(agg.axis_errors_deg, (std::vector<double>{3.0, 20.0, 5.0, 10.0}));

  // Scores are not told apart by name: adding one robot twice doubles its counts and samples.
  // Recall is 4 of 6, rounded to 0.6667.
  Aggregate twice;
  twice.add(a);
  twice.add(a);
  EXPECT_EQ(value(twice.report(), "structure_recall"), 0.6667);
  EXPECT_EQ(twice.gt_joints, 6);
  EXPECT_EQ(twice.axis_errors_deg.size(), 4u);
  EXPECT_EQ(report_value_text(ReportValue{0.6667}), "0.6667");
  EXPECT_EQ(report_value_text(ReportValue{1.0}), "1.0");
  EXPECT_EQ(report_value_text(ReportValue{}), "None");
}

}  // namespace
}  // namespace kinemora::benchmark
