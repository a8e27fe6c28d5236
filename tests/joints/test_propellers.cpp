// Lone propellers: a flat blade set symmetric under a half turn spins about
// its plane normal, by name or, unnamed, when it sits on a hub at its middle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/joints/propellers.hpp"

namespace kinemora::joints {
namespace {

using testing::part;
using testing::Vec3;
namespace shapes = geometry::shapes;

TEST(Propellers, NamesOfPropellersAndTheirTurningSense) {
  for (const char* yes : {"prop_1", "Prop_CW", "propCCW", "rotor_blades", "gripper_prop_link_0", "ccw", "PROPELLER (2)"})
    EXPECT_TRUE(propeller_name(yes)) << yes;
  for (const char* no : {"", "property", "proper_bracket", "cwheel", "motor", "bladder", "propshaft"})
    EXPECT_FALSE(propeller_name(no)) << no;
}

// A frame with a hub standing on it, and a flat part on the hub (or on one
// end of it): the flat part's joint, read off the pass.
struct Scene {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

JointPrediction fixed(const std::string& parent, const std::string& child, const std::string& source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::FIXED;
  j.confidence = 0.5;
  j.source = source;
  return j;
}

TEST(Propellers, FlatHalfTurnSymmetricBladesSpinAboutTheirNormal) {
  const auto blade = shapes::box_between({-0.1, -0.01, 0.05}, {0.1, 0.01, 0.054});  // two blades, z normal
  // An L-shaped plate: flat, but no half turn maps it onto itself.
  const auto ell = shapes::concatenate({shapes::box_between({-0.1, -0.01, 0.05}, {0.1, 0.01, 0.054}),
                                        shapes::box_between({0.06, 0.01, 0.05}, {0.1, 0.06, 0.054})});
  const auto hub = shapes::translated(shapes::cylinder(0.012, 0.03, 24), Vec3(0, 0, 0.035));
  const auto end_post = shapes::translated(shapes::cylinder(0.008, 0.03, 24), Vec3(0.092, 0, 0.035));
  struct Case {
    const char* what;
    std::string name;
    geometry::TriMesh flat, carrier;
    bool carries_a_part = false;
    std::string source = "geometric:fixed-default";
    std::string want;  // the source it ends with; empty: unchanged
  };
  const std::vector<Case> cases = {
      {"named, on its hub", "prop_cw", blade, hub, false, "geometric:fixed-default", std::string(kSourcePropellerNamed)},
      {"named, held at one end", "rotor", blade, end_post, false, "geometric:fixed-default",
       std::string(kSourcePropellerNamed)},
      {"named but lopsided", "blade", ell, hub, false, "geometric:fixed-default", ""},
      {"named and declared", "prop", blade, hub, false, "human", ""},
      {"unnamed, on its hub", "part_7", blade, hub, false, "geometric:fixed-default", std::string(kSourcePropellerShape)},
      {"unnamed bar on a post at its end", "part_7", blade, end_post, false, "geometric:fixed-default", ""},
      {"unnamed, carrying a part", "part_7", blade, hub, true, "geometric:fixed-default", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.parts = {part("frame", shapes::box_between({-0.2, -0.02, 0.0}, {0.2, 0.02, 0.02})), part("hub", c.carrier),
               part(c.name, c.flat)};
    s.joints = {fixed("frame", "hub", "geometric:fixed-default"), fixed("hub", c.name, c.source)};
    if (c.carries_a_part) {
      s.parts.push_back(part("cap", shapes::translated(shapes::cylinder(0.005, 0.01, 16), Vec3(0, 0, 0.059))));
      s.joints.push_back(fixed(c.name, "cap", "geometric:fixed-default"));
    }
    const auto before = s.joints;
    spin_propellers(s.parts, s.joints);
    EXPECT_EQ(s.joints[0], before[0]);
    const JointPrediction& j = s.joints[1];
    if (c.want.empty()) {
      EXPECT_EQ(j, before[1]);
      continue;
    }
    EXPECT_EQ(j.source, c.want);
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS);
    EXPECT_FALSE(j.limits);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR((*j.axis)[2], 1.0, 1e-9);
    EXPECT_NEAR(j.origin_xyz[0], 0.0, 1e-9);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-9);
    EXPECT_LT(j.confidence, 0.85);  // reviewed before it is taken
  }
}

}  // namespace
}  // namespace kinemora::joints
