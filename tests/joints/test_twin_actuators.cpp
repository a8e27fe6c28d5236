// Twin linear actuators under one parent become a leader and mimic followers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/joints/twin_actuators.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::joints {
namespace {

// A box part whose bounding-box diagonal is `diag` (a cube).
AssemblyPart sized(const std::string& name, double diag) {
  // A cube of side s has diagonal s times the square root of 3, so a diagonal of 1.0 needs a side
  // of about 0.577.
  const double s = diag / std::sqrt(3.0);
  return AssemblyPart{testing::box_part_mesh(name, {0, 0, 0}, {s, s, s}), -1};
}

// The defaults make any two slides under one parent agree on travel and confidence, so a test
// spells out only what should differ. The mimic and actuated fields stay as the type leaves them.
JointPrediction slide(const std::string& parent, const std::string& child, Triple axis,
                      std::optional<std::pair<double, double>> limits = std::pair{0.0, 0.5},
                      double confidence = 0.5) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::PRISMATIC;
  j.axis = axis;
  j.limits = limits;
  j.confidence = confidence;
  return j;
}

// A unit axis leaning from z towards x by the given degrees, so its angle to {0, 0, 1} is exactly
// that.
Triple tilted(double deg) {
  const double r = deg * std::numbers::pi / 180.0;
  return {std::sin(r), 0.0, std::cos(r)};
}

// Each row changes one or two properties of the second slide against the first and says whether
// the pair still couples. Travel and size are judged as ratios: 0.375 / 0.5 = 0.75 couples, 0.3 /
// 0.5 = 0.6 does not. Limits must be present on both slides or on neither. Opposed axes still
// couple, with multiplier -1.
TEST(TwinActuators, PairMatchingRules) {
  using Limits = std::optional<std::pair<double, double>>;
  struct Case {
    const char* label;
    Triple axis_b;
    Limits limits_b;
    double size_b;
    Limits limits_a = std::pair{0.0, 0.5};
    std::optional<double> multiplier;  // nullopt: not coupled
  };
  const std::vector<Case> cases{
      {"same axis, close travel and size", {0, 0, 1}, std::pair{0.0, 0.45}, 0.9, std::pair{0.0, 0.5}, 1.0},
      {"opposite axis", {0, 0, -1}, std::pair{0.0, 0.45}, 0.9, std::pair{0.0, 0.5}, -1.0},
      {"7 degrees apart", tilted(7), std::pair{0.0, 0.5}, 1.0, std::pair{0.0, 0.5}, 1.0},
      {"10 degrees apart", tilted(10), std::pair{0.0, 0.5}, 1.0, std::pair{0.0, 0.5}, std::nullopt},
      {"travel 0.3 against 0.5", {0, 0, 1}, std::pair{0.0, 0.3}, 1.0, std::pair{0.0, 0.5}, std::nullopt},
      {"travel 0.375 against 0.5", {0, 0, 1}, std::pair{0.0, 0.375}, 1.0, std::pair{0.0, 0.5}, 1.0},
      {"neither has limits", {0, 0, 1}, std::nullopt, 1.0, std::nullopt, 1.0},
      {"one has limits", {0, 0, 1}, std::nullopt, 1.0, std::pair{0.0, 0.5}, std::nullopt},
      {"size 0.7 against 1.0", {0, 0, 1}, std::pair{0.0, 0.5}, 0.7, std::pair{0.0, 0.5}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<AssemblyPart> parts{sized("fork_a", 1.0), sized("fork_b", c.size_b)};
    std::vector<JointPrediction> joints{slide("carriage", "fork_a", {0, 0, 1}, c.limits_a),
                                        slide("carriage", "fork_b", c.axis_b, c.limits_b)};
    EXPECT_EQ(couple_twin_actuators(parts, joints), c.multiplier ? 1 : 0);
    // Both slides have confidence 0.5, and on such a tie the first in the list leads.
    EXPECT_FALSE(joints[0].mimic);
    if (c.multiplier) {
      EXPECT_EQ(joints[1].mimic, (std::pair{std::string("fork_a"), *c.multiplier}));
      // A leader whose flag was unset becomes actuated, and the follower takes the same value.
      EXPECT_EQ(joints[0].actuated, true);
      EXPECT_EQ(joints[1].actuated, true);
    } else {
      EXPECT_FALSE(joints[1].mimic);
      // This checks that the flag is still unset, not that it holds false: a slide left uncoupled
      // is not written to.
      EXPECT_FALSE(joints[0].actuated);
    }
  }
}

// Membership and leadership are decided apart. Sizes are held against a, so c at 0.64 cannot chain
// in through b, and then the highest confidence in the group, 0.9 on d, takes the lead from a.
TEST(TwinActuators, LeaderAndGroups) {
  const std::vector<AssemblyPart> parts{sized("a", 1.0), sized("b", 0.8), sized("c", 0.64), sized("d", 1.0),
                                        sized("e", 1.0), sized("f", 1.0)};
  std::vector<JointPrediction> joints{
      slide("lift", "a", {0, 0, 1}),        // leads a group of a, b and d
      slide("lift", "b", {0, 0, 1}),        // 0.8 of a: joins
      slide("lift", "c", {0, 0, 1}),        // 0.64 of a: stays out though it is 0.8 of b
      slide("lift", "d", {0, 0, -1}, std::pair{0.0, 0.5}, 0.9),  // most confident: leads, opposite sense
      slide("other", "e", {0, 0, 1}),       // another parent: alone
      slide("lift", "f", {0, 0, 1}),        // already a follower: never regrouped
  };
  // An explicit false on the leader survives coupling, unlike an unset flag, and is handed on to a
  // and b.
  joints[3].actuated = false;
  joints[5].mimic = std::pair{std::string("x"), 1.0};
  joints[0].actuated = true;  // a follower's own flag is overwritten
  // Taken after the flags and the mimic are set, so the joints outside the group can be compared
  // whole.
  const auto before = joints;
  // The count is of new followers, a and b; neither the leader nor f, which already had a mimic,
  // adds to it.
  EXPECT_EQ(couple_twin_actuators(parts, joints), 2);
  EXPECT_FALSE(joints[3].mimic);
  EXPECT_EQ(joints[3].actuated, false);
  // The axes of a and b point against d's, hence -1 on both.
  EXPECT_EQ(joints[0].mimic, (std::pair{std::string("d"), -1.0}));
  EXPECT_EQ(joints[1].mimic, (std::pair{std::string("d"), -1.0}));
  EXPECT_EQ(joints[0].actuated, false);
  EXPECT_EQ(joints[1].actuated, false);
  EXPECT_EQ(joints[2], before[2]);
  EXPECT_EQ(joints[4], before[4]);
  EXPECT_EQ(joints[5], before[5]);
}

// Three parents keep the three pairs apart. With no part for either child the size check has
// nothing to compare and the pair couples; with a part for only one of them it does not. The
// continuous pair is passed over because of its kind.
TEST(TwinActuators, MissingPartsAndOtherKinds) {
  const std::vector<AssemblyPart> parts{sized("present", 1.0)};
  std::vector<JointPrediction> joints{slide("p", "gone1", {0, 0, 1}), slide("p", "gone2", {0, 0, 1}),
                                      slide("q", "gone3", {0, 0, 1}), slide("q", "present", {0, 0, 1}),
                                      slide("r", "w1", {0, 0, 1}), slide("r", "w2", {0, 0, 1})};
  joints[4].kind = JointKind::CONTINUOUS;
  joints[5].kind = JointKind::CONTINUOUS;
  joints[1].source = "human:review";  // sources are not examined
  EXPECT_EQ(couple_twin_actuators(parts, joints), 1);
  EXPECT_TRUE(joints[1].mimic);
  EXPECT_FALSE(joints[3].mimic);
  EXPECT_FALSE(joints[5].mimic);

  std::vector<JointPrediction> none;
  EXPECT_EQ(couple_twin_actuators(parts, none), 0);
}

}  // namespace
}  // namespace kinemora::joints
