// Multirotor layout detection and the rotor tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "joints/multirotor_fixture.hpp"
#include "kinemora/joints/rotors.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::joints {
namespace {

using testing::as_parts;

// One point per row, in the order given.
Vertices rows(const std::vector<Triple>& points) {
  Vertices v(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i)
    v.row(static_cast<Eigen::Index>(i)) << points[i][0], points[i][1], points[i][2];
  return v;
}

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return AssemblyPart{kinemora::testing::box_part_mesh(name, lo, hi), -1};
}

TEST(RotorGeometry, CoplanarAxis) {
  // The square spans 0.2 along x and y and nothing along z. A diagonal of 1.0 asks for a span of
  // 0.2, which it just meets; a diagonal of 2.0 asks for 0.4.
  const Vertices square = rows({{0, 0, 0.5}, {0.2, 0, 0.5}, {0, 0.2, 0.5}, {0.2, 0.2, 0.5}});
  EXPECT_EQ(coplanar_axis(square, 1.0), 2);
  EXPECT_EQ(coplanar_axis(square, 2.0), std::nullopt);
  EXPECT_EQ(coplanar_axis(rows({{0, 0, 0}, {0.3, 0, 0}, {0.6, 0, 0}}), 1.0), 1);  // a row: the lower of the zero spreads
  // Coincident points spread along no axis, so they have no plane to report.
  EXPECT_EQ(coplanar_axis(rows({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), 1.0), std::nullopt);
  // Bounds included: spread along k exactly 0.15 of the spread across, span exactly 0.2 of diag.
  // Spread across 1.25 (0.75 by 1.0); diag 6.25 puts the span bound at 1.25.
  const double bound = kRotorCoplanarTol * 1.25;
  // The spread across is the hypotenuse of 0.75 and 1.0, so the bound is 0.15 * 1.25 = 0.1875
  // along z, which is still accepted; a thousandth more is not.
  EXPECT_EQ(coplanar_axis(rows({{0, 0, 0}, {0.75, 0, bound}, {0, 1.0, 0}}), 6.25), 2);
  EXPECT_EQ(coplanar_axis(rows({{0, 0, 0}, {0.75, 0, bound * 1.001}, {0, 1.0, 0}}), 6.25), std::nullopt);
  // Here the points are perfectly flat, but a diagonal of 6.26 asks for a span of 1.252 and they
  // reach only 1.25.
  EXPECT_EQ(coplanar_axis(rows({{0, 0, 0}, {0.75, 0, 0}, {0, 1.0, 0}}), 6.26), std::nullopt);
}

TEST(RotorGeometry, LiesFlatAndUp) {
  // A height of half the 0.5 m width still counts as flat; 0.26 does not.
  EXPECT_TRUE(lies_flat(box("d", {0, 0, 0}, {0.5, 0.5, 0.25}), 2));
  EXPECT_FALSE(lies_flat(box("d", {0, 0, 0}, {0.5, 0.5, 0.26}), 2));
  EXPECT_FALSE(lies_flat(box("wheel", {0, 0, 0}, {0.2, 0.05, 0.2}), 2));
  // Zero height is not enough: a part with next to no width along y is a line rather than a disc
  // or blade.
  EXPECT_FALSE(lies_flat(box("sheet", {0, 0, 0}, {0.5, 1e-10, 0}), 2));

  // The box reaches 0.0975 below the level 0.0 and only 0.0085 above it, so up is the side with
  // less on it. The mirrored box gives the opposite sign.
  const std::vector<AssemblyPart> aircraft{box("a", {0, 0, -0.0975}, {1, 1, 0.0085})};
  EXPECT_EQ(orient_up(aircraft, 2, 0.0), 1.0);
  const std::vector<AssemblyPart> flipped{box("a", {0, 0, -0.0085}, {1, 1, 0.0975})};
  EXPECT_EQ(orient_up(flipped, 2, 0.0), -1.0);
  EXPECT_THROW(orient_up({AssemblyPart{}}, 2, 0.0), std::invalid_argument);

  // Only the stations are gathered into the set; the body and the fixed part stay out. The axis is
  // left out here, so it takes its default of +z.
  const RotorLayout layout{"x", {{"a", "b"}, {"c"}}, {"y"}};
  EXPECT_EQ(layout.rotor_parts(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(layout.axis, (Triple{0, 0, 1}));
}

TEST(RotorLayoutDetection, Quadcopter) {
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    const auto parts = as_parts(testing::quadcopter({.gimbal = true, .flipped = flipped}));
    const auto before = parts;
    const auto layout = detect_rotor_layout(parts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->body, "frame");
    EXPECT_EQ(layout->axis, (Triple{0, 0, flipped ? -1.0 : 1.0}));
    ASSERT_EQ(layout->stations.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i + 1);
      // The order within a station matters: build_rotor_tree turns the first part about the body
      // and fixes the others to it, so the bell must come before its propeller.
      EXPECT_EQ(layout->stations[i], (std::vector<std::string>{"bell_" + n, "prop_" + n}));
    }
    EXPECT_EQ(layout->fixed, (std::vector<std::string>{"stator_1", "stator_2", "stator_3", "stator_4"}));
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].mesh.vertices, before[i].mesh.vertices);
  }
}

TEST(RotorLayoutDetection, PropellersAloneAndLookAlikes) {
  // Propellers only on a frame: single-part stations, nothing fixed.
  auto quad = testing::quadcopter();
  std::erase_if(quad, [](const auto& p) { return p.first.starts_with("stator") || p.first.starts_with("bell"); });
  const auto props = detect_rotor_layout(as_parts(quad));
  ASSERT_TRUE(props);
  EXPECT_EQ(props->stations.front(), std::vector<std::string>{"prop_1"});
  EXPECT_TRUE(props->fixed.empty());

  // Upright wheels are coplanar but not flat.
  EXPECT_FALSE(detect_rotor_layout(as_parts(testing::car())));
  // Too few usable parts, and every usable part in a column.
  auto three = as_parts(testing::quadcopter());
  three.resize(3);
  EXPECT_FALSE(detect_rotor_layout(three));
  auto no_frame = testing::quadcopter();
  // This relies on the fixture listing the frame first.
  no_frame.erase(no_frame.begin());
  EXPECT_FALSE(detect_rotor_layout(as_parts(no_frame)));
}

TEST(RotorLayoutDetection, SixRotorsOutvoteFourLegs) {
  std::vector<AssemblyPart> parts{box("frame", {-0.3, -0.3, 0.0}, {0.3, 0.3, 0.03})};
  for (int i = 0; i < 6; ++i) {
    const double a = i * std::numbers::pi / 3.0;
    // Propeller centres sit every 60 degrees on a circle of radius 0.25, and each blade lies along
    // x wherever it sits. All six rest on the frame's top at 0.03, so they share one plane.
    const double x = 0.25 * std::cos(a), y = 0.25 * std::sin(a);
    parts.push_back(box("prop" + std::to_string(i), {x - 0.06, y - 0.01, 0.03}, {x + 0.06, y + 0.01, 0.034}));
  }
  for (int i = 0; i < 4; ++i) {  // flat feet: coplanar and flat, but only four
    // The low bit of i picks the side in x and the next one the side in y, so 0 to 3 visit the
    // four corners once each.
    const double x = i % 2 ? 0.2 : -0.2, y = i / 2 ? 0.2 : -0.2;
    parts.push_back(box("foot" + std::to_string(i), {x - 0.03, y - 0.03, -0.2}, {x + 0.03, y + 0.03, -0.19}));
  }
  const auto layout = detect_rotor_layout(parts);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->stations.size(), 6u);
  EXPECT_EQ(layout->body, "frame");
  EXPECT_EQ(layout->axis, (Triple{0, 0, 1}));  // the feet hang below the rotor plane
}

// The source marks joints handed in by the test, so that those carried over can be told from those
// the tree builder makes.
JointPrediction j(const std::string& parent, const std::string& child, JointKind kind = JointKind::REVOLUTE) {
  JointPrediction out;
  out.parent = parent;
  out.child = child;
  out.kind = kind;
  out.source = "geometric:test";
  return out;
}

TEST(RotorTree, ReplacesStationJointsAndKeepsTheRest) {
  std::vector<AssemblyPart> parts;
  for (const char* name : {"frame", "s1", "s2", "prop1", "prop2", "gimbal", "camera", "gimbal_yoke", "lamp"})
    parts.push_back(box(name, {0, 0, 0}, {0.1, 0.1, 0.1}));
  // Unequal sides give bell1 a centre that differs in each coordinate, so a swapped axis would
  // show in the origin check below.
  parts.push_back(box("bell1", {0, 0, 0}, {0.02, 0.04, 0.006}));
  parts.push_back(box("bell2", {1, 1, 1}, {1.02, 1.02, 1.02}));
  const RotorLayout layout{"frame", {{"bell1", "prop1"}, {"bell2", "prop2"}}, {"s1", "s2"}, {0, 0, 1}};
  // Five of these touch a station part or a stator and are dropped, whichever end it is on. The
  // three gimbal joints survive. Dropping s2 to lamp leaves the lamp with no joint, so it has to
  // be hung from the frame.
  const std::vector<JointPrediction> joints{
      j("prop1", "bell1"), j("frame", "s1", JointKind::FIXED), j("gimbal", "camera"), j("frame", "gimbal_yoke"),
      j("prop1", "prop2"), j("s2", "lamp", JointKind::FIXED), j("bell2", "frame"), j("gimbal_yoke", "gimbal")};
  const auto tree = build_rotor_tree(parts, joints, layout);

  struct Want {
    std::string parent, child;
    JointKind kind;
    std::string source;
  };
  const std::string body(kBodySource), rotor(kRotorSource);
  // The order is part of the result: surviving joints as they came in, then the fixed parts, then
  // each station with its turning part first, and last the parts left without a joint.
  const std::vector<Want> want{{"gimbal", "camera", JointKind::REVOLUTE, "geometric:test"},
                               {"frame", "gimbal_yoke", JointKind::REVOLUTE, "geometric:test"},
                               {"gimbal_yoke", "gimbal", JointKind::REVOLUTE, "geometric:test"},
                               {"frame", "s1", JointKind::FIXED, body},
                               {"frame", "s2", JointKind::FIXED, body},
                               {"frame", "bell1", JointKind::CONTINUOUS, rotor},
                               {"bell1", "prop1", JointKind::FIXED, rotor},
                               {"frame", "bell2", JointKind::CONTINUOUS, rotor},
                               {"bell2", "prop2", JointKind::FIXED, rotor},
                               {"frame", "lamp", JointKind::FIXED, body}};
  ASSERT_EQ(tree.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tree[i].parent, want[i].parent);
    EXPECT_EQ(tree[i].child, want[i].child);
    EXPECT_EQ(tree[i].kind, want[i].kind);
    EXPECT_EQ(tree[i].source, want[i].source);
    if (want[i].source != "geometric:test") {
      EXPECT_DOUBLE_EQ(tree[i].confidence, 0.9);
    }
  }
  // The whole record must match, including fields the loop does not compare.
  EXPECT_EQ(tree[0], joints[2]);
  EXPECT_EQ(tree[5].axis, (Triple{0, 0, 1}));
  // The rotor turns about the middle of bell1's box: half of 0.02, 0.04 and 0.006.
  EXPECT_EQ(tree[5].origin_xyz, (Triple{0.01, 0.02, 0.003}));
  EXPECT_FALSE(tree[6].axis);

  // A re-hung part that kept joints still tie to the airframe is left alone.
  const auto again = build_rotor_tree(parts, {j("frame", "lamp"), j("s1", "lamp")}, layout);
  // The joint from s1 is dropped, but the one from the frame still holds the lamp, so no second
  // joint is added for it.
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const auto& x) { return x.child == "lamp"; }), 1);

  // A station naming a part that is not in the assembly is refused.
  EXPECT_THROW(build_rotor_tree(parts, joints, RotorLayout{"frame", {{"ghost"}}, {}}), std::invalid_argument);
  // An empty station has no first part to turn about the body.
  EXPECT_THROW(build_rotor_tree(parts, joints, RotorLayout{"frame", {{}}, {}}), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::joints
