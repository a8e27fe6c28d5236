// Where a sliding part stops: a slide drawn at one end of its guide runs
// only toward the other.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "joints/finger_hinges.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "kinemora/joints/slide_stops.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using Range = std::pair<double, double>;
using testing_hands::box;
using testing_hands::boxes;

const std::string kSlide = "geometric:channel-slide";

// A jaw 10 mm long standing on a rail's floor (x from -3 to 50 mm) at the
// rail's open end, 3 mm short of the floor's end; the rail's far end wall
// stands 30 mm in front of the jaw's face. As read from the parts' extents
// the jaw runs 3 mm out and 30 mm in.
struct Rail {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;

  explicit Rail(bool near_wall = false, bool far_wall = true, double behind = 0.003) {
    std::vector<std::pair<Triple, Triple>> palm = {{{-behind, -0.01, -0.005}, {0.05, 0.01, 0.0}}};
    if (far_wall) palm.push_back({{0.04, -0.01, 0.0}, {0.05, 0.01, 0.02}});
    // A wall behind the jaw, 8 mm from its back, where the floor runs on:
    // the extents give it 8 mm out.
    if (near_wall) {
      palm[0].first[0] = -0.02;
      palm.push_back({{-0.02, -0.01, 0.0}, {-0.008, 0.01, 0.02}});
    }
    parts = {boxes("palm", palm), box("jaw", {0.0, -0.01, 0.0}, {0.01, 0.01, 0.02})};
    joints = {kinemora::testing::joint("palm", "jaw", JointKind::PRISMATIC)
                  .axis({1, 0, 0})
                  .at({0.005, 0.0, 0.0})
                  .limits(Range{near_wall ? -0.008 : -behind, 0.03})
                  .source(kSlide)};
  }
};

TEST(SlideStops, AJawAtTheOpenEndOfItsRailOnlyCloses) {
  Rail rail;
  const PartMesh& palm = rail.parts[0].mesh;
  const PartMesh& jaw = rail.parts[1].mesh;
  const auto stops = sweep_slide_stops(palm, jaw, {1, 0, 0}, 0.003, 0.03);
  ASSERT_TRUE(stops);
  EXPECT_FALSE(stops->negative);
  ASSERT_TRUE(stops->positive);
  // Read along the reversed axis the sides change places.
  const auto reversed = sweep_slide_stops(palm, jaw, {-1, 0, 0}, 0.03, 0.003);
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->negative, stops->positive);
  EXPECT_FALSE(reversed->positive);

  EXPECT_EQ(put_slides_against_stops(rail.parts, rail.joints), (std::vector<std::string>{"jaw"}));
  ASSERT_TRUE(rail.joints[0].limits);
  EXPECT_EQ(rail.joints[0].limits->first, 0.0);
  // Short of the wall by about the touch distance, never past it.
  EXPECT_GT(rail.joints[0].limits->second, 0.026);
  EXPECT_LE(rail.joints[0].limits->second, 0.03);
  EXPECT_EQ(rail.joints[0].limits_source, kSlide + kSlideStopSuffix);
  EXPECT_TRUE(side_read_from_geometry(*rail.joints[0].limits_source));
  // Read once: a second run changes nothing.
  EXPECT_TRUE(put_slides_against_stops(rail.parts, rail.joints).empty());
}

// The twin jaw coupled to it goes with it, mirrored.
TEST(SlideStops, TheMimicTwinFollowsTheJawOntoItsSide) {
  Rail rail;
  rail.parts.push_back(box("twin", {0.0, 0.02, 0.0}, {0.01, 0.03, 0.02}));
  rail.joints.push_back(kinemora::testing::joint("palm", "twin", JointKind::PRISMATIC)
                            .axis({1, 0, 0})
                            .limits(Range{-0.03, 0.003})
                            .source(kSlide + "+mimic"));
  rail.joints[1].mimic = std::pair{std::string("jaw"), -1.0};
  EXPECT_EQ(put_slides_against_stops(rail.parts, rail.joints), (std::vector<std::string>{"jaw"}));
  EXPECT_EQ(follow_leader_limits(rail.joints), 1);
  ASSERT_TRUE(rail.joints[1].limits);
  EXPECT_EQ(*rail.joints[1].limits, (Range{-rail.joints[0].limits->second, 0.0}));
}

// A slide that meets its guide's end both ways, or neither, or has room
// behind it, or whose range the geometry did not read, keeps what it has.
TEST(SlideStops, NoEndMetOneWayOnlyLeavesTheRangeAsItIs) {
  struct Case {
    const char* what;
    Rail rail;
  };
  std::vector<Case> cases;
  cases.push_back({"walls at both ends", Rail(true, true)});
  cases.push_back({"no walls", Rail(false, false)});
  // Drawn partway along, 20 mm of floor behind it: as much room as ahead.
  cases.push_back({"partway along the rail", Rail(false, true, 0.02)});
  cases.push_back({"a declared joint", Rail()});
  cases.back().rail.joints[0].source = "human";
  cases.push_back({"a borrowed range", Rail()});
  cases.back().rail.joints[0].limits_source = "corpus:motion(class)";
  cases.push_back({"one-sided already", Rail()});
  cases.back().rail.joints[0].limits = Range{0.0, 0.03};
  cases.push_back({"a mimic follower", Rail()});
  cases.back().rail.joints[0].mimic = std::pair{std::string("x"), 1.0};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<JointPrediction> before = c.rail.joints;
    EXPECT_TRUE(put_slides_against_stops(c.rail.parts, c.rail.joints).empty());
    EXPECT_EQ(c.rail.joints, before);
  }
}

}  // namespace
}  // namespace kinemora::joints
