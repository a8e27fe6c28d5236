/*
 * Searches a rooted contact tree for parts hung on a servo's body that also touch one of its
 * childless servo-named children, and rehangs them there. find_servo_moves only records the moves;
 * reparent_servo_children then makes the edits on a copy, so the search never sees a half-changed
 * tree.
 */
#include "kinemora/features/servo_reparent.hpp"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "kinemora/names/vocabulary.hpp"

namespace kinemora::features {

std::vector<ServoMove> find_servo_moves(const geometry::OrderedGraph& graph, const geometry::OrderedGraph& span,
                                        const std::vector<AssemblyPart>& parts, std::int64_t root) {
  std::vector<ServoMove> moves;
  if (span.number_of_edges() == 0) return moves;

  // Root the tree: parents in discovery order, children in neighbour order.
  std::unordered_map<std::int64_t, std::int64_t> parent_of{{root, -1}};
  // The walk's order is kept in a list because the hash maps have none; child lists built from it
  // make the choice of horn repeatable.
  std::vector<std::int64_t> discovered{root};
  std::deque<std::int64_t> queue{root};
  while (!queue.empty()) {
    const std::int64_t p = queue.front();
    queue.pop_front();
    for (std::int64_t c : span.neighbours(p)) {
      if (parent_of.count(c)) continue;
      parent_of[c] = p;
      discovered.push_back(c);
      queue.push_back(c);
    }
  }
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children_of;
  for (std::int64_t node : discovered) {
    const std::int64_t p = parent_of[node];
    if (p >= 0) children_of[p].push_back(node);
  }
  auto is_servo = [&](std::int64_t k) { return names::is_servo_part(parts.at(k).mesh.name); };
  auto has_children = [&](std::int64_t k) {
    const auto it = children_of.find(k);
    return it != children_of.end() && !it->second.empty();
  };

  std::set<std::int64_t> used_horns;
  for (std::int64_t node : span.nodes()) {
    if (!is_servo(node)) continue;
    const auto it = children_of.find(node);
    // Servo pieces outside the root's component were never discovered, so they have no child list
    // and drop out here with the leaves.
    if (it == children_of.end()) continue;
    std::vector<std::int64_t> idle_horns, outputs;
    for (std::int64_t kid : it->second) {
      if (is_servo(kid)) {
        if (!has_children(kid)) idle_horns.push_back(kid);
      } else {
        outputs.push_back(kid);
      }
    }
    if (idle_horns.empty() || outputs.empty()) continue;
    for (std::int64_t child : outputs) {
      for (std::int64_t horn : idle_horns) {
        // With outputs 1 and 2 both touching the sole idle horn 3, output 1 takes it and output 2
        // stays on the body.
        if (used_horns.count(horn) || !graph.has_edge(horn, child)) continue;
        moves.push_back(ServoMove{node, child, horn});
        used_horns.insert(horn);
        break;
      }
    }
  }
  return moves;
}

geometry::OrderedGraph reparent_servo_children(const geometry::OrderedGraph& graph,
                                               const geometry::OrderedGraph& span,
                                               const std::vector<AssemblyPart>& parts, std::int64_t root) {
  const std::vector<ServoMove> moves = find_servo_moves(graph, span, parts, root);
  if (moves.empty()) return span;
  geometry::OrderedGraph tree = span.copy();
  for (const ServoMove& m : moves) {
    // Removing body-output cuts the output's subtree loose and the horn edge joins it again, so a
    // tree stays a tree: the horn had no children and cannot lie in that subtree.
    if (tree.has_edge(m.body, m.output) && !tree.has_edge(m.horn, m.output)) {
      tree.remove_edge(m.body, m.output);
      tree.add_edge(m.horn, m.output);
    }
  }
  return tree;
}

}  // namespace kinemora::features
