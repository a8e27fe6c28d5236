// Which way a finger closes: a one-sided borrowed range goes on the side that
// carries the finger toward the other fingers of its hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "joints/finger_hinges.hpp"

namespace kinemora::joints {
namespace {

using Range = std::pair<double, double>;

using testing_hands::box;

const std::string kPrior = "corpus:motion(token)";

// A finger hinge about x at `at` carrying a borrowed range.
JointPrediction finger(const std::string& parent, const std::string& child, const Triple& at, Triple axis = {1, 0, 0},
                       Range range = {0.0, 0.8}) {
  return testing_hands::borrowed_hinge(parent, child, at, axis, range, kPrior);
}

// A two-finger gripper drawn open: a palm, and two fingers standing up from
// its top at y = -/+0.03, both hinged about +x. Turning about +x swings a
// standing finger toward -y: that closes the right finger (y > 0) and opens
// the left one.
std::vector<AssemblyPart> gripper_parts() {
  return {box("palm", {-0.02, -0.05, 0.0}, {0.02, 0.05, 0.04}),
          box("left", {-0.01, -0.04, 0.04}, {0.01, -0.02, 0.12}),
          box("right", {-0.01, 0.02, 0.04}, {0.01, 0.04, 0.12})};
}

TEST(ClosingSide, EachFingerOfAGripperDrawnOpenClosesTowardTheOther) {
  const std::vector<AssemblyPart> parts = gripper_parts();
  std::vector<JointPrediction> joints = {finger("palm", "left", {0, -0.03, 0.04}),
                                         finger("palm", "right", {0, 0.03, 0.04}),
                                         // the right finger's axis drawn the other way round: so is its side
                                         finger("palm", "right", {0, 0.03, 0.04}, {-1, 0, 0})};
  EXPECT_EQ(closing_sign(parts, joints, 0), -1.0);
  EXPECT_EQ(closing_sign(parts, joints, 1), 1.0);
  EXPECT_EQ(closing_sign(parts, joints, 2), -1.0);
  joints.pop_back();
  EXPECT_EQ(put_fingers_on_closing_side(parts, joints), (std::vector<std::string>{"left"}));
  EXPECT_EQ(joints[0].limits, (Range{-0.8, 0.0}));
  EXPECT_EQ(joints[1].limits, (Range{0.0, 0.8}));
  for (const auto& j : joints) EXPECT_EQ(j.limits_source, kPrior + kClosingSideSuffix);
  // Read once: a second run changes nothing.
  EXPECT_TRUE(put_fingers_on_closing_side(parts, joints).empty());
  EXPECT_EQ(joints[0].limits, (Range{-0.8, 0.0}));
  EXPECT_EQ(joints[0].limits_source, kPrior + kClosingSideSuffix);
}

// A follower of a mimic coupling closes with its leader: its own range from
// names alone (two-sided, the wrong way for this linkage) gives way to the
// leader's read onto its closing side, through the multiplier's sign.
TEST(ClosingSide, AMimicFollowerClosesWithItsLeader) {
  const std::vector<AssemblyPart> parts = gripper_parts();
  JointPrediction right = finger("palm", "right", {0, 0.03, 0.04});
  right.mimic = std::pair{std::string("left"), -1.0};
  right.limits = Range{-0.13, 1.44};
  right.limits_source.reset();
  std::vector<JointPrediction> joints = {finger("palm", "left", {0, -0.03, 0.04}), right};
  EXPECT_EQ(put_fingers_on_closing_side(parts, joints), (std::vector<std::string>{"left"}));
  EXPECT_EQ(joints[1].limits, (Range{-0.13, 1.44}));  // a follower is not read on its own
  EXPECT_EQ(follow_leader_limits(joints), 1);
  EXPECT_EQ(joints[1].limits, (Range{0.0, 0.8}));
  EXPECT_EQ(joints[1].limits_source, kPrior + kClosingSideSuffix);
  EXPECT_EQ(follow_leader_limits(joints), 0);
}

// A finger of three segments beside a thumb on one palm: the hand is the palm
// (the segments each carry one joint only), and every segment curls toward
// the thumb, the proximal one and the distal one alike.
TEST(ClosingSide, EverySegmentOfAFingerCurlsTowardTheThumb) {
  const std::vector<AssemblyPart> parts = {box("palm", {-0.02, -0.04, 0.0}, {0.02, 0.06, 0.05}),
                                           box("proximal", {-0.01, -0.03, 0.05}, {0.01, -0.01, 0.09}),
                                           box("middle", {-0.01, -0.03, 0.09}, {0.01, -0.01, 0.12}),
                                           box("distal", {-0.01, -0.03, 0.12}, {0.01, -0.01, 0.14}),
                                           box("thumb", {-0.01, 0.03, 0.05}, {0.01, 0.05, 0.13})};
  std::vector<JointPrediction> joints = {
      finger("palm", "proximal", {0, -0.02, 0.05}), finger("proximal", "middle", {0, -0.02, 0.09}, {-1, 0, 0}),
      finger("middle", "distal", {0, -0.02, 0.12}),
      testing::joint("palm", "thumb", JointKind::REVOLUTE).axis(Triple{0, 0, 1}).at({0, 0.04, 0.05})};
  for (std::size_t i : {0u, 2u}) EXPECT_EQ(closing_sign(parts, joints, i), -1.0) << i;
  EXPECT_EQ(closing_sign(parts, joints, 1), 1.0);
  EXPECT_EQ(put_fingers_on_closing_side(parts, joints), (std::vector<std::string>{"proximal", "distal"}));
  EXPECT_EQ(joints[0].limits, (Range{-0.8, 0.0}));
  EXPECT_EQ(joints[1].limits, (Range{0.0, 0.8}));
  EXPECT_EQ(joints[2].limits, (Range{-0.8, 0.0}));
}

// Where nothing says which way closes, or the range is no borrowed one-sided
// one, the joint keeps what it has.
TEST(ClosingSide, NoReadingLeavesTheRangeAsItIs) {
  struct Case {
    const char* what;
    std::vector<AssemblyPart> parts;
    JointPrediction joint;
  };
  const std::vector<AssemblyPart> lone = {box("palm", {-0.02, -0.05, 0.0}, {0.02, 0.05, 0.04}),
                                          box("left", {-0.01, -0.04, 0.04}, {0.01, -0.02, 0.12})};
  const auto declared = [] {
    JointPrediction j = finger("palm", "left", {0, -0.03, 0.04});
    j.source = "human";
    return j;
  };
  const auto sourced = [](const char* source) {
    JointPrediction j = finger("palm", "left", {0, -0.03, 0.04});
    j.limits_source = source;
    return j;
  };
  const std::vector<Case> cases = {
      {"no other finger on the hand", lone, finger("palm", "left", {0, -0.03, 0.04})},
      // about y a standing finger swings along x, square to the way to the other finger
      {"motion across the grip", gripper_parts(), finger("palm", "left", {0, -0.03, 0.04}, {0, 1, 0})},
      {"two-sided range", gripper_parts(), finger("palm", "left", {0, -0.03, 0.04}, {1, 0, 0}, {-0.3, 0.8})},
      {"declared joint", gripper_parts(), declared()},
      {"range of the sweep", gripper_parts(), sourced("sim:self-collision-sweep")},
      {"weak prior", gripper_parts(), sourced("corpus:motion-weak")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {c.joint, finger("palm", "right", {0, 0.03, 0.04})};
    const JointPrediction before = joints[0];
    put_fingers_on_closing_side(c.parts, joints);
    EXPECT_EQ(joints[0], before);
  }
}

// A knuckle hung from the finger it drives lies between the finger's hinge
// and the palm: turning it toward the grip's centre turns the finger away,
// so it gives no reading.
TEST(ClosingSide, AJointHungTowardItsHandGivesNoReading) {
  const std::vector<AssemblyPart> parts = {box("palm", {-0.02, -0.05, 0.0}, {0.02, 0.05, 0.04}),
                                           box("left", {-0.01, -0.04, 0.08}, {0.01, -0.02, 0.12}),
                                           box("knuckle", {-0.01, -0.035, 0.04}, {0.01, -0.025, 0.08}),
                                           box("right", {-0.01, 0.02, 0.04}, {0.01, 0.04, 0.12})};
  std::vector<JointPrediction> joints = {
      testing::joint("palm", "left", JointKind::REVOLUTE).axis(Triple{1, 0, 0}).at({0, -0.03, 0.04}),
      finger("left", "knuckle", {0, -0.03, 0.08}), finger("palm", "right", {0, 0.03, 0.04})};
  EXPECT_EQ(closing_sign(parts, joints, 1), std::nullopt);
  EXPECT_EQ(closing_sign(parts, joints, 2), 1.0);
}

TEST(ClosingSide, OneSidedTravel) {
  EXPECT_EQ(one_sided_travel({0.0, 0.8}), (std::pair{0.8, 1.0}));
  EXPECT_EQ(one_sided_travel({-0.8, 0.02}), (std::pair{0.8, -1.0}));
  EXPECT_EQ(one_sided_travel({-0.8, 0.1}), std::nullopt);
  EXPECT_EQ(one_sided_travel({0.1, 0.8}), std::nullopt);  // zero outside
  EXPECT_EQ(one_sided_travel({0.0, 0.0}), std::nullopt);
}

}  // namespace
}  // namespace kinemora::joints
