// Parallel-gripper jaws: twin parts guided on one palm become a sliding
// leader and its mirrored follower; look-alikes (side covers, blocks on a
// plate, twin limbs that carry hinges) stay fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/jaw_slides.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

PartMesh boxes(const std::string& name, const std::vector<std::pair<Triple, Triple>>& corners) {
  std::vector<geometry::TriMesh> parts;
  for (const auto& [lo, hi] : corners) {
    const PartMesh b = testing::box_part_mesh(name, lo, hi);
    parts.push_back({b.vertices, b.faces});
  }
  const geometry::TriMesh all = geometry::shapes::concatenate(parts);
  PartMesh m;
  m.name = name;
  m.vertices = all.vertices;
  m.faces = all.faces;
  return m;
}

// A palm with a channel along x (floor and two side walls) and two jaws in
// it, 10 mm apart, taller than the walls.
std::vector<AssemblyPart> channel_gripper(const std::string& palm = "palm", const std::string& a = "jaw_a",
                                         const std::string& b = "jaw_b", const Triple& b_hi = {0.02, 0.01, 0.04}) {
  return {{boxes(palm, {{{-0.05, -0.02, 0.0}, {0.05, 0.02, 0.01}},
                          {{-0.05, -0.02, 0.01}, {0.05, -0.01, 0.03}},
                          {{-0.05, 0.01, 0.01}, {0.05, 0.02, 0.03}}}),
           -1},
          {testing::box_part_mesh(a, {-0.02, -0.01, 0.01}, {-0.005, 0.01, 0.04}), 0},
          {testing::box_part_mesh(b, {0.005, -0.01, 0.01}, b_hi), 0}};
}

JointPrediction fixed(const std::string& p, const std::string& c, const std::string& source = "geometric:fixed-default") {
  return testing::joint(p, c).confidence(0.5).source(source);
}

// Both jaws of a palm's twins, left fixed, come out sliding along x.
void expect_jaws_slide_along_x(const std::vector<AssemblyPart>& parts) {
  std::vector<JointPrediction> joints{fixed("palm", "jaw_a"), fixed("palm", "jaw_b")};
  EXPECT_EQ(couple_jaw_slides(parts, joints), 1);
  for (const auto& j : joints) {
    ASSERT_EQ(j.kind, JointKind::PRISMATIC);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR((*j.axis)[0], 1.0, 1e-6);
  }
}

TEST(JawSlides, GuidedTwinsSlideApartAndTogether) {
  const auto parts = channel_gripper();
  std::vector<JointPrediction> joints{fixed("palm", "jaw_a"), fixed("palm", "jaw_b")};
  EXPECT_EQ(couple_jaw_slides(parts, joints), 1);
  const JointPrediction &a = joints[0], &b = joints[1];
  ASSERT_EQ(a.kind, JointKind::PRISMATIC);
  ASSERT_EQ(b.kind, JointKind::PRISMATIC);
  for (const auto* j : {&a, &b}) {
    ASSERT_TRUE(j->axis);
    EXPECT_NEAR((*j->axis)[0], 1.0, 1e-6);
  }
  EXPECT_EQ(a.source, "geometric:jaw-pair-slide");
  EXPECT_FALSE(a.mimic);
  EXPECT_EQ(a.actuated, std::optional<bool>(true));
  ASSERT_TRUE(b.mimic);
  EXPECT_EQ(b.mimic->first, "jaw_a");
  EXPECT_DOUBLE_EQ(b.mimic->second, -1.0);
  EXPECT_EQ(b.actuated, std::optional<bool>(false));
  EXPECT_EQ(b.source, "geometric:jaw-pair-slide+mimic");
  // jaw_a closes along +x by half the 10 mm gap and opens to the palm's end.
  ASSERT_TRUE(a.limits && b.limits);
  EXPECT_NEAR(a.limits->first, -0.03, 1e-3);
  EXPECT_NEAR(a.limits->second, 0.005, 1e-3);
  EXPECT_NEAR(b.limits->first, -0.005, 1e-3);
  EXPECT_NEAR(b.limits->second, 0.03, 1e-3);
  EXPECT_LT(a.confidence, 0.85);  // geometry alone: sent to review
  // Again on its own output: nothing more to do.
  const auto again = joints;
  EXPECT_EQ(couple_jaw_slides(parts, joints), 0);
  EXPECT_EQ(joints[1].mimic, again[1].mimic);
}

// The channel gripper exported with a 2 mm clearance (each surface moved
// 1 mm in), its jaws drawn sunk 0.9 mm into the floor: they stand 1.1 mm
// off the floor and 2 mm off the walls. The walls that guide them are read
// across the clearance, not only the floor nearest them.
TEST(JawSlides, TwinsGuidedAcrossAClearanceSlide) {
  const std::vector<AssemblyPart> parts{
      {boxes("palm", {{{-0.049, -0.019, 0.001}, {0.049, 0.019, 0.009}},
                      {{-0.049, -0.019, 0.011}, {0.049, -0.011, 0.029}},
                      {{-0.049, 0.011, 0.011}, {0.049, 0.019, 0.029}}}),
       -1},
      {testing::box_part_mesh("jaw_a", {-0.019, -0.009, 0.0101}, {-0.006, 0.009, 0.039}), 0},
      {testing::box_part_mesh("jaw_b", {0.006, -0.009, 0.0101}, {0.019, 0.009, 0.039}), 0}};
  expect_jaws_slide_along_x(parts);
}

// The channel gripper exported with a clearance (each surface moved `in`
// inwards), each jaw's stop nub drawn resting on the floor: the pair's least
// gap is nought at the nub, so the contact patch finds only the nub, and the
// walls and floor that guide the jaw stand the clearance off.
std::vector<AssemblyPart> gripper_drawn_back(double in) {
  const auto jaw = [in](const std::string& name, double x0, double x1) {
    const double nub = 0.5 * (x0 + x1);
    return boxes(name, {{{x0, -0.01 + in, 0.01 + in}, {x1, 0.01 - in, 0.04 - in}},
                        {{nub - 0.001, -0.002, 0.01 - in}, {nub + 0.001, 0.002, 0.01 + in}}});
  };
  return {{boxes("palm", {{{-0.05 + in, -0.02 + in, in}, {0.05 - in, 0.02 - in, 0.01 - in}},
                          {{-0.05 + in, -0.02 + in, 0.01 + in}, {0.05 - in, -0.01 - in, 0.03 - in}},
                          {{-0.05 + in, 0.01 + in, 0.01 + in}, {0.05 - in, 0.02 - in, 0.03 - in}}}),
           -1},
          {jaw("jaw_a", -0.02 + in, -0.005 - in), 0},
          {jaw("jaw_b", 0.005 + in, 0.02 - in), 0}};
}

// Read with the faces' own clearance closed, the jaws slide: at 1 mm, and at
// 3 mm, where the clearance stands beyond the usual facing reach of a jaw
// about 3 cm across (its faces are then looked for farther out).
TEST(JawSlides, TwinsStandingTheirClearanceOffTheGuidesSlide) {
  for (const double clearance : {0.001, 0.003}) {
    SCOPED_TRACE(clearance);
    expect_jaws_slide_along_x(gripper_drawn_back(0.5 * clearance));
  }
}

TEST(JawSlides, AFoundSlideLeadsAndAJawHungBelowItsTwinMovesToThePalm) {
  const auto parts = channel_gripper();
  JointPrediction slide = testing::joint("palm", "jaw_b", JointKind::PRISMATIC)
                              .axis({-1, 0, 0}).limits(-0.01, 0.01).confidence(0.6)
                              .source("geometric:channel-slide");
  std::vector<JointPrediction> joints{slide, fixed("jaw_b", "jaw_a")};
  EXPECT_EQ(couple_jaw_slides(parts, joints), 1);
  EXPECT_EQ(joints[0].source, "geometric:channel-slide");
  EXPECT_NEAR((*joints[0].axis)[0], -1.0, 1e-9);  // the slide's own axis is kept
  EXPECT_FALSE(joints[0].mimic);
  EXPECT_EQ(joints[1].parent, "palm");
  EXPECT_EQ(joints[1].kind, JointKind::PRISMATIC);
  ASSERT_TRUE(joints[1].mimic);
  EXPECT_EQ(joints[1].mimic->first, "jaw_b");
  EXPECT_DOUBLE_EQ(joints[1].mimic->second, -1.0);
  EXPECT_NEAR((*joints[1].axis)[0], -1.0, 1e-9);
}

// The twin of a jaw already sliding, read as a hinge from its contact alone,
// is the other jaw: it follows its twin along the rail. Twins both read as
// hinges, or a hinge a person declared, keep turning.
TEST(JawSlides, AJawReadAsAHingeBesideItsSlidingTwinSlides) {
  const auto parts = channel_gripper();
  const JointPrediction slide = testing::joint("palm", "jaw_b", JointKind::PRISMATIC)
                                    .axis({1, 0, 0}).limits(-0.005, 0.03).confidence(0.6)
                                    .source("geometric:channel-slide");
  const auto hinge = [](const std::string& child, const std::string& source) {
    return testing::joint("palm", child, JointKind::REVOLUTE).axis({0, 1, 0}).confidence(0.61).source(source);
  };
  struct Case {
    const char* label;
    std::vector<JointPrediction> joints;
    bool slides;
  };
  const std::vector<Case> cases{
      {"beside a slide", {hinge("jaw_a", "geometric:knuckle-axis"), slide}, true},
      {"both hinges", {hinge("jaw_a", "geometric:knuckle-axis"), hinge("jaw_b", "geometric:knuckle-axis")}, false},
      {"declared hinge", {hinge("jaw_a", "human"), slide}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints = c.joints;
    EXPECT_EQ(couple_jaw_slides(parts, joints), c.slides ? 1 : 0);
    EXPECT_EQ(joints[0].kind, c.slides ? JointKind::PRISMATIC : JointKind::REVOLUTE);
    if (c.slides) {
      EXPECT_EQ(joints[0].source, "geometric:jaw-pair-slide+mimic");
      ASSERT_TRUE(joints[0].mimic);
      EXPECT_EQ(joints[0].mimic->first, "jaw_b");
      EXPECT_NEAR((*joints[0].axis)[0], 1.0, 1e-9);
    }
  }
}

TEST(JawSlides, LookAlikesAndDeclaredJointsStayFixed) {
  struct Case {
    const char* label;
    std::vector<AssemblyPart> parts;
    std::string source_a, source_b;
    std::string carry;  // what each twin carries: "hinge" (a turning joint), "fixed leg", or nothing
  };
  std::vector<Case> cases;
  // Covers on the two sides of a body: held across the line joining them.
  cases.push_back({"side covers",
                   {{testing::box_part_mesh("body", {-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1}), -1},
                    {testing::box_part_mesh("cover_a", {-0.11, -0.05, -0.05}, {-0.1, 0.05, 0.05}), 0},
                    {testing::box_part_mesh("cover_b", {0.1, -0.05, -0.05}, {0.11, 0.05, 0.05}), 0}},
                   "geometric:fixed-default", "geometric:fixed-default"});
  // Twin blocks resting on a plate: nothing guides them.
  cases.push_back({"blocks on a plate",
                   {{testing::box_part_mesh("body", {-0.05, -0.02, 0.0}, {0.05, 0.02, 0.01}), -1},
                    {testing::box_part_mesh("cover_a", {-0.02, -0.01, 0.01}, {-0.005, 0.01, 0.04}), 0},
                    {testing::box_part_mesh("cover_b", {0.005, -0.01, 0.01}, {0.02, 0.01, 0.04}), 0}},
                   "geometric:fixed-default", "geometric:fixed-default"});
  // Jaws in a channel, but not twins.
  cases.push_back({"unlike jaws", channel_gripper("body", "cover_a", "cover_b", {0.03, 0.01, 0.06}),
                   "geometric:fixed-default", "geometric:fixed-default"});
  // Guided twins, but a person fixed one of them.
  cases.push_back({"declared", channel_gripper("body", "cover_a", "cover_b"), "human", "geometric:fixed-default"});
  // Guided twins that each carry a hinge: limbs (twin hips), not jaws.
  cases.push_back({"carrying hinges", channel_gripper("body", "cover_a", "cover_b"), "geometric:fixed-default",
                   "geometric:fixed-default", "hinge"});
  // Guided twins with the body standing between them, each carrying a leg
  // its hinge was not yet found on (twin hips a clearance off the body's
  // middle): they face the body, not each other across an opening.
  {
    auto parts = channel_gripper("body", "cover_a", "cover_b");
    parts[0].mesh = boxes("body", {{{-0.05, -0.02, 0.0}, {0.05, 0.02, 0.01}},
                                   {{-0.05, -0.02, 0.01}, {0.05, -0.01, 0.03}},
                                   {{-0.05, 0.01, 0.01}, {0.05, 0.02, 0.03}},
                                   {{-0.003, -0.01, 0.01}, {0.003, 0.01, 0.05}}});
    cases.push_back({"body between them", parts, "geometric:fixed-default", "geometric:fixed-default", "fixed leg"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints{fixed("body", "cover_a", c.source_a), fixed("body", "cover_b", c.source_b)};
    if (c.carry == "hinge")
      for (const char* side : {"a", "b"}) {
        joints.push_back(testing::joint(std::string("cover_") + side, std::string("leg_") + side, JointKind::REVOLUTE)
                             .source("geometric:interface-symmetry"));
      }
    if (c.carry == "fixed leg")
      for (const char* side : {"a", "b"}) joints.push_back(fixed(std::string("cover_") + side, std::string("leg_") + side));
    EXPECT_EQ(couple_jaw_slides(c.parts, joints), 0);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(joints[k].kind, JointKind::FIXED);
      EXPECT_FALSE(joints[k].mimic);
    }
  }
}

}  // namespace
}  // namespace kinemora::joints
