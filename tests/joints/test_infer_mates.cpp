// Matching declared mates to contact-tree edges.
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/joints/mate_match.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;

NativeMate mate(const Vec3& origin, JointKind kind = JointKind::REVOLUTE) {
  return {kind, triple(origin), Triple{0.0, 0.0, 1.0}, "revolute_pair"};
}

// Parts 0 (root), 1 and 2; the children's boxes set the tolerance.
std::vector<TriMesh> meshes_with_child(const Vec3& size) {
  const TriMesh child = shapes::box(size);
  return {shapes::box(Vec3(1, 1, 1)), child, child};
}

TEST(NativeMateKind, PairTypesMapToKinds) {
  const std::pair<const char*, std::optional<JointKind>> cases[] = {
      {"revolute_pair", JointKind::REVOLUTE},   {"cylindrical_pair", JointKind::REVOLUTE},
      {"screw_pair", JointKind::REVOLUTE},      {"universal_pair", JointKind::REVOLUTE},
      {"prismatic_pair", JointKind::PRISMATIC}, {"planar_pair", JointKind::PRISMATIC},
      {"spherical_pair", JointKind::FIXED},     {"REVOLUTE_PAIR", std::nullopt},
      {"gear_pair", std::nullopt},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(native_mate_kind(type), kind) << type;
}

TEST(MateMatchTolerance, FloorOrShareOfTheChildRadius) {
  EXPECT_DOUBLE_EQ(mate_match_tolerance(shapes::box(Vec3(0.04, 0.03, 0.0))), 0.02);
  EXPECT_DOUBLE_EQ(mate_match_tolerance(shapes::box(Vec3(0.4, 0.3, 0.0))), 0.1875);
}

TEST(AssignNativeMates, SingleEdgeRules) {
  const std::vector<ContactEdge> one{{0, 1, {0.0, 0.0, 0.0}, 0.0}};
  const auto small = meshes_with_child(Vec3(0.04, 0.03, 0.0));  // tolerance 0.02
  const auto large = meshes_with_child(Vec3(0.4, 0.3, 0.0));    // tolerance 0.1875
  NativeMate no_origin = mate(Vec3::Zero());
  no_origin.world_origin.reset();
  struct Case {
    const char* what;
    std::vector<NativeMate> mates;
    const std::vector<TriMesh>& meshes;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"no mates", {}, small, std::nullopt},
      {"fixed mates are never matched", {mate(Vec3::Zero(), JointKind::FIXED)}, small, std::nullopt},
      {"a mate without origin is never matched", {no_origin}, small, std::nullopt},
      {"inside the floor", {mate(Vec3(0.019, 0, 0))}, small, 0},
      {"outside the floor", {mate(Vec3(0.021, 0, 0))}, small, std::nullopt},
      {"exactly at the tolerance", {mate(Vec3(0.0, 0.0, 0.02))}, small, 0},
      {"inside a large child's tolerance", {mate(Vec3(0.18, 0, 0))}, large, 0},
      {"outside a large child's tolerance", {mate(Vec3(0.19, 0, 0))}, large, std::nullopt},
      {"nearest wins", {mate(Vec3(0.01, 0, 0)), mate(Vec3(0.005, 0, 0))}, small, 1},
      {"equal distance: the later mate", {mate(Vec3(0.01, 0, 0)), mate(Vec3(0, -0.01, 0))}, small, 1},
      {"NaN origin", {mate(Vec3(std::numeric_limits<double>::quiet_NaN(), 0, 0))}, small, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = assign_native_mates(c.mates, one, c.meshes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected) << c.what;
  }
}

TEST(AssignNativeMates, NearestPairsFirstNotEdgeOrder) {
  // Edge 0 (a glued bracket) comes first in the tree, but the revolute mate's
  // origin sits 1 mm from edge 1's contact and 15 mm from edge 0's; a
  // first-come matcher would hand it to the bracket and guess the real hinge.
  const auto meshes = meshes_with_child(Vec3(0.02, 0.02, 0.02));
  const std::vector<ContactEdge> edges{{0, 1, {0.0, 0.0, 0.0}, 0.0}, {0, 2, {0.016, 0.0, 0.0}, 0.0}};
  const std::vector<NativeMate> mates{mate(Vec3(0.015, 0.0, 0.0))};
  const auto got = assign_native_mates(mates, edges, meshes);
  EXPECT_EQ(got, (std::vector<std::optional<std::size_t>>{std::nullopt, 0}));

  // Each mate serves one edge: two edges at one hinge share out two mates,
  // nearest first; a third edge there gets none.
  const std::vector<ContactEdge> three{
      {0, 1, {0.0, 0.0, 0.0}, 0.0}, {0, 2, {0.001, 0.0, 0.0}, 0.0}, {1, 2, {0.002, 0.0, 0.0}, 0.0}};
  const std::vector<NativeMate> two{mate(Vec3(0.0021, 0.0, 0.0)), mate(Vec3(0.0, 0.0, 0.0))};
  EXPECT_EQ(assign_native_mates(two, three, meshes), (std::vector<std::optional<std::size_t>>{1, std::nullopt, 0}));
}

}  // namespace
}  // namespace kinemora::joints
