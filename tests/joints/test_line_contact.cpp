// Two parts left rigid for want of evidence that touch only along a straight
// strip across the smaller part hinge on that line. Parts meeting face to
// face, grazing at a short edge, or held rigid by other evidence stay fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/line_contact.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// A prism along x whose cross-section is a triangle with its apex down at
// (y, z) = (0, 0): a link that meets a flat face below only along one edge.
TriMesh wedge(double width, int steps) {
  Vertices v((steps + 1) * 3, 3);
  Faces f(steps * 6 + 2, 3);
  for (int i = 0; i <= steps; ++i) {
    const double x = -0.5 * width + width * i / steps;
    v.row(3 * i) << x, 0.0, 0.0;
    v.row(3 * i + 1) << x, -0.005, 0.02;
    v.row(3 * i + 2) << x, 0.005, 0.02;
  }
  int n = 0;
  for (int i = 0; i < steps; ++i)
    for (int s = 0; s < 3; ++s) {
      const int a = 3 * i + s, b = 3 * i + (s + 1) % 3, c = a + 3, d = b + 3;
      f.row(n++) << a, b, d;
      f.row(n++) << a, d, c;
    }
  f.row(n++) << 0, 2, 1;
  f.row(n++) << 3 * steps, 3 * steps + 1, 3 * steps + 2;
  return geometry::make_mesh(v, f);
}

// The wedge with its apex cut to a flat foot `foot` wide, `size` times as
// large across and high: a link that meets a flat face below along a strip.
TriMesh footed_wedge(double width, int steps, double foot, double size) {
  const double ys[4] = {-0.5 * foot, 0.5 * foot, 0.005 * size, -0.005 * size};
  const double zs[4] = {0.0, 0.0, 0.02 * size, 0.02 * size};
  Vertices v((steps + 1) * 4, 3);
  Faces f(steps * 8 + 4, 3);
  for (int i = 0; i <= steps; ++i)
    for (int s = 0; s < 4; ++s) v.row(4 * i + s) << -0.5 * width + width * i / steps, ys[s], zs[s];
  int n = 0;
  for (int i = 0; i < steps; ++i)
    for (int s = 0; s < 4; ++s) {
      const int a = 4 * i + s, b = 4 * i + (s + 1) % 4, c = a + 4, d = b + 4;
      f.row(n++) << a, b, d;
      f.row(n++) << a, d, c;
    }
  f.row(n++) << 0, 2, 1;
  f.row(n++) << 0, 3, 2;
  f.row(n++) << 4 * steps, 4 * steps + 1, 4 * steps + 2;
  f.row(n++) << 4 * steps, 4 * steps + 2, 4 * steps + 3;
  return geometry::make_mesh(v, f);
}

// A prism along x whose underside is a round nose of radius `nose` resting
// on z = 0 (its arc from -60 to 60 degrees in 3-degree steps), standing five
// radii high: a finger's rounded tip lying on the link before it.
TriMesh round_nosed(double width, int steps, double nose) {
  std::vector<std::pair<double, double>> section;
  for (int d = -60; d <= 60; d += 3) {
    const double t = d * 3.14159265358979323846 / 180.0;
    section.emplace_back(nose * std::sin(t), nose * (1.0 - std::cos(t)));
  }
  section.emplace_back(nose * std::sin(1.0471975511965976), 5.0 * nose);
  section.emplace_back(-nose * std::sin(1.0471975511965976), 5.0 * nose);
  const int k = static_cast<int>(section.size());
  Vertices v((steps + 1) * k, 3);
  Faces f(steps * 2 * k + 2 * (k - 2), 3);
  for (int i = 0; i <= steps; ++i)
    for (int s = 0; s < k; ++s) v.row(k * i + s) << -0.5 * width + width * i / steps, section[s].first, section[s].second;
  int n = 0;
  for (int i = 0; i < steps; ++i)
    for (int s = 0; s < k; ++s) {
      const int a = k * i + s, b = k * i + (s + 1) % k, c = a + k, d = b + k;
      f.row(n++) << a, b, d;
      f.row(n++) << a, d, c;
    }
  for (int s = 1; s + 1 < k; ++s) {
    f.row(n++) << 0, s + 1, s;
    f.row(n++) << k * steps, k * steps + s, k * steps + s + 1;
  }
  return geometry::make_mesh(v, f);
}

// A flat gridded sheet in the plane z = 0, facing up.
TriMesh plate(double half, int steps) {
  Vertices v((steps + 1) * (steps + 1), 3);
  Faces f(2 * steps * steps, 3);
  int n = 0;
  for (int i = 0; i <= steps; ++i)
    for (int k = 0; k <= steps; ++k)
      v.row(i * (steps + 1) + k) << -half + 2 * half * i / steps, -half + 2 * half * k / steps, 0.0;
  for (int i = 0; i < steps; ++i)
    for (int k = 0; k < steps; ++k) {
      const int a = i * (steps + 1) + k, b = a + 1, c = a + steps + 1, d = c + 1;
      f.row(n++) << a, c, d;
      f.row(n++) << a, d, b;
    }
  return geometry::make_mesh(v, f);
}

// The sheet facing down: a block's gridded base standing on the plate.
TriMesh block_on(double half, int steps) {
  TriMesh m = plate(half, steps);
  Vertices v = m.vertices;
  v.col(2) = -v.col(2);
  return geometry::make_mesh(v, m.faces);
}

TEST(LineContact, PartsTouchingAlongOneStraightStripHingeOnIt) {
  struct Case {
    std::string what;
    TriMesh child;
    bool turns = false;
    std::string source = "geometric:fixed-default";
    TriMesh parent = plate(0.02, 80);
  };
  const std::vector<Case> cases = {
      {"an edge across the whole width on the plate", wedge(0.024, 48), true},
      {"a block standing face to face on the plate", block_on(0.012, 48)},
      {"a short edge: the strip spans little of the part", wedge(0.005, 10)},
      {"held rigid by a fastener", wedge(0.024, 48), false, "fastener:clamped"},
      // The plate's corners lie 6.7 mm either side of the edge, so the two
      // parts share no vertex: the edge lies on the plate's faces all along.
      {"an edge across the whole width on a coarse plate", wedge(0.024, 48), true, "geometric:fixed-default",
       plate(0.02, 3)},
      {"a block standing face to face on a coarse plate", block_on(0.012, 48), false, "geometric:fixed-default",
       plate(0.02, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {{shapes::as_part("proximal", c.parent), -1},
                                             {shapes::as_part("distal", c.child), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("proximal", "distal", JointKind::FIXED).source(c.source).confidence(0.5)};
    const auto turned = turn_on_line_contacts(parts, joints);
    if (!c.turns) {
      EXPECT_TRUE(turned.empty());
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      EXPECT_EQ(joints[0].source, c.source);
      continue;
    }
    ASSERT_EQ(turned, std::vector<std::size_t>{0});
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, "geometric:line-contact");
    EXPECT_LT(j.confidence, 0.85);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR((*j.axis)[0], 1.0, 1e-6);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 1e-4);
    EXPECT_NEAR(j.origin_xyz[2], 0.0, 1e-4);
  }
}

// The same finger and link at twice the size: the strip is twice as wide in
// millimetres and as thin for its length, and still the line they turn about.
TEST(LineContact, AStripAsThinForItsLengthHingesAtAnySize) {
  for (const double size : {1.0, 2.0}) {
    SCOPED_TRACE(size);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("proximal", plate(0.02 * size, 80)), -1},
        {shapes::as_part("distal", footed_wedge(0.024 * size, 48, 0.001 * size, size)), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("proximal", "distal", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
    ASSERT_EQ(turn_on_line_contacts(parts, joints), std::vector<std::size_t>{0});
    ASSERT_TRUE(joints[0].axis);
    EXPECT_NEAR((*joints[0].axis)[0], 1.0, 1e-6);
    EXPECT_NEAR(joints[0].origin_xyz[2], 0.0, 1e-4);
  }
}

// A rounded fingertip lying on its link, built at its own size and a third
// of it: the touch is held to the pair's size, so the strip the small one
// touches along is as thin for its length as the large one's, and both hinge
// on the line under the nose.
TEST(LineContact, ARoundedTipHingesOnTheSameLineAtAThirdOfItsSize) {
  for (const double size : {1.0, 1.0 / 3.0}) {
    SCOPED_TRACE(size);
    const std::vector<AssemblyPart> parts = {
        {shapes::as_part("proximal", plate(0.04 * size, 80)), -1},
        {shapes::as_part("distal", round_nosed(0.04 * size, 40, 0.004 * size)), -1}};
    std::vector<JointPrediction> joints = {
        kinemora::testing::joint("proximal", "distal", JointKind::FIXED).source("geometric:fixed-default").confidence(0.5)};
    ASSERT_EQ(turn_on_line_contacts(parts, joints), std::vector<std::size_t>{0});
    ASSERT_TRUE(joints[0].axis);
    EXPECT_NEAR((*joints[0].axis)[0], 1.0, 1e-6);
    EXPECT_NEAR(joints[0].origin_xyz[1], 0.0, 1e-4 * size);
    EXPECT_NEAR(joints[0].origin_xyz[2], 0.0, 1e-4 * size);
  }
}

}  // namespace
}  // namespace kinemora::joints
