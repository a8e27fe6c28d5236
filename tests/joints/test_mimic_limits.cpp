#include <gtest/gtest.h>

#include <vector>

#include "kinemora/joints/mimic_limits.hpp"

namespace kinemora::joints {
namespace {

JointPrediction hinge(const std::string& child, std::optional<std::pair<double, double>> limits,
                      const std::string& source = "geometric:knuckle-axis") {
  JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{0.0, 0.0, 1.0};
  j.limits = limits;
  j.source = source;
  return j;
}

JointPrediction follower(const std::string& child, double multiplier, std::optional<std::pair<double, double>> limits,
                         const std::string& source = "geometric:knuckle-axis+mimic") {
  JointPrediction j = hinge(child, limits, source);
  j.mimic = std::pair{std::string("crank"), multiplier};
  return j;
}

TEST(FollowLeaderLimits, AFollowerTakesTheLeadersMappedRangeOnlyWhereItsOwnWouldStopTheLeader) {
  struct Case {
    const char* what;
    JointPrediction joint;
    std::pair<double, double> expected;
  };
  const std::vector<Case> cases = {
      // A type-wide range of the wrong sign for a closing follower: replaced.
      {"opposite sign", follower("a", -1.0, std::pair{-0.13, 1.44}), {-0.85, 0.0}},
      {"too narrow", follower("b", 0.99, std::pair{-1.44, 0.13}), {0.0, 0.99 * 0.85}},
      {"no limits", follower("c", 0.5, std::nullopt), {0.0, 0.425}},
      // A range that already holds the leader's stays as it is.
      {"wider", follower("d", -1.0, std::pair{-3.0, 0.2}), {-3.0, 0.2}},
      // An authored follower keeps its authored range, even a narrow one.
      {"declared", follower("e", 1.0, std::pair{0.0, 0.1}, "human"), {0.0, 0.1}},
  };
  std::vector<JointPrediction> joints = {hinge("crank", std::pair{0.0, 0.85})};
  for (const auto& c : cases) joints.push_back(c.joint);
  EXPECT_EQ(follow_leader_limits(joints), 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(joints[i + 1].limits) << cases[i].what;
    EXPECT_NEAR(joints[i + 1].limits->first, cases[i].expected.first, 1e-12) << cases[i].what;
    EXPECT_NEAR(joints[i + 1].limits->second, cases[i].expected.second, 1e-12) << cases[i].what;
  }
  EXPECT_EQ(joints[0].limits, (std::pair{0.0, 0.85}));  // the leader is untouched
  EXPECT_EQ(follow_leader_limits(joints), 0);            // and a second run changes nothing
}

TEST(FollowLeaderLimits, ALeaderWithoutARangeOrMissingLeavesTheFollowerAlone) {
  JointPrediction wheel = hinge("crank", std::nullopt);
  wheel.kind = JointKind::CONTINUOUS;
  std::vector<JointPrediction> joints = {wheel, follower("a", 1.0, std::pair{-0.1, 0.1})};
  EXPECT_EQ(follow_leader_limits(joints), 0);
  joints = {follower("a", 1.0, std::pair{-0.1, 0.1})};  // the leader is not among the joints
  EXPECT_EQ(follow_leader_limits(joints), 0);
  EXPECT_EQ(joints[0].limits, (std::pair{-0.1, 0.1}));
}

// Followers named by the caller take exactly the mapped range, even one that
// held it and an authored one; the others are left as they are.
TEST(MapFollowersToLeaders, NamedFollowersTakeExactlyTheMappedRange) {
  JointPrediction crank = hinge("crank", std::pair{0.0, 0.5});
  crank.limits_source = "human:review";
  std::vector<JointPrediction> joints = {crank, follower("a", -1.0, std::pair{-0.85, 0.0}),
                                         follower("b", 1.0, std::pair{0.0, 0.85}, "human"),
                                         follower("c", 1.0, std::pair{0.0, 0.85})};
  EXPECT_EQ(map_followers_to_leaders(joints, {"a", "b"}), 2);
  EXPECT_EQ(joints[1].limits, (std::pair{-0.5, 0.0}));
  EXPECT_EQ(joints[1].limits_source, "human:review");
  EXPECT_EQ(joints[2].limits, (std::pair{0.0, 0.5}));
  EXPECT_EQ(joints[3].limits, (std::pair{0.0, 0.85}));
  EXPECT_EQ(map_followers_to_leaders(joints, {"a", "b"}), 0);
}

}  // namespace
}  // namespace kinemora::joints
