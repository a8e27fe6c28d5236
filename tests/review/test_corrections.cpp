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

TEST(RobotNameCheck, RefusesPathsAndControlCharacters) {
  EXPECT_NO_THROW(check_robot_name("Greifarm \xc3\xa4"));
  for (const std::string bad : {"", ".", "..", "../x", "a\\b", "arm\n", "arm\x1b[31m", "a\x7f"}) {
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
