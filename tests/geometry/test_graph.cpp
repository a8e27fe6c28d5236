#include "kinemora/geometry/graph.hpp"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kinemora::geometry {
namespace {

using Ids = std::vector<std::int64_t>;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

Pairs pairs_of(const std::vector<GraphEdge>& edges) {
  Pairs out;
  for (const auto& e : edges) out.emplace_back(e.u, e.v);
  return out;
}

TEST(OrderedGraph, KeepsInsertionOrdersThroughEdits) {
  OrderedGraph g;
  for (std::int64_t n : {0, 1, 2, 3}) g.add_node(n);
  g.add_edge(2, 0, {1.0, 10});
  g.add_edge(0, 3, {2.0, 11});
  g.add_edge(0, 1, {3.0, 12});
  g.add_edge(1, 2, {4.0, 13});
  EXPECT_EQ(g.neighbours(0), (Ids{2, 3, 1}));
  // Re-adding keeps the place; with data it replaces the data.
  g.add_edge(3, 0);
  g.add_edge(0, 2, {9.0, 99});
  EXPECT_EQ(g.neighbours(0), (Ids{2, 3, 1}));
  EXPECT_EQ(g.edge_data(2, 0).payload, 99);
  EXPECT_EQ(g.edge_data(3, 0).payload, 11);
  // Node order, then neighbour order, each edge once.
  EXPECT_EQ(pairs_of(g.edges()), (Pairs{{0, 2}, {0, 3}, {0, 1}, {1, 2}}));
  // A removed and re-added edge goes to the end of both lists.
  g.remove_edge(2, 0);
  g.add_edge(0, 2);
  EXPECT_EQ(g.neighbours(0), (Ids{3, 1, 2}));
  EXPECT_EQ(g.neighbours(2), (Ids{1, 0}));
  EXPECT_EQ(g.edge_data(0, 2).payload, -1);
  EXPECT_EQ(g.number_of_edges(), 4u);

  // A copy lists earlier nodes first, then the others in their old order.
  const OrderedGraph c = g.copy();
  EXPECT_EQ(c.nodes(), g.nodes());
  EXPECT_EQ(c.neighbours(2), (Ids{0, 1}));
  EXPECT_EQ(c.neighbours(0), (Ids{3, 1, 2}));
  EXPECT_EQ(pairs_of(c.edges()), pairs_of(g.edges()));

  EXPECT_THROW(g.remove_edge(2, 3), std::out_of_range);
  EXPECT_THROW(g.neighbours(7), std::out_of_range);
  EXPECT_THROW(g.add_edge(1, 1), std::invalid_argument);
}

TEST(MaximumSpanningTree, TakesHeaviestEdgesAndBreaksTiesByEdgeOrder) {
  // Square 0-1-2-3 with a diagonal: all of weight 5 except 2-3 (1).
  OrderedGraph g;
  for (std::int64_t n = 0; n < 6; ++n) g.add_node(n);
  g.add_edge(0, 1, {5.0, 0});
  g.add_edge(0, 2, {5.0, 1});
  g.add_edge(1, 2, {5.0, 2});
  g.add_edge(1, 3, {5.0, 3});
  g.add_edge(2, 3, {1.0, 4});
  g.add_edge(4, 5, {-2.0, 5});  // a second component, negative weight
  const OrderedGraph tree = maximum_spanning_tree(g);
  EXPECT_EQ(tree.nodes(), g.nodes());
  EXPECT_EQ(pairs_of(tree.edges()), (Pairs{{0, 1}, {0, 2}, {1, 3}, {4, 5}}));
  EXPECT_EQ(tree.neighbours(1), (Ids{0, 3}));
  EXPECT_EQ(tree.edge_data(1, 3).payload, 3);
  EXPECT_EQ(tree.number_of_edges(), 4u);

  // Weights decide before order.
  g.add_edge(2, 3, {7.0, 4});
  const OrderedGraph heavier = maximum_spanning_tree(g);
  EXPECT_TRUE(heavier.has_edge(2, 3));
  EXPECT_EQ(heavier.neighbours(2), (Ids{3, 0}));  // 2-3 accepted first
  EXPECT_FALSE(heavier.has_edge(1, 3));

  g.add_edge(4, 5, {std::nan(""), 5});
  EXPECT_THROW(maximum_spanning_tree(g), std::invalid_argument);
  OrderedGraph bare;
  bare.add_node(3);
  EXPECT_EQ(maximum_spanning_tree(bare).nodes(), (Ids{3}));
}

TEST(OrderedGraph, ComponentsAndBreadthFirstOrder) {
  OrderedGraph g;
  for (std::int64_t n : {5, 1, 4, 2, 3, 0}) g.add_node(n);
  g.add_edge(5, 2);
  g.add_edge(2, 0);
  g.add_edge(5, 3);
  g.add_edge(4, 1);
  const auto components = connected_components(g);
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0], (Ids{5, 2, 3, 0}));
  EXPECT_EQ(components[1], (Ids{1, 4}));
  EXPECT_EQ(bfs_order(g, 5), (Ids{5, 2, 3, 0}));
  EXPECT_EQ(bfs_order(g, 0), (Ids{0, 2, 5, 3}));
  EXPECT_THROW(bfs_order(g, 9), std::out_of_range);
}

}  // namespace
}  // namespace kinemora::geometry
