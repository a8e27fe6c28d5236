/*
 * Labels each part reached from the root with its hop count and branch, then compares the labels
 * at both ends of every edge. The demotion step takes the resulting list and lowers those weights
 * in a copy, leaving the input graph unchanged.
 */
#include "kinemora/features/cross_chain.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace kinemora::features {

std::vector<std::pair<std::int64_t, std::int64_t>> cross_chain_contacts(const geometry::OrderedGraph& graph,
                                                                        std::int64_t root) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (!graph.has_node(root)) return out;
  struct Reach {
    int hops;
    std::int64_t branch;
  };
  std::unordered_map<std::int64_t, Reach> reach{{root, {0, root}}};
  std::deque<std::int64_t> queue{root};
  while (!queue.empty()) {
    const std::int64_t u = queue.front();
    queue.pop_front();
    const Reach from = reach.at(u);
    for (const std::int64_t v : graph.neighbours(u)) {
      if (reach.count(v)) continue;
      // With chains 0-1-2-3 and 0-4-5-6 from root 0, part 3 gets {3, 1} and part 6 gets {3, 4}, so
      // an edge 3-6 is listed.
      reach.emplace(v, Reach{from.hops + 1, u == root ? v : from.branch});
      queue.push_back(v);
    }
  }
  for (const geometry::GraphEdge& e : graph.edges()) {
    const auto a = reach.find(e.u), b = reach.find(e.v);
    if (a == reach.end() || b == reach.end()) continue;
    // An edge the walk descended joins hop counts one apart, so demoting equal-hop edges cannot
    // cut a part off from the root.
    if (a->second.hops != b->second.hops || a->second.hops < kCrossChainMinHops) continue;
    if (a->second.branch == b->second.branch) continue;
    out.emplace_back(std::min(e.u, e.v), std::max(e.u, e.v));
  }
  return out;
}

geometry::OrderedGraph demote_cross_chain_contacts(const geometry::OrderedGraph& graph, std::int64_t root) {
  geometry::OrderedGraph out = graph;
  const auto cross = cross_chain_contacts(graph, root);
  if (cross.empty()) return out;
  const auto edges = graph.edges();
  // A non-empty `cross` guarantees a first edge here.
  double lo = edges.front().data.weight, hi = lo;
  for (const auto& e : edges) {
    lo = std::min(lo, e.data.weight);
    hi = std::max(hi, e.data.weight);
  }
  // Weights 2 to 10 give 9, taking a 10 down to 1; the added 1 keeps the order strict when all
  // weights are equal.
  const double drop = (hi - lo) + 1.0;
  for (const auto& [u, v] : cross) {
    geometry::EdgeData data = graph.edge_data(u, v);
    data.weight -= drop;
    out.add_edge(u, v, data);
  }
  return out;
}

}  // namespace kinemora::features
