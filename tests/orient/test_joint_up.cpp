/*
 * Checks how an up direction is read from a joint tree: finding the root link, choosing an axis
 * among its joints, telling when those joints disagree, and signing the axis toward the rest of
 * the chain. The joint tables need no geometry; just the sign test builds parts, because the sign
 * depends on where vertices lie relative to the root part. Axes that differ by sign alone count as
 * parallel when choosing, and the sign is settled separately.
 */
#include "kinemora/orient/chain_sign.hpp"
#include "kinemora/orient/joint_tree.hpp"
#include "kinemora/orient/joint_up.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::joint;
constexpr auto R = JointKind::REVOLUTE;
constexpr auto F = JointKind::FIXED;

// Unit vector in the XZ plane, tilted from +Z toward +X: 0 gives (0, 0, 1) and 90 gives (1, 0, 0)
// up to rounding.
Triple deg_from_z(double deg) {
  const double a = deg * std::numbers::pi / 180.0;
  return {std::sin(a), 0.0, std::cos(a)};
}

TEST(RootOf, FirstParentThatIsNoChild) {
  EXPECT_FALSE(root_of({}).has_value());
  // In a cycle each parent is also a child, so no link qualifies as root.
  EXPECT_FALSE(root_of({joint("a", "b", F), joint("b", "a", F)}).has_value());
  // "b" is a child, so the root is the parent of the second joint.
  EXPECT_EQ(*root_of({joint("b", "c", F), joint("a", "b", F), joint("x", "y", F)}), "a");
}

TEST(AssemblyUpAxis, Table) {
  struct Case {
    const char* name;
    std::vector<JointPrediction> joints;
    std::optional<Vec3> expected;
  };
  // With several root joints, the winner is the axis that the fewest deeper joints run parallel
  // to. In the "sh"/"waist" case X is shared by three deeper joints, one of them reversed, and Z
  // by none, so Z wins although it is listed second. A zero axis is shared by none either, so it
  // has to be excluded explicitly or it would win its case.
  const std::vector<Case> cases = {
      {"no joints", {}, std::nullopt},
      {"cycle", {joint("a", "b", R, Triple{0, 0, 1}), joint("b", "a", R, Triple{0, 0, 1})}, std::nullopt},
      {"one root joint, normalised", {joint("base", "l1", R, Triple{0, 2, 0})}, Vec3(0, 1, 0)},
      {"one zero root joint hides deeper joints",
       {joint("base", "l1", R, Triple{0, 0, 0}), joint("l1", "l2", R, Triple{1, 0, 0})},
       std::nullopt},
      {"parallel root joints say nothing",
       {joint("base", "w1", R, Triple{1, 0, 0}), joint("base", "w2", R, Triple{-1, 0, 0.1})},
       std::nullopt},
      {"the root axis fewest deeper joints share",
       {joint("base", "sh", R, Triple{1, 0, 0}), joint("base", "waist", R, Triple{0, 0, 1}),
        joint("sh", "el", R, Triple{1, 0, 0}), joint("el", "wr", R, Triple{1, 0, 0}),
        joint("wr", "t", R, Triple{-1, 0, 0})},
       Vec3(0, 0, 1)},
      {"tie goes to the first", {joint("base", "a", R, Triple{1, 0, 0}), joint("base", "b", R, Triple{0, 0, 1})},
       Vec3(1, 0, 0)},
      {"zero root axis cannot win",
       {joint("base", "a", R, Triple{0, 0, 0}), joint("base", "b", R, Triple{0, 1, 0}),
        joint("base", "c", R, Triple{0, 0, 1}), joint("b", "d", R, Triple{0, 1, 0})},
       Vec3(0, 0, 1)},
      {"no root joint: first movable anywhere",
       {joint("base", "l1", F), joint("l1", "l2", R, Triple{0, 0, -3}), joint("l2", "l3", R, Triple{1, 0, 0})},
       Vec3(0, 0, -1)},
      {"prior-axis and fixed joints are ignored",
       {joint("base", "hip", R, Triple{0, 1, 0}, {0, 0, 0}, "schema:humanoid/prior-axis"),
        joint("base", "head", F, Triple{1, 0, 0}), joint("hip", "knee", R, Triple{0, 0, 1})},
       Vec3(0, 0, 1)},
      {"movable without axis ignored", {joint("base", "a", R), joint("a", "b", R, Triple{0, 1, 0})}, Vec3(0, 1, 0)},
  };
  for (const auto& c : cases) {
    const auto got = assembly_up_axis(c.joints);
    // Fatal on purpose: the lines below dereference both optionals. A mismatch here therefore also
    // ends the test before the later cases run.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_TRUE(got->isApprox(*c.expected)) << c.name << ": " << got->transpose();
    }
  }
}

TEST(AmbiguousRootUp, Table) {
  struct Case {
    const char* name;
    std::vector<JointPrediction> joints;
    bool expected;
  };
  // The limit for agreement lies between 5 and 10 degrees, measured without regard to sign. In the
  // last case the root is "b" with a single joint, so the perpendicular axes under "c" do not
  // matter.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"one movable among fixed",
       {joint("b", "x", R, Triple{0, 0, 1}), joint("b", "y", F, Triple{1, 0, 0}), joint("b", "z", F)},
       false},
      {"opposite axes agree", {joint("b", "x", R, Triple{0, 0, 1}), joint("b", "y", R, Triple{0, 0, -1})}, false},
      {"10 degrees apart", {joint("b", "x", R, Triple{0, 0, 1}), joint("b", "y", R, deg_from_z(10))}, true},
      {"5 degrees apart", {joint("b", "x", R, Triple{0, 0, 1}), joint("b", "y", R, deg_from_z(5))}, false},
      {"one usable axis", {joint("b", "x", R, Triple{0, 0, 0}), joint("b", "y", R, Triple{1, 0, 0})}, false},
      {"prismatic counts",
       {joint("b", "x", R, Triple{0, 0, 1}), joint("b", "y", JointKind::PRISMATIC, Triple{1, 0, 0})},
       true},
      {"only the first root",
       {joint("b", "x", R, Triple{0, 0, 1}), joint("c", "y", R, Triple{1, 0, 0}), joint("c", "z", R, Triple{0, 1, 0})},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(ambiguous_root_up(c.joints), c.expected) << c.name;
}

TEST(OrientAxisTowardChain, SignFollowsTheChain) {
  // The root "base" is centred on the origin and "below" on (0, 0, -1), so up = +Z gives a dot
  // product of -1 and is flipped, while -Z gives +1 and is kept.
  const std::vector<JointPrediction> joints = {joint("base", "arm", R, Triple{0, 0, 1})};
  const auto base = testing::points("base", {Vec3(-1, 0, 0), Vec3(1, 0, 0)});
  const auto below = testing::points("arm", {Vec3(0, 0, -1), Vec3(0, 2, -1), Vec3(0, -2, -1)});
  const auto level = testing::points("arm", {Vec3(5, 0, 0)});
  EXPECT_EQ(orient_axis_toward_chain({base, below}, joints, Vec3(0, 0, 1)), Vec3(0, 0, -1));
  EXPECT_EQ(orient_axis_toward_chain({base, below}, joints, Vec3(0, 0, -1)), Vec3(0, 0, -1));
  EXPECT_EQ(orient_axis_toward_chain({base, below}, joints, Vec3(0, 0, 2)), Vec3(0, 0, -2));  // length kept
  EXPECT_EQ(orient_axis_toward_chain({base, level}, joints, Vec3(0, 0, -1)), Vec3(0, 0, -1));  // s = 0 keeps
  // Nothing to measure against: unchanged.
  EXPECT_EQ(orient_axis_toward_chain({base, below}, {}, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  // In turn: the root has no part, the root part has no vertices, and there is no part besides the
  // root.
  EXPECT_EQ(orient_axis_toward_chain({below}, joints, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  EXPECT_EQ(orient_axis_toward_chain({testing::points("base", {}), below}, joints, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  EXPECT_EQ(orient_axis_toward_chain({base}, joints, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  // Every part bearing the root's name is left out of the others.
  const auto base_again = testing::points("base", {Vec3(0, 0, 100)});
  // Were the second "base" counted among the others, its vertex at Z = 100 would pull their centre
  // above the root and +Z would not be flipped.
  EXPECT_EQ(orient_axis_toward_chain({base, base_again, below}, joints, Vec3(0, 0, 1)), Vec3(0, 0, -1));
}

}  // namespace
}  // namespace kinemora::orient
