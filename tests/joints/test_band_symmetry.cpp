// A link that stands on the part before it by a round housing, with no rim
// on that part and no fork or pin, turns about the housing's line, read from
// its band alone, where a second reading says the pair moves: the link's
// name is a moving part's, or it stands between two moving joints of one
// chain. With neither it stays fixed, and so do a hexagonal boss, a square
// block, a round part that carries nothing (a leaf is as often a cover or a
// tool bolted on), however it is named, and a round post along its own
// length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/band_symmetry.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

JointPrediction fixed(const std::string& parent, const std::string& child, const char* source, const Vec3& at) {
  return kinemora::testing::joint(parent, child, JointKind::FIXED)
      .at({at.x(), at.y(), at.z()})
      .confidence(0.5)
      .source(source);
}

TEST(BandSymmetry, ARoundHousingThatASecondReadingMovesTurnsAndRigidOrLoosePartsStayFixed) {
  enum class Foot { round, hexagon, square, post };
  // What else says the pair moves: nothing, the link's name, or the joints
  // on either side of it.
  enum class Evidence { none, named, chained };
  struct Case {
    const char* what;
    Foot foot;
    bool carries;
    Evidence evidence;
    bool turns;
  };
  const std::vector<Case> cases = {
      {"round housing between two moving joints", Foot::round, true, Evidence::chained, true},
      {"round housing named to turn, carrying a tool", Foot::round, true, Evidence::named, true},
      {"round housing named to turn, carrying nothing", Foot::round, false, Evidence::named, false},
      {"round housing carrying a tool bolted on, nothing else moving", Foot::round, true, Evidence::none, false},
      {"round housing carrying nothing", Foot::round, false, Evidence::none, false},
      {"hexagonal boss between two moving joints", Foot::hexagon, true, Evidence::chained, false},
      {"square bracket named to turn", Foot::square, true, Evidence::named, false},
      {"round post along its own length between two moving joints", Foot::post, true, Evidence::chained, false},
  };
  const NamedToTurn named = [](std::string_view name) { return name == "wrist"; };
  // The plate's top face at z = 0; the housing stands on it about the z
  // axis through (0.01, -0.02), an arm reaching out from its top, clear of
  // the plate.
  const Vec3 centre(0.01, -0.02, 0.0);
  const TriMesh plate = shapes::box(Vec3(0.24, 0.24, 0.02), Vec3(0.0, 0.0, -0.01));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriMesh foot;
    double top = 0.03;
    if (c.foot == Foot::round || c.foot == Foot::hexagon) {
      const int sides = c.foot == Foot::round ? 64 : 6;
      foot = shapes::translated(shapes::cylinder(0.03, 0.03, sides), centre + Vec3(0.0, 0.0, 0.015));
    } else if (c.foot == Foot::square) {
      foot = shapes::box(Vec3(0.06, 0.06, 0.03), centre + Vec3(0.0, 0.0, 0.015));
    } else {
      top = 0.2;
      foot = shapes::translated(shapes::cylinder(0.02, 0.2, 64), centre + Vec3(0.0, 0.0, 0.1));
    }
    // The post carries its tool on its top, the others at the arm's end.
    const double reach = c.foot == Foot::post ? 0.0 : 0.17;
    const TriMesh link = c.foot == Foot::post ? foot
                                              : shapes::concatenate({foot, shapes::box_between(
                                                                               centre + Vec3(0.0, -0.012, top - 0.008),
                                                                               centre + Vec3(0.16, 0.012, top + 0.004))});
    const std::string name = c.evidence == Evidence::named ? "wrist" : "link";
    std::vector<AssemblyPart> parts = {AssemblyPart{shapes::as_part("plate", plate)},
                                       AssemblyPart{shapes::as_part(name, link)}};
    // The contact's own point on the housing's rim, off the line.
    const Vec3 at = centre + Vec3(0.03, 0.0, 0.0);
    std::vector<JointPrediction> joints = {fixed("plate", name, "geometric:fixed-default", at)};
    const bool chained = c.evidence == Evidence::chained;
    if (c.carries) {
      const TriMesh tool = shapes::box(Vec3(0.02, 0.02, 0.02), centre + Vec3(reach, 0.0, top + 0.014));
      parts.push_back(AssemblyPart{shapes::as_part("tool", tool)});
      const Vec3 held = centre + Vec3(reach, 0.0, top + 0.004);
      joints.push_back(chained ? JointPrediction(kinemora::testing::joint(name, "tool", JointKind::REVOLUTE)
                                                     .at({held.x(), held.y(), held.z()})
                                                     .axis({1.0, 0.0, 0.0})
                                                     .source("geometric:knuckle-axis"))
                               : fixed(name, "tool", "geometric:fixed-symmetry-only", held));
    }
    // The plate itself turns on a base below it, across the housing's line.
    if (chained)
      joints.push_back(
          kinemora::testing::joint("base", "plate", JointKind::REVOLUTE).at({0.0, 0.0, -0.02}).axis({1.0, 0.0, 0.0}));
    EXPECT_EQ(turn_symmetric_bands(parts, joints, named), c.turns ? 1u : 0u);
    const JointPrediction& j = joints[0];
    if (!c.turns) {
      EXPECT_EQ(j.kind, JointKind::FIXED);
      EXPECT_EQ(j.source, "geometric:fixed-default");
      continue;
    }
    ASSERT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, kSourceBandSymmetry);
    ASSERT_TRUE(j.axis.has_value());
    EXPECT_GT(std::abs((*j.axis)[2]), std::cos(2.0 * 3.14159265358979 / 180.0));
    // The origin lies on the housing's line, at the contact's height.
    EXPECT_NEAR(j.origin_xyz[0], centre.x(), 1e-3);
    EXPECT_NEAR(j.origin_xyz[1], centre.y(), 1e-3);
    EXPECT_LT(j.confidence, 0.85);
    EXPECT_FALSE(j.evidence.empty());
    // Only the pair left fixed for want of evidence is read.
    if (c.carries) EXPECT_EQ(joints[1].source, chained ? "geometric:knuckle-axis" : "geometric:fixed-symmetry-only");
  }
}

}  // namespace
}  // namespace kinemora::joints
