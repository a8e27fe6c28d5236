/*
 * Checks the order in which review rows are put before a person and which rows can be accepted
 * without one. gate_index maps a (parent, child) pair to its gate decision, priority scores a row
 * with that decision, and rank_queue sorts the rows by score. Rows without a decision are still
 * ranked, but auto_accept_children leaves them out.
 */
#include "kinemora/review/queue.hpp"

#include <gtest/gtest.h>

namespace kinemora::review {
namespace {

JointReview row(std::string parent, std::string child, std::string kind, double confidence) {
  JointReview r;
  r.parent = std::move(parent);
  r.child = std::move(child);
  r.kind = std::move(kind);
  r.confidence = confidence;
  return r;
}

Json decision(const std::string& parent, const std::string& child, const std::string& status,
              Json reasons = Json::array(), Json needs = Json::array()) {
  // A decision carries no confidence here, so the scores below take it from the row.
  return {{"parent", parent}, {"child", child}, {"status", status}, {"reasons", reasons}, {"needs_input", needs}};
}

ReviewDocument doc_of(std::vector<JointReview> rows, std::vector<Json> decisions) {
  ReviewDocument doc{.robot_name = "bot"};
  doc.joints = std::move(rows);
  doc.gate_summary = {{"threshold", 0.85}, {"decisions", decisions}};
  return doc;
}

TEST(ReviewQueue, PriorityTermsAddUpAsDocumented) {
  const JointReview revolute = row("a", "b", "revolute", 0.6);
  struct Case {
    const char* name;
    JointReview row;
    // Kept apart from an empty object, which is passed on as a decision that has no members.
    Json decision;  // null: no decision
    double score;
    std::vector<std::string> reasons;
  };
  // The score is 1 - confidence, plus 1.0 for review status, 1.0 for a "sim:" reason, 0.3 per need
  // and 0.2 for a revolute or prismatic kind. The first case adds up to 0.4 + 1.0 + 1.0 + 0.6 +
  // 0.2 = 3.2.
  const std::vector<Case> cases = {
      {"every term", revolute,
       decision("a", "b", "review", {"sim: fell through the floor", "low confidence"}, {"limits", "intent"}), 3.2,
       {"sim: fell through the floor", "low confidence", "needs limits", "needs intent"}},
      {"no decision", row("a", "b", "revolute", 0.9), nullptr, 0.1 + 0.2, {}},
      // An "auto" status copies no reasons, but its needs count.
      {"auto with a need", revolute, decision("a", "b", "auto", {"ignored"}, {"limits"}), 0.4 + 0.3 + 0.2,
       {"needs limits"}},
      // A physics reason counts whatever the status, without a reason text.
      {"sim on auto", revolute, decision("a", "b", "auto", {"sim: unstable"}), 0.4 + 1.0 + 0.2, {}},
      {"empty decision", revolute, Json::object(), 0.4 + 0.2, {}},
      {"kind case as read", row("a", "b", " Prismatic ", 0.6), nullptr, 0.4 + 0.2, {}},
      {"no articulation: fixed", row("a", "b", "fixed", 0.6), nullptr, 0.4, {}},
      {"no articulation: screw", row("a", "b", "screw", 0.6), nullptr, 0.4, {}},
      {"no articulation: spherical", row("a", "b", "spherical", 0.6), nullptr, 0.4, {}},
      // Nothing is clamped.
      {"confidence above one", row("a", "b", "fixed", 1.5), nullptr, -0.5, {}},
      {"negative confidence", row("a", "b", "fixed", -0.5), nullptr, 1.5, {}},
  };
  for (const auto& c : cases) {
    // The null marker becomes a null pointer, which is how priority is told that the row has no
    // decision.
    const auto [score, reasons] = priority(c.row, c.decision.is_null() ? nullptr : &c.decision);
    EXPECT_NEAR(score, c.score, 1e-12) << c.name;
    EXPECT_EQ(reasons, c.reasons) << c.name;
  }
}

TEST(ReviewQueue, RanksEveryRowByPriorityThenConfidenceThenChild) {
  const auto doc = doc_of(
      {
          row("base", "zeta", "fixed", 0.5),    // 0.5
          row("base", "alpha", "fixed", 0.5),   // 0.5 and same confidence: by child name
          row("base", "arm", "revolute", 0.6),  // 0.4 + 1.0 + 0.2
          row("base", "high", "fixed", 1.25),   // -0.25 + 1.0 + 1.0 = 1.75
          row("base", "low", "fixed", 0.25),    // 0.75 + 1.0 = 1.75, lower confidence: first
          row("base", "sure", "fixed", 0.99),   // 0.01
      },
      {decision("base", "arm", "review", {"low-confidence"}), decision("base", "high", "review", {"sim: tipped"}),
       decision("base", "low", "review")});
  const auto ranked = rank_queue(doc);
  std::vector<std::string> order;
  for (const auto& r : ranked) order.push_back(r.child);
  // Both ties are settled here: low precedes high at 1.75 because 0.25 is the lower confidence,
  // and alpha precedes zeta by name after equal scores and confidences.
  EXPECT_EQ(order, (std::vector<std::string>{"low", "high", "arm", "alpha", "zeta", "sure"}));
  EXPECT_EQ(ranked[2].to_dict().dump(),
            R"({"parent":"base","child":"arm","kind":"revolute","confidence":0.6,"priority":1.6,)"
            R"("reasons":["low-confidence"]})");
  EXPECT_TRUE(rank_queue(ReviewDocument{}).empty());
}

TEST(ReviewQueue, OrderFollowsUnroundedPriorities) {
  // Both show priority 0.5 at four decimals; the larger unrounded one leads.
  const auto doc = doc_of({row("p", "a", "fixed", 0.50004), row("p", "b", "fixed", 0.49996)}, {});
  const auto ranked = rank_queue(doc);
  // The scores are 0.49996 for a and 0.50004 for b, so b leads although a comes first in the
  // document. Sorting on the rounded values would lose that difference.
  EXPECT_EQ(ranked[0].child, "b");
  EXPECT_EQ(ranked[0].to_dict()["priority"], ranked[1].to_dict()["priority"]);
}

TEST(ReviewQueue, LaterDuplicateDecisionAppliesToEveryRowOfThePair) {
  auto doc = doc_of({row("p", "c", "revolute", 0.9), row("p", "c", "revolute", 0.9), row("p", "d", "fixed", 0.9)},
                    {decision("p", "c", "review", {"first"}), decision("p", "c", "auto"),
                     decision("p", "d", "auto", Json::array(), {"limits"})});
  const auto index = gate_index(doc);
  // Three decisions give two keys, since the second one for (p, c) replaces the first.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at({"p", "c"})["status"], "auto");
  // The replaced decision's reason "first" must not come through on either c row; d may have a
  // reason because it needs limits.
  for (const auto& r : rank_queue(doc)) EXPECT_TRUE(r.reasons.empty() || r.child == "d");
  // Both rows of the pair are auto-accepted; a row still needing input is not.
  EXPECT_EQ(auto_accept_children(doc), (std::vector<std::string>{"c", "c"}));

  // An empty decision is no decision; a needs_input that is not an empty list
  // holds the row back.
  doc.gate_summary["decisions"] = {Json::object(), decision("p", "c", "auto", Json::array(), "limits")};
  // The string "limits" holds back both c rows despite their auto status, and d no longer has a
  // decision at all.
  EXPECT_TRUE(auto_accept_children(doc).empty());
}

TEST(ReviewQueue, DocumentWithoutDecisionsRanksByUncertaintyAlone) {
  // Four shapes without usable decisions: null, an empty object, a missing key and a value that is
  // not a list. Each must act as if there were none, giving 0.75 + 0.2 = 0.95.
  for (const Json& summary : {Json(), Json::object(), Json{{"threshold", 0.85}}, Json{{"decisions", "junk"}}}) {
    ReviewDocument doc = doc_of({row("p", "c", "revolute", 0.25)}, {});
    // Set afterwards because doc_of writes a decisions list even when it is given none.
    doc.gate_summary = summary;
    const auto ranked = rank_queue(doc);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_NEAR(ranked[0].priority, 0.95, 1e-12) << summary.dump();
    EXPECT_TRUE(ranked[0].reasons.empty());
    EXPECT_TRUE(auto_accept_children(doc).empty());
  }
}

}  // namespace
}  // namespace kinemora::review
