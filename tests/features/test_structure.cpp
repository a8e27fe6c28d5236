#include <cmath>

#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/structure.hpp"

namespace kinemora::features {
namespace {

using geometry::OrderedGraph;
using testing::box;
using testing::meshes_of;
using testing::part;

OrderedGraph graph_of(int n, std::vector<std::pair<int, int>> edges) {
  OrderedGraph g;
  for (int i = 0; i < n; ++i) g.add_node(i);
  for (auto [u, v] : edges) g.add_edge(u, v);
  return g;
}

// n unit boxes in a row along x, each touching the next.
std::vector<AssemblyPart> row_of_boxes(int n) {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < n; ++i) parts.push_back(part("link" + std::to_string(i), box(i, 0, 0, i + 1, 1, 1)));
  return parts;
}

TEST(TreeFarNode, BreadthFirstLastAllowed) {
  const auto chain = graph_of(4, {{0, 1}, {1, 2}, {2, 3}});
  EXPECT_EQ(tree_far_node(chain, 0, {0, 1, 2, 3}), 3);
  EXPECT_EQ(tree_far_node(chain, 3, {0, 1, 2, 3}), 0);
  // Through a node that is not allowed.
  EXPECT_EQ(tree_far_node(graph_of(3, {{0, 1}, {1, 2}}), 0, {0, 2}), 2);
  // Star: the later neighbour at equal depth wins.
  EXPECT_EQ(tree_far_node(graph_of(3, {{0, 1}, {0, 2}}), 0, {1, 2}), 2);
  // Nothing else allowed reachable: the start, allowed or not; forests stay in one component.
  EXPECT_EQ(tree_far_node(graph_of(4, {{0, 1}, {2, 3}}), 0, {3}), 0);
  EXPECT_EQ(tree_far_node(graph_of(4, {{0, 1}, {2, 3}}), 0, {0, 1, 3}), 1);
}

TEST(SpineEnds, ChainEndsOrEmpty) {
  const auto parts = row_of_boxes(3);
  const auto meshes = meshes_of(parts);
  const auto chain = graph_of(3, {{0, 1}, {1, 2}});
  EXPECT_EQ(spine_ends(parts, meshes, &chain), (std::set<std::int64_t>{0, 2}));
  EXPECT_TRUE(spine_ends(parts, meshes, nullptr).empty());
  const auto edgeless = graph_of(3, {});
  EXPECT_TRUE(spine_ends(parts, meshes, &edgeless).empty());
  // Fasteners by name and size (a twentieth of a link's box and more: only
  // the name keeps them out of the structure).
  auto one_structural = parts;
  one_structural[1] = part("M3 screw", box(1, 0, 0, 1.4, 0.4, 0.4));
  one_structural[2] = part("hex bolt", box(2, 0, 0, 2.4, 0.4, 0.4));
  EXPECT_TRUE(spine_ends(one_structural, meshes_of(one_structural), &chain).empty());
}

TEST(CouldBeBase, ChainEndsAndHubsOnly) {
  const auto parts = row_of_boxes(5);
  const auto meshes = meshes_of(parts);
  const auto chain = graph_of(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  const bool expected[] = {true, false, false, false, true};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(could_be_base(i, parts, meshes, &chain, &chain), expected[i]) << i;

  // Index 2 touches three structural parts in the contact graph: a hub.
  const auto graph = graph_of(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 4}});
  EXPECT_TRUE(could_be_base(2, parts, meshes, &chain, &graph));
  // Not structural (a fastener), no span, or two parts: too little to judge.
  auto named = parts;
  named[2] = part("M3 screw", box(2, 0, 0, 2.4, 0.4, 0.4));
  EXPECT_TRUE(could_be_base(2, named, meshes_of(named), &chain, &chain));
  EXPECT_TRUE(could_be_base(2, parts, meshes, nullptr, nullptr));
  const std::vector<AssemblyPart> two(parts.begin(), parts.begin() + 2);
  const auto two_chain = graph_of(2, {{0, 1}});
  EXPECT_TRUE(could_be_base(1, two, meshes_of(two), &two_chain, &two_chain));
}

TEST(BranchCount, NeighboursTouchingEachOtherAreOneBranch) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> edges;
    int branches;
  } cases[] = {
      {"star of four limbs", {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, 4},
      {"loop contact over the next link", {{1, 0}, {0, 2}, {2, 3}, {0, 3}}, 2},
      {"two loops: links before and after both touch", {{1, 0}, {0, 2}, {1, 4}, {0, 4}, {2, 3}, {0, 3}}, 2},
      {"a four-bar over the hub is still two limbs", {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}}, 3},
      {"chained touches join three into one", {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {2, 3}}, 1},
      {"no contacts", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_count(graph_of(5, c.edges), 0), c.branches) << c.what;
  // Only the allowed neighbours count; an absent part has none.
  const auto star = graph_of(5, {{0, 1}, {0, 2}, {0, 3}, {1, 2}});
  const std::set<std::int64_t> allowed{0, 1, 3};
  EXPECT_EQ(branch_count(star, 0, &allowed), 2);
  EXPECT_EQ(branch_count(star, 7), 0);
}

TEST(BoundingMeasures, VolumeAndDiagonal) {
  EXPECT_EQ(bbox_volume(box(0, 0, 0, 1, 2, 0)), 0.0);
  EXPECT_DOUBLE_EQ(bbox_volume(box(0, 0, 0, 1, 2, 3)), 6.0);
  EXPECT_NEAR(bbox_diagonal(std::vector<geometry::TriMesh>{box(0, 0, 0, 1, 1, 1), box(2, 0, 0, 3, 1, 1)}), std::sqrt(11.0), 1e-12);
  EXPECT_EQ(bbox_diagonal({}), 0.0);
}

TEST(StructuralIndices, NamesAndSizeFraction) {
  // Volumes against the largest, 8: 0.4 (exactly 5 %: out), 0.4000008 (in),
  // 0.6 and 0.8 (fastener names on hardware-sized parts, up to a tenth of
  // the largest: out), a body named Bolt as large as the largest (no
  // fastener: in), and servo cases (out) beside servo outputs (in).
  std::vector<AssemblyPart> parts{part("plate", box(0, 0, 0, 1, 1, 8)),
                                  part("tab", box(0, 0, 0, 1, 1, 0.4)),
                                  part("", box(0, 0, 0, 1, 1, 0.4000008)),
                                  part("hex bolt", box(0, 0, 0, 1, 1, 0.6)),
                                  part("spacer", box(0, 0, 0, 1, 1, 0.8)),
                                  part("Bolt_body", box(0, 0, 0, 2, 2, 2)),
                                  part("Servo_Motor_1", box(0, 0, 0, 2, 2, 2)),
                                  part("Servo Horn", box(0, 0, 0, 2, 2, 2)),
                                  part("Long U-Type Servo Mount", box(0, 0, 0, 2, 2, 2))};
  EXPECT_EQ(structural_indices(parts, meshes_of(parts)), (std::vector<std::int64_t>{0, 2, 5, 7, 8}));
  // All flat: no size test.
  std::vector<AssemblyPart> flat{part("a", box(0, 0, 0, 1, 1, 0)), part("b", box(0, 0, 0, 1, 0, 1))};
  EXPECT_EQ(structural_indices(flat, meshes_of(flat)), (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(structural_indices({}, {}).empty());
}

}  // namespace
}  // namespace kinemora::features
