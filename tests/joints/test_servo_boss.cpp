// Servo outputs found by shape: a part on a servo's boss, or a bracket
// straddling the servo with a cheek on each face its output axis leaves
// through, turns about the boss; a part across one face only, or cheeks
// farther off than the servo's own half height, does not.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/servo_boss.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

TriMesh box(const Vec3& lo, const Vec3& hi) { return shapes::box_between(lo, hi); }

// A bus servo of the 28.5 x 46.5 x 34 mm class (metres) lying along x, its
// output axis +z: a boss of radius 10 mm, 2.5 mm high, at x = 12 mm.
TriMesh servo() {
  return shapes::concatenate({box({-0.02325, -0.01425, 0.0}, {0.02325, 0.01425, 0.034}),
                              shapes::translated(shapes::cylinder(0.010, 0.0025, 48), Vec3(0.012, 0.0, 0.03525))});
}

// Plates 2 mm thick across the axis `gap` above the boss's face or below
// the servo's bottom, joined by a web beyond the servo's end.
TriMesh bracket(double gap, bool horn_cheek, bool idle_cheek) {
  std::vector<TriMesh> pieces = {box({-0.037, -0.02, -gap - 0.002}, {-0.035, 0.02, 0.0365 + gap + 0.002})};
  if (horn_cheek) pieces.push_back(box({-0.037, -0.02, 0.0365 + gap}, {0.035, 0.02, 0.0365 + gap + 0.002}));
  if (idle_cheek) pieces.push_back(box({-0.037, -0.02, -gap - 0.002}, {0.035, 0.02, -gap}));
  return shapes::concatenate(pieces);
}

TEST(ServoBoss, PartOnTheBossOrABracketAroundTheServoTurnsAboutTheBoss) {
  struct Case {
    std::string what;
    TriMesh other;
    std::string source;  // empty: left fixed
  };
  const std::vector<Case> cases = {
      {"horn plate on the boss", box({-0.01, -0.015, 0.0365}, {0.06, 0.015, 0.0395}), "servo:boss-axis"},
      {"bracket straddling the servo", bracket(0.008, true, true), "servo:bracket-fork"},
      {"a cheek on the horn side only", bracket(0.008, true, false), ""},
      {"a cheek on the idle side only", bracket(0.008, false, true), ""},
      {"cheeks beyond half the servo's height", bracket(0.022, true, true), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {{shapes::as_part("servo_bracket", servo()), -1},
                                             {shapes::as_part("arm", c.other), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("arm", "servo_bracket", JointKind::FIXED).source("geometric:fixed-default")};
    const auto turned = turn_on_servo_bosses(parts, joints);
    if (c.source.empty()) {
      EXPECT_TRUE(turned.empty());
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      continue;
    }
    ASSERT_EQ(turned, std::vector<std::size_t>{0});
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, c.source);
    EXPECT_EQ(j.actuated, std::optional<bool>(true));
    EXPECT_LT(j.confidence, 0.85);  // reviewed, never accepted unseen
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs((*j.axis)[2]), 1.0, 1e-9);
    EXPECT_NEAR(j.origin_xyz[0], 0.012, 2e-4);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 2e-4);
  }
}

}  // namespace
}  // namespace kinemora::joints
