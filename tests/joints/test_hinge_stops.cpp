// Where a hinged part stops: a borrowed two-sided range of a part drawn
// against its stop one way goes on the side it is free to turn to.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/hinge_stops.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "joints/finger_hinges.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;
using Range = std::pair<double, double>;

constexpr double kDeg = 3.14159265358979323846 / 180.0;
const std::string kPrior = "corpus:motion(class)";
// A hand's borrowed range: both sides of zero, the larger one positive.
const Range kTwoSided{-22.0 * kDeg, 42.6 * kDeg};

using testing_hands::box;

JointPrediction hinge(const std::string& parent, const std::string& child, const Triple& at, Triple axis = {1, 0, 0},
                      Range range = kTwoSided) {
  return testing_hands::borrowed_hinge(parent, child, at, axis, range, kPrior);
}

// An open, flat hand: a palm plate and four two-segment fingers standing on
// its top edge in a row along their hinge line (x). Each segment is hinged
// at its front edge (y = -0.01): turning about +x swings it toward -y, off
// the part below it, while turning back drives its rear corner into that
// part at once.
struct FlatHand {
  std::vector<AssemblyPart> parts{box("palm", {-0.05, -0.01, 0.0}, {0.05, 0.01, 0.08})};
  std::vector<JointPrediction> joints;

  explicit FlatHand(Triple axis = {1, 0, 0}) {
    for (int f = 0; f < 4; ++f) {
      const double x = -0.036 + 0.024 * f;
      const std::string near = "proximal" + std::to_string(f), far = "distal" + std::to_string(f);
      parts.push_back(box(near, {x - 0.008, -0.01, 0.08}, {x + 0.008, 0.01, 0.12}));
      parts.push_back(box(far, {x - 0.008, -0.01, 0.12}, {x + 0.008, 0.01, 0.15}));
      joints.push_back(hinge("palm", near, {x, -0.01, 0.08}, axis));
      joints.push_back(hinge(near, far, {x, -0.01, 0.12}, axis));
    }
  }
};

TEST(HingeStops, ASegmentDrawnOnItsStopMeetsItsParentOneWayOnly) {
  const FlatHand hand;
  const auto stops =
      sweep_hinge_stops(hand.parts[0].mesh, hand.parts[1].mesh, Vec3(-0.036, -0.01, 0.08), Vec3(1, 0, 0), 60 * kDeg);
  ASSERT_TRUE(stops);
  ASSERT_TRUE(stops->negative);
  EXPECT_LT(*stops->negative, kRestPlay);
  EXPECT_FALSE(stops->positive);
  // Read about the reversed axis, the sides change places.
  const auto reversed =
      sweep_hinge_stops(hand.parts[0].mesh, hand.parts[1].mesh, Vec3(-0.036, -0.01, 0.08), Vec3(-1, 0, 0), 60 * kDeg);
  ASSERT_TRUE(reversed);
  EXPECT_FALSE(reversed->negative);
  EXPECT_EQ(reversed->positive, stops->negative);
}

TEST(HingeStops, EveryFingerOfAnOpenFlatHandClosesTheWayItIsFree) {
  for (const Triple axis : {Triple{1, 0, 0}, Triple{-1, 0, 0}}) {
    SCOPED_TRACE(axis[0]);
    FlatHand hand(axis);
    const std::vector<std::string> changed = put_hinges_against_stops(hand.parts, hand.joints);
    EXPECT_EQ(changed.size(), hand.joints.size());
    // About +x the free side is positive; about -x, negative. The travel
    // runs past the borrowed range's larger side to where the segment folds
    // down onto the front of the part below, short of a half turn.
    const double side = axis[0] > 0 ? 1.0 : -1.0;
    for (const auto& j : hand.joints) {
      ASSERT_TRUE(j.limits) << j.child;
      const double travel = side > 0 ? j.limits->second : -j.limits->first;
      EXPECT_EQ(side > 0 ? j.limits->first : j.limits->second, 0.0) << j.child;
      EXPECT_GT(travel, kTwoSided.second) << j.child;
      EXPECT_LT(travel, 180 * kDeg) << j.child;
      EXPECT_EQ(j.limits_source, kPrior + kHingeStopSuffix) << j.child;
      EXPECT_TRUE(side_read_from_geometry(*j.limits_source));
    }
    // Read once: a second run changes nothing.
    EXPECT_TRUE(put_hinges_against_stops(hand.parts, hand.joints).empty());
  }
}

// A follower of a mimic coupling goes where its leader goes: its own range,
// which holds the leader's two-sided one mapped, gives way to the leader's
// read onto its free side.
TEST(HingeStops, AMimicFollowerGoesWithItsLeader) {
  FlatHand hand;
  std::vector<JointPrediction> joints = {hand.joints[0], hand.joints[1], hand.joints[2], hand.joints[3]};
  for (std::size_t i : {2u, 3u}) {
    joints[i].mimic = std::pair{std::string("proximal0"), -1.0};
    joints[i].limits = Range{-1.0, 1.0};
    joints[i].limits_source.reset();
  }
  EXPECT_EQ(put_hinges_against_stops(hand.parts, joints), (std::vector<std::string>{"proximal0", "distal0"}));
  EXPECT_EQ(joints[2].limits, (Range{-1.0, 1.0}));  // a follower is not read on its own
  EXPECT_EQ(follow_leader_limits(joints), 2);
  ASSERT_TRUE(joints[0].limits);
  EXPECT_EQ(joints[2].limits, (Range{-joints[0].limits->second, -joints[0].limits->first}));
  EXPECT_EQ(joints[2].limits_source, kPrior + kHingeStopSuffix);
}

// A part that also rests on a part outside its own chain, as a four-bar's
// coupler rides on its second bar, moves as the linkage lets it: turned
// alone against its parent, it says nothing of its side.
TEST(HingeStops, ACouplerRidingOnASecondBarKeepsItsRange) {
  FlatHand hand;
  // A bar hung from the palm beside the first finger's distal segment, touching it.
  hand.parts.push_back(box("bar", {-0.054, -0.01, 0.08}, {-0.044, 0.01, 0.15}));
  hand.joints.push_back(hinge("palm", "bar", {-0.049, -0.01, 0.08}, {1, 0, 0}, {0.0, 0.8}));
  const std::vector<JointPrediction> before = hand.joints;
  const std::vector<std::string> changed = put_hinges_against_stops(hand.parts, hand.joints);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), "proximal0"), 0);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), "distal0"), 0);
  EXPECT_EQ(hand.joints[0], before[0]);
  EXPECT_EQ(hand.joints[1], before[1]);
  EXPECT_EQ(changed.size(), hand.joints.size() - 3);  // every other finger segment is read
}

// A stop the sweep meets on the free side bounds the travel: the range is
// never widened past it.
TEST(HingeStops, TheFreeSideEndsAtTheStopItMeets) {
  // A pad on the palm in front of the finger, 0.03 from its face.
  // A pad on the palm in front of the finger, 0.03 from its face: one mesh of both boxes.
  std::vector<AssemblyPart> parts = {
      testing_hands::boxes("palm", {{{-0.02, -0.01, 0.0}, {0.02, 0.01, 0.08}}, {{-0.02, -0.06, 0.07}, {0.02, -0.04, 0.13}}}),
      box("finger", {-0.008, -0.01, 0.08}, {0.008, 0.01, 0.12})};
  std::vector<JointPrediction> joints = {hinge("palm", "finger", {0, -0.01, 0.08}, {1, 0, 0}, {-0.5, 1.5})};
  ASSERT_EQ(put_hinges_against_stops(parts, joints), (std::vector<std::string>{"finger"}));
  ASSERT_TRUE(joints[0].limits);
  EXPECT_EQ(joints[0].limits->first, 0.0);
  // The finger's top front edge (0.04 above the hinge) reaches the pad 0.03
  // in front of it at about 49 degrees, well short of the borrowed 86.
  EXPECT_GT(joints[0].limits->second, 40 * kDeg);
  EXPECT_LT(joints[0].limits->second, 50 * kDeg);
}

// A knee: a thigh standing behind its hinge line (y <= 0) and a shin hung a
// little below it, hinged at its middle. Turned back (negative about +x),
// the shin's rear top edge rises into the thigh's underside after about 27
// degrees; turned forward it swings clear in front of the thigh.
struct Knee {
  std::vector<AssemblyPart> parts{box("thigh", {-0.01, -0.03, 0.0}, {0.01, 0.0, 0.2}),
                                  box("shin", {-0.01, -0.02, -0.21}, {0.01, 0.02, -0.01})};
};

// A part clear of its rest play that meets its parent one way short of the
// borrowed bound there, and runs past the bound the other way, turns from
// the stop it meets to the one ahead: both sides the sweep saw, no wider.
TEST(HingeStops, APartFreeOneWayTurnsFromTheStopItMeetsToTheOneAhead) {
  const Range prior{-60.0 * kDeg, 60.0 * kDeg};
  for (const Triple axis : {Triple{1, 0, 0}, Triple{-1, 0, 0}}) {
    SCOPED_TRACE(axis[0]);
    const Knee knee;
    std::vector<JointPrediction> joints = {hinge("thigh", "shin", {0.0, 0.0, 0.0}, axis, prior)};
    ASSERT_EQ(put_hinges_against_stops(knee.parts, joints), (std::vector<std::string>{"shin"}));
    ASSERT_TRUE(joints[0].limits);
    const double back = axis[0] > 0 ? -joints[0].limits->first : joints[0].limits->second;
    const double ahead = axis[0] > 0 ? joints[0].limits->second : -joints[0].limits->first;
    EXPECT_GT(back, 20 * kDeg);
    EXPECT_LT(back, 30 * kDeg);
    EXPECT_GT(ahead, prior.second);
    EXPECT_LE(ahead, 180 * kDeg);
    EXPECT_EQ(joints[0].limits_source, kPrior + kHingeReachSuffix);
    EXPECT_FALSE(side_read_from_geometry(*joints[0].limits_source));
    // Read once: a second run changes nothing.
    EXPECT_TRUE(put_hinges_against_stops(knee.parts, joints).empty());
  }
  // A stop beyond the borrowed bound on its side is no reading of the
  // travel, and one within the rest play of the bound agrees with it.
  for (const double bound : {20.0, 35.0}) {
    SCOPED_TRACE(bound);
    const Knee knee;
    const JointPrediction kept = hinge("thigh", "shin", {0.0, 0.0, 0.0}, {1, 0, 0}, {-bound * kDeg, 60.0 * kDeg});
    std::vector<JointPrediction> joints = {kept};
    EXPECT_TRUE(put_hinges_against_stops(knee.parts, joints).empty());
    EXPECT_EQ(joints[0], kept);
  }
}

// Where the sweep shows no stop the part is drawn against, or the range is
// no borrowed two-sided one, the joint keeps what it has.
TEST(HingeStops, NoStopAtThePoseLeavesTheRangeAsItIs) {
  struct Case {
    const char* what;
    JointPrediction joint;
  };
  const FlatHand hand;
  const auto with = [](JointPrediction j, auto change) {
    change(j);
    return j;
  };
  const std::vector<Case> cases = {
      // about its own upright line the segment turns in place, meeting nothing
      {"free both ways", hinge("palm", "proximal0", {-0.036, 0.0, 0.08}, {0, 0, 1})},
      // hinged at its middle, the segment's bottom digs in whichever way it turns
      {"stopped both ways", hinge("palm", "proximal0", {-0.036, 0.0, 0.08})},
      {"one-sided range", hinge("palm", "proximal0", {-0.036, -0.01, 0.08}, {1, 0, 0}, {0.0, 0.8})},
      {"declared joint", with(hinge("palm", "proximal0", {-0.036, -0.01, 0.08}), [](auto& j) { j.source = "human"; })},
      {"mimic follower",
       with(hinge("palm", "proximal0", {-0.036, -0.01, 0.08}), [](auto& j) { j.mimic = std::pair{std::string("x"), 1.0}; })},
      {"range of the sweep", with(hinge("palm", "proximal0", {-0.036, -0.01, 0.08}),
                                  [](auto& j) { j.limits_source = "sim:self-collision-sweep"; })},
      {"already read", with(hinge("palm", "proximal0", {-0.036, -0.01, 0.08}),
                            [](auto& j) { j.limits_source = kPrior + "+geometric:closing-side"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints = {c.joint};
    EXPECT_TRUE(put_hinges_against_stops(hand.parts, joints).empty());
    EXPECT_EQ(joints[0], c.joint);
  }
}

}  // namespace
}  // namespace kinemora::joints
