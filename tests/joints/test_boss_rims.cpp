// A hinge line read roughly from a band or housing is moved onto the round
// boss of the part it turns: two round faces across the axis on one line.
// Lines too far from a boss, the flanges at the two ends of a long part and
// joints read from other evidence keep their line, and so do lines the
// child's own round face shows, against a parent cast round off the bearing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/boss_rims.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// A link ending in a round boss about z (radius 40 mm, `height` tall,
// centred on the origin) with an arm running off along +x, thinner than the
// boss so both its round faces stay whole.
TriMesh bossed_link(double height) {
  return shapes::concatenate({shapes::cylinder(0.04, height, 64),
                              shapes::box_between({0.03, -0.02, -0.015}, {0.2, 0.02, 0.015})});
}

TEST(BossRims, HingeLineMovesOntoTheBossItTurnsAbout) {
  struct Case {
    std::string what;
    double boss_height = 0.06;
    double off = 0.005;  // of the read line from the boss's, along x
    std::string source = "geometric:housing-symmetry";
    bool moves = true;
  };
  const std::vector<Case> cases = {
      {"a housing line 5 mm off the boss"},
      {"an interface line 5 mm off", 0.06, 0.005, "geometric:interface-symmetry"},
      {"a line farther from the boss than a quarter of its radius", 0.06, 0.015, "geometric:housing-symmetry", false},
      {"a long round bar: its end faces are no boss", 0.4, 0.005, "geometric:housing-symmetry", false},
      {"a knuckle's pin line", 0.06, 0.005, "geometric:knuckle-axis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("frame", shapes::box_between({-0.3, -0.05, -0.1}, {-0.06, 0.05, 0.1})), -1},
        {shapes::as_part("link", bossed_link(c.boss_height)), -1}};
    std::vector<JointPrediction> joints = {kinemora::testing::joint("frame", "link", JointKind::REVOLUTE)
                                               .axis({0.0, 0.0, -1.0})
                                               .at({c.off, 0.0, 0.01})
                                               .source(c.source)
                                               .confidence(0.62)};
    const auto moved = seat_hinges_on_bosses(parts, joints);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_DOUBLE_EQ(j.confidence, 0.62);
    ASSERT_TRUE(j.axis);
    if (!c.moves) {
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(j.source, c.source);
      EXPECT_DOUBLE_EQ(j.origin_xyz[0], c.off);
      continue;
    }
    ASSERT_EQ(moved, std::vector<std::size_t>{0});
    EXPECT_EQ(j.source, c.source + "+boss-rims");
    EXPECT_NE(j.evidence.find("round boss"), std::string::npos);
    // Onto the boss's line, at the same height, the axis keeping its sense.
    EXPECT_NEAR(j.origin_xyz[0], 0.0, 1e-6);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-6);
    EXPECT_NEAR(j.origin_xyz[2], 0.01, 1e-6);
    EXPECT_NEAR((*j.axis)[2], -1.0, 1e-9);
  }
}

// A roll joint: a housing whose outer top and bottom faces are round but
// centred 10 mm off the roll axis, and a child standing on its top face,
// too long for a boss of its own. The read line lies 0.5 mm off the axis,
// or, as a band on a large housing reads it, 1.5 mm: still far nearer the
// child's face than the housing's faces are.
TEST(BossRims, ChildsOwnRoundFaceOutweighsAHousingCastRoundOffTheBearing) {
  struct Case {
    std::string what;
    TriMesh child;
    double seated_x;  // of the line after the pass
    double read_x = 0.0005;
  };
  const std::vector<Case> cases = {
      {"a child round about the roll axis keeps the read line",
       shapes::translated(shapes::cylinder(0.04, 0.3, 64), {0.0, 0.0, 0.21}), 0.0005},
      {"a child that shows no round face takes the housing's line",
       shapes::box_between({-0.03, -0.03, 0.06}, {0.03, 0.03, 0.36}), 0.01},
      {"a child round about the housing's line takes it",
       shapes::translated(shapes::cylinder(0.04, 0.3, 64), {0.01, 0.0, 0.21}), 0.01},
      {"a line read 1.5 mm off the child's round face keeps it",
       shapes::translated(shapes::cylinder(0.04, 0.3, 64), {0.0, 0.0, 0.21}), 0.0015, 0.0015},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("housing", shapes::translated(shapes::cylinder(0.06, 0.12, 64), {0.01, 0.0, 0.0})), -1},
        {shapes::as_part("roll", c.child), -1}};
    std::vector<JointPrediction> joints = {kinemora::testing::joint("housing", "roll", JointKind::REVOLUTE)
                                               .axis({0.0, 0.0, 1.0})
                                               .at({c.read_x, 0.0, 0.06})
                                               .source("geometric:interface-symmetry")
                                               .confidence(0.7)};
    const auto moved = seat_hinges_on_bosses(parts, joints);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(moved.empty(), c.seated_x == c.read_x);
    EXPECT_NEAR(j.origin_xyz[0], c.seated_x, 1e-6);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-6);
    EXPECT_NEAR(j.origin_xyz[2], 0.06, 1e-6);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR((*j.axis)[2], 1.0, 1e-9);
  }
}

}  // namespace
}  // namespace kinemora::joints
