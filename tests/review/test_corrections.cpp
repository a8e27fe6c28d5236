// The corrections a review document records against its snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/review/corrections.hpp"
#include "support/review_fixtures.hpp"

namespace kinemora::review {
namespace {

ReviewDocument document(const std::string& source) { return testing::two_joint_review(source); }

TEST(Corrections, DiffIgnoresCaseSpacesToleranceAndOrigins) {
  ReviewDocument doc = document("x.obj");
  JointReview& row = doc.joints[1];
  row.kind = "  REVOLUTE ";
  (*row.axis)[0] += 1e-9;
  row.origin_xyz = {1.0, 2.0, 3.0};
  EXPECT_TRUE(diff_corrections(doc).empty());
  row.parent = "base";
  const auto out = diff_corrections(doc);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].at("parent"), "base");
  EXPECT_EQ(out[0].at("changes"), (Json{{"parent", {{"from", "arm"}, {"to", "base"}}}}));
  row.inferred.reset();  // no snapshot: never a record
  EXPECT_TRUE(diff_corrections(doc).empty());
}

}  // namespace
}  // namespace kinemora::review

namespace kinemora::review {
namespace {

// Rows given as parent->child pairs, each a fixed joint.
ReviewDocument rows(const std::vector<std::pair<std::string, std::string>>& pairs) {
  ReviewDocument doc;
  doc.robot_name = "bot";
  for (const auto& [parent, child] : pairs) {
    JointReview row;
    row.parent = parent;
    row.child = child;
    row.kind = "fixed";
    doc.joints.push_back(row);
  }
  return doc;
}

std::string tree_error(const ReviewDocument& doc) {
  try {
    check_tree(doc);
  } catch (const InvalidReviewError& e) {
    return e.message();
  }
  return "";
}

TEST(TreeCheck, NamesTheFirstRowThatReachesACycleWithItsWalk) {
  EXPECT_EQ(tree_error(rows({{"base", "a"}, {"a", "b"}, {"b", "c"}})), "");
  // The first row (in order) whose walk up meets a link twice is named, with
  // the walk from its child; rows that lead into the cycle count.
  EXPECT_EQ(tree_error(rows({{"base", "a"}, {"c", "x"}, {"x", "y"}, {"y", "c"}})),
            "joint c->x: the edited parents form a cycle (x -> c -> y -> x)");
  EXPECT_EQ(tree_error(rows({{"d", "e"}, {"e", "d"}, {"base", "a"}})),
            "joint d->e: the edited parents form a cycle (e -> d -> e)");
  EXPECT_EQ(tree_error(rows({{"base", "a"}, {"a", "a"}})), "joint a->a: a link cannot be its own parent");
  EXPECT_EQ(tree_error(rows({{"base", "a"}, {"b", "a"}})), "joint b->a: link 'a' is already the child of joint base->a");
  // A long chain is walked once; closing it at the end names the closing row.
  std::vector<std::pair<std::string, std::string>> chain;
  for (int i = 0; i < 5000; ++i) chain.emplace_back("l" + std::to_string(i), "l" + std::to_string(i + 1));
  EXPECT_EQ(tree_error(rows(chain)), "");
  chain.emplace_back("l5000", "l0");
  EXPECT_EQ(tree_error(rows(chain)).rfind("joint l0->l1: the edited parents form a cycle (l1 -> l0 -> l5000 -> ", 0), 0u);
}

TEST(RobotNameCheck, RefusesPathsAndControlCharacters) {
  EXPECT_NO_THROW(check_robot_name("Greifarm \xc3\xa4\xf0\x9f\xa6\xbe"));  // any script, spaces and symbols
  EXPECT_NO_THROW(check_robot_name(std::string(255, 'a')));
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a\\b", "arm\n", "arm\x1b[31m", "a\x7f",
                                                         std::string(256, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(check_robot_name(bad), InvalidReviewError);
  }
  try {
    check_robot_name("arm\n\x1b[31m");
  } catch (const InvalidReviewError& e) {
    EXPECT_NE(e.message().find("\"arm\\n\\u001b[31m\""), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace kinemora::review
