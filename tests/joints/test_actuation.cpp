// Driven-or-passive intent from the names of a joint's two parts.
#include <gtest/gtest.h>

#include "kinemora/joints/actuation.hpp"

namespace kinemora::joints {
namespace {

// Runs a table of joints through a single mark_actuation call, so a row's expected flag must
// depend on that row alone and not on its neighbours.
TEST(MarkActuation, NamesGiveTheIntentAway) {
  struct Case {
    std::string parent, child;
    JointKind kind;
    std::string source;
    // An empty optional means the intent is undecided, which differs from false (passive). Rows
    // that expect the flag they started with check that it is left alone.
    std::optional<bool> before, after;
    bool follower = false;
  };
  const auto R = JointKind::REVOLUTE;
  // The drive and bldc rows pin down word edges: a hyphen or blank ends the word, an underscore
  // does not. So "Drive-Unit" turns empty into true, while "drive_shaft" stays empty and
  // "bldc_hub" keeps its false. "GearMotor" shows that motor also counts inside a longer word,
  // whatever its case.
  const std::vector<Case> cases = {
      {"servo_bracket", "servo", JointKind::FIXED, "geometric", std::nullopt, std::nullopt},
      {"base", "drive_motor", R, "human:review", false, false},
      {"base", "drive_motor", R, "Human:review", false, true},  // the person test is case-sensitive
      {"wheel_motor", "caster_fork", R, "", std::nullopt, true},  // a motor word wins
      {"base", "motor_controller", R, "geometric", std::nullopt, true},
      {"base", "controller_board", R, "geometric", true, false},  // controller holds roller
      {"chassis_free", "wheel_l", JointKind::CONTINUOUS, "geom:wheel", true, false},  // across the blank
      {"base", "drive_shaft", R, "geometric", std::nullopt, std::nullopt},
      {"base", "Drive-Unit", R, "geometric", std::nullopt, true},
      {"base", "DRIVE", R, "geometric", std::nullopt, true},
      {"left drive", "x", R, "geometric", std::nullopt, true},
      {"base", "bldc_hub", R, "geometric", false, false},
      {"base", "hub bldc", R, "geometric", std::nullopt, true},
      {"base", "GearMotor", R, "geometric", false, true},
      {"base", "arm", R, "geometric", false, false},
      {"base", "arm", R, "geometric", true, true},
      {"base", "arm", R, "geometric", std::nullopt, std::nullopt},
      {"base", "servo_finger", JointKind::PRISMATIC, "geometric", false, false, true},  // a mimic follower
  };
  std::vector<JointPrediction> joints;
  for (const auto& c : cases) {
    JointPrediction j;
    j.parent = c.parent;
    j.child = c.child;
    j.kind = c.kind;
    j.source = c.source;
    j.actuated = c.before;
    if (c.follower) j.mimic = std::pair{std::string("leader"), -1.0};
    joints.push_back(j);
  }
  // The call edits the list in place, so the comparison below needs this copy.
  const auto before = joints;
  mark_actuation(joints);
  // Stops the test here on a size mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(joints.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(joints[i].actuated, cases[i].after) << cases[i].parent << " / " << cases[i].child;
    JointPrediction same = joints[i];
    // Putting the old flag back lets one whole-struct comparison cover the remaining fields.
    same.actuated = before[i].actuated;
    EXPECT_EQ(same, before[i]);  // nothing else changes
  }
  std::vector<JointPrediction> none;
  mark_actuation(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kinemora::joints
