// A carriage on two parallel rods slides along them; on one rod it might as
// well turn, so it is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/joints/rod_guides.hpp"

namespace kinemora::joints {
namespace {

using testing::bored_cylinder;
using testing::oriented;
using testing::part;
using testing::Vec3;
namespace shapes = geometry::shapes;

// Metres: a base of two end blocks 0.3 m apart holding rods along x (at
// y = -0.04 and, with two, y = +0.04); a carriage 0.05 m long riding on
// them through its bores 0.05 m off their middle, a plate bridging them.
struct Rig {
  geometry::TriMesh base, carriage;
};

Rig rig(bool two_rods) {
  std::vector<double> ys = {-0.04};
  if (two_rods) ys.push_back(0.04);
  std::vector<geometry::TriMesh> base = {shapes::box_between({-0.16, -0.07, 0.0}, {-0.14, 0.07, 0.06}),
                                         shapes::box_between({0.14, -0.07, 0.0}, {0.16, 0.07, 0.06})};
  std::vector<geometry::TriMesh> carriage = {shapes::box_between({0.025, -0.05, 0.042}, {0.075, 0.05, 0.05})};
  for (double y : ys) {
    base.push_back(oriented(shapes::cylinder(0.006, 0.28, 32), Vec3::UnitX(), Vec3(0, y, 0.03)));
    carriage.push_back(oriented(bored_cylinder(0.006, 0.012, 0.05, 32), Vec3::UnitX(), Vec3(0.05, y, 0.03)));
  }
  return {shapes::concatenate(base), shapes::concatenate(carriage)};
}

TEST(RodGuides, ACarriageOnTwoRodsSlidesAlongThemAndOnOneItIsLeftAlone) {
  struct Case {
    const char* what;
    bool two_rods;
    bool carriage_is_child;
    bool slides;
  };
  const std::vector<Case> cases = {{"two rods", true, true, true},
                                   {"two rods, the tree hung from the carriage", true, false, true},
                                   {"one rod", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rig r = rig(c.two_rods);
    std::vector<AssemblyPart> parts = {part("base", r.base), part("carriage", r.carriage)};
    JointPrediction j;
    j.parent = c.carriage_is_child ? "base" : "carriage";
    j.child = c.carriage_is_child ? "carriage" : "base";
    j.kind = JointKind::FIXED;
    j.confidence = 0.5;
    j.source = "geometric:fixed-default";
    std::vector<JointPrediction> joints = {j};
    slide_on_rods(parts, joints);
    if (!c.slides) {
      EXPECT_EQ(joints[0], j);
      continue;
    }
    const JointPrediction& s = joints[0];
    EXPECT_EQ(s.kind, JointKind::PRISMATIC);
    EXPECT_EQ(s.source, kSourceRodGuideSlide);
    EXPECT_LT(s.confidence, 0.85);
    ASSERT_TRUE(s.axis && s.limits);
    EXPECT_NEAR((*s.axis)[0], 1.0, 1e-6);
    // The carriage travels within the base's 0.32 m: 0.185 m back, 0.085 m
    // on; the base, hung from it, moves the other way.
    EXPECT_NEAR(s.limits->first, c.carriage_is_child ? -0.185 : -0.085, 1e-6);
    EXPECT_NEAR(s.limits->second, c.carriage_is_child ? 0.085 : 0.185, 1e-6);
  }
}

}  // namespace
}  // namespace kinemora::joints
