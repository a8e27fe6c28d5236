#include <gtest/gtest.h>

#include "kinemora/features/servo_reparent.hpp"

namespace kinemora::features {
namespace {

using geometry::OrderedGraph;

OrderedGraph graph_of(int n, std::vector<std::pair<int, int>> edges) {
  OrderedGraph g;
  for (int i = 0; i < n; ++i) g.add_node(i);
  for (auto [u, v] : edges) g.add_edge(u, v);
  return g;
}

std::vector<AssemblyPart> named(std::vector<std::string> names) {
  std::vector<AssemblyPart> parts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) parts[i].mesh.name = names[i];
  return parts;
}

using Moves = std::vector<ServoMove>;

TEST(ServoReparent, OutputMovesOntoTouchingIdleHorn) {
  // Root 0, servo body 1, idle horn 2, arm 3 with its own child 4.
  const auto parts = named({"base", "Servo", "Servo Horn", "arm", "gripper"});
  const auto span = graph_of(5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}});
  const auto graph = graph_of(5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}, {2, 3}});
  EXPECT_EQ(find_servo_moves(graph, span, parts, 0), (Moves{{1, 3, 2}}));
  const OrderedGraph tree = reparent_servo_children(graph, span, parts, 0);
  EXPECT_FALSE(tree.has_edge(1, 3));
  EXPECT_TRUE(tree.has_edge(2, 3));
  EXPECT_TRUE(tree.has_edge(3, 4));  // the subtree comes along
  EXPECT_EQ(tree.number_of_edges(), span.number_of_edges());
  // Copy order: lower neighbours first, then the moved edge appended.
  EXPECT_EQ(tree.neighbours(3), (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(tree.neighbours(1), (std::vector<std::int64_t>{0, 2}));

  // Without the horn-arm contact nothing moves and the order is untouched.
  const auto no_touch = reparent_servo_children(span, span, parts, 0);
  EXPECT_EQ(no_touch.edges().size(), span.edges().size());
  for (std::int64_t u : span.nodes()) EXPECT_EQ(no_touch.neighbours(u), span.neighbours(u));
}

TEST(ServoReparent, HornPickRules) {
  // Body 1 under root 0 with children in order: arm 2, arm 3, horn 4, horn 5.
  const auto parts = named({"base", "Servo", "arm_a", "arm_b", "Servo Horn", "Servo Horn 2"});
  const auto span = graph_of(6, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}});
  // Both arms touch only horn 4: the first arm takes it, the second stays.
  const auto one_horn = graph_of(6, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 4}, {3, 4}});
  EXPECT_EQ(find_servo_moves(one_horn, span, parts, 0), (Moves{{1, 2, 4}}));
  // Arm 3 touches both horns: the first unused one in children order.
  const auto both = graph_of(6, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 4}, {3, 4}, {3, 5}});
  EXPECT_EQ(find_servo_moves(both, span, parts, 0), (Moves{{1, 2, 4}, {1, 3, 5}}));
  // The body's parent is never moved, even when it touches the horn.
  const auto parent_touch = graph_of(6, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {0, 4}});
  EXPECT_TRUE(find_servo_moves(parent_touch, span, parts, 0).empty());
  // A servo body at the root examines all its neighbours.
  const auto at_root = graph_of(6, {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {0, 4}});
  EXPECT_EQ(find_servo_moves(at_root, span, parts, 1), (Moves{{1, 0, 4}}));
}

TEST(ServoReparent, HornWithChildrenAndUnreachedComponents) {
  // Horn 2 carries part 4, so it is not idle.
  const auto parts = named({"base", "Servo", "Servo Horn", "arm", "disc"});
  const auto span = graph_of(5, {{0, 1}, {1, 2}, {1, 3}, {2, 4}});
  const auto graph = graph_of(5, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 3}});
  EXPECT_TRUE(find_servo_moves(graph, span, parts, 0).empty());
  // A servo outside the root's component is left alone.
  const auto forest = graph_of(5, {{1, 2}, {1, 3}});
  const auto forest_graph = graph_of(5, {{1, 2}, {1, 3}, {2, 3}});
  EXPECT_TRUE(find_servo_moves(forest_graph, forest, parts, 0).empty());
  EXPECT_TRUE(find_servo_moves(graph_of(5, {}), graph_of(5, {}), parts, 0).empty());
}

}  // namespace
}  // namespace kinemora::features
