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

// The slide tests skip the contact patch only where no direction lets one
// part run twice as far as the other: never for a real rail, and for every
// direction tried where they do skip it (boxes of several shapes, turned).
TEST(RodGuides, TheRailLengthPreTestOnlyRulesOutWhatNoDirectionAllows) {
  const auto span = [](const geometry::TriMesh& m, const Vec3& d) {
    const Eigen::VectorXd t = m.vertices * d;
    return t.maxCoeff() - t.minCoeff();
  };
  const auto ref = [](const geometry::TriMesh& m) { return geometry::MeshRef(m.vertices, m.faces); };
  const Rig r = rig(true);
  EXPECT_TRUE(may_outrun(ref(r.base), ref(r.carriage)));
  const geometry::TriMesh cube = shapes::box_between({0, 0, 0}, {1, 1, 1});
  const geometry::TriMesh next = shapes::box_between({1, 0, 0}, {2.05, 1.1, 1});
  EXPECT_FALSE(may_outrun(ref(next), ref(cube)));
  // A flat plate has no width: anything may be twice as long across it.
  const geometry::TriMesh plate = shapes::box_between({0, 0, 0}, {1, 1, 0});
  EXPECT_TRUE(may_outrun(ref(cube), ref(plate)));

  const std::vector<Vec3> sizes = {{1, 1, 1}, {1, 1.2, 0.9}, {1, 1, 1.9}, {1, 0.6, 0.6}, {2.5, 1, 1}, {1, 1, 0.3}};
  const std::vector<Vec3> axes = {Vec3::UnitZ(), Vec3(1, 1, 0).normalized(), Vec3(1, 2, 3).normalized()};
  int skipped = 0;
  for (const Vec3& a : sizes)
    for (const Vec3& b : sizes)
      for (const Vec3& axis : axes) {
        const geometry::TriMesh longer = oriented(shapes::box_between({0, 0, 0}, a), axis, Vec3(3, -2, 5));
        const geometry::TriMesh shorter = oriented(shapes::box_between({0, 0, 0}, b), Vec3::UnitX(), Vec3(3, -1, 5));
        if (may_outrun(ref(longer), ref(shorter))) continue;
        ++skipped;
        for (int k = 0; k < 2000; ++k) {
          const double t = 0.61803398875 * k, z = 1.0 - 2.0 * (k + 0.5) / 2000.0;
          const Vec3 d(std::sqrt(1 - z * z) * std::cos(2 * M_PI * t), std::sqrt(1 - z * z) * std::sin(2 * M_PI * t), z);
          ASSERT_LT(span(longer, d), kMinRailRatio * span(shorter, d)) << a.transpose() << " / " << b.transpose();
        }
      }
  EXPECT_GT(skipped, 0);
}

}  // namespace
}  // namespace kinemora::joints
