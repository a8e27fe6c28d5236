// The accuracy scorecard's records and both renderings, from scores built in
// the test; the Markdown tables are compared with golden files.
#include <gtest/gtest.h>

#include "kinemora/benchmark/scorecard.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::benchmark {
namespace {

// Golden files are read from the source tree, so the test does not depend on the working
// directory.
std::string golden(const std::string& name) {
  return read_text_file(std::filesystem::path(KINEMORA_SOURCE_DIR) / "tests/benchmark/golden" / name);
}

// A case without parts or joints. That is enough here because the scorecard takes its counts from
// the score handed over with the case.
ScorecardCase named(const std::string& name, const std::string& type) { return {name, type, "MIT", {}, {}}; }

// A score for a robot whose true joints are all rotary. There are as many predictions as true
// joints and each match is its own pair, so structure recall and precision are equal. Callers keep
// correct <= matched <= gt, or the ratios would exceed 1.
RobotScore score(int gt, int matched, int correct, std::vector<double> axis = {}) {
  RobotScore s;
  s.num_parts = gt + 1;
  s.num_gt_joints = gt;
  s.num_predicted = gt;
  s.structure_matched = matched;
  s.matched_pairs = matched;
  s.type_correct = correct;
  s.rotary_gt = gt;
  s.rotary_detected = correct;
  s.rotary_predicted = matched;
  s.axis_errors_deg = std::move(axis);
  return s;
}

// The keys in the order the object iterates them, so comparing the result checks the order of the
// output as well as its content.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Scorecard, EmptyScorecardRenders) {
  const Scorecard card;
  const Json doc = card.to_dict();
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "overall", "by_input_type", "per_robot"}));
  EXPECT_EQ(doc["schema"], "kinemora.scorecard/1");
  const Json& overall = doc["overall"];
  // The 18 figures of the pooled report plus corrections_per_robot, which comes last.
  EXPECT_EQ(overall.size(), 19u);
  // The dumped text is compared, not the number, because 0 and 0.0 are equal as numbers but counts
  // must be written as integers and ratios as reals.
  for (const char* k : {"robots", "parts", "gt_joints", "axis_samples", "hinge_samples", "limit_samples"})
    EXPECT_EQ(overall[k].dump(), "0") << k;
  for (const char* k : {"structure_recall", "structure_precision", "type_accuracy_on_matched", "rotary_recall",
                        "axis_within_5deg", "axis_within_15deg"})
    EXPECT_EQ(overall[k].dump(), "0.0") << k;
  for (const char* k : {"rotary_precision", "prismatic_recall", "prismatic_precision", "axis_median_deg",
                        "hinge_median_m", "limit_mae_placeholder", "corrections_per_robot"})
    EXPECT_TRUE(overall[k].is_null()) << k;
  EXPECT_EQ(keys(overall).back(), "corrections_per_robot");
  // Without robots these are an empty object and an empty array, never null, so a reader can loop
  // over them unchecked.
  EXPECT_EQ(doc["by_input_type"], Json::object());
  EXPECT_EQ(doc["per_robot"], Json::array());
  EXPECT_EQ(card.to_markdown(), golden("scorecard_empty.md"));
}

TEST(Scorecard, TypesSortByCodePointAndRenderStably) {
  Scorecard card;
  // The types "step" and "STEP" are kept apart, since the type is not folded to one case. By code
  // point capitals sort before small letters, so "STEP" comes first in the document although it
  // was added fourth.
  card.add(named("a", "step"), score(1, 1, 1, {1.0, 2.0}), 1);
  card.add(named("b", "mesh"), score(16, 1, 1, {3.0, 4.0}), 2);
  card.add(named("c", "onshape"), score(3, 2, 1), 0);
  card.add(named("d", "STEP"), score(16, 3, 2, {20.0}), 1);
  // A robot without joints still gets a row and counts in the mesh average of corrections; its
  // ratios fall back to 0.0.
  card.add(named("e", "mesh"), score(0, 0, 0), 1);

  const std::string md = card.to_markdown();
  EXPECT_EQ(md, golden("scorecard_types.md"));
  const Json doc = card.to_dict();
  EXPECT_EQ(keys(doc["by_input_type"]), (std::vector<std::string>{"STEP", "mesh", "onshape", "step"}));
  EXPECT_EQ(doc.dump().find("_label"), std::string::npos);
  // Rendering must leave the card unchanged: a second document and a second table, made after both
  // have been rendered once, equal the first.
  EXPECT_EQ(card.to_dict(), doc);
  EXPECT_EQ(card.to_markdown(), md);

  // Corrections 2 and 1 average to 1.5, a single 0 is 0.0 (not absent).
  EXPECT_EQ(doc["by_input_type"]["mesh"]["corrections_per_robot"].dump(), "1.5");
  EXPECT_EQ(doc["by_input_type"]["onshape"]["corrections_per_robot"].dump(), "0.0");
  EXPECT_EQ(doc["overall"]["robots"], 5);
  // The mesh bucket holds 3.0 and 4.0: the median is the upper middle, never their mean.
  EXPECT_EQ(doc["by_input_type"]["mesh"]["axis_median_deg"].dump(), "4.0");

  // Rows in scoring order with their ten keys; ratios to three places, ties to even.
  const Json& rows = doc["per_robot"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(keys(rows[0]), (std::vector<std::string>{"name", "input_type", "license", "parts", "gt_joints",
                                                     "structure_recall", "type_acc", "rotary_detected", "rotary_gt",
                                                     "corrections"}));
  // 1/16 is 0.0625 and 3/16 is 0.1875. Binary holds both exactly, so they are true ties: the first
  // goes down to 0.062 and the second up to 0.188, each to an even last digit. Rounding halves up
  // would give 0.063 for the first.
  EXPECT_EQ(rows[1]["structure_recall"].dump(), "0.062");  // 1/16
  EXPECT_EQ(rows[3]["structure_recall"].dump(), "0.188");  // 3/16
  EXPECT_EQ(rows[2]["structure_recall"].dump(), "0.667");  // 2/3
  EXPECT_EQ(rows[4]["gt_joints"], 0);
  EXPECT_EQ(rows[4]["type_acc"].dump(), "0.0");
}

TEST(Scorecard, CorrectionsPerRobotRoundsToThreePlaces) {
  const std::pair<std::vector<long long>, std::string> cases[] = {
      {{1, 2}, "1.5"}, {{1, 1, 2}, "1.333"}, {{0}, "0.0"}, {{1, 1}, "1.0"}};
  for (const auto& [counts, text] : cases) {
    ScorecardBucket bucket;
    for (long long n : counts) bucket.add(score(1, 1, 1), n);
    EXPECT_EQ(report_json(bucket.report())["corrections_per_robot"].dump(), text);
  }
  ScorecardBucket tie;
  // One correction over 16 robots is 0.0625, the same exact tie as in the rows, and must also go
  // down to 0.062.
  for (int i = 0; i < 16; ++i) tie.add(score(1, 1, 1), i == 0 ? 1 : 0);
  EXPECT_EQ(report_json(tie.report())["corrections_per_robot"].dump(), "0.062");
}

TEST(Scorecard, AxisFiguresOfOneBucket) {
  Scorecard card;
  card.add(named("a", "mesh"), score(4, 4, 4, {1.0, 2.0, 3.0, 4.0}), 0);
  const Json mesh = card.to_dict()["by_input_type"]["mesh"];
  // With four samples the upper middle is the third, 3.0, where a mean of the middle two would
  // give 2.5.
  EXPECT_EQ(mesh["axis_median_deg"].dump(), "3.0");
  EXPECT_EQ(mesh["axis_within_5deg"].dump(), "1.0");
}

}  // namespace
}  // namespace kinemora::benchmark
