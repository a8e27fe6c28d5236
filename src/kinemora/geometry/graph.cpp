/*
 * Keeps an undirected graph that remembers insertion order and runs deterministic algorithms on
 * it. Each node id maps to a slot, which indexes both the node list and the adjacency lists, while
 * edge data sits in a separate map under the (smaller, larger) id pair. An edge therefore lives in
 * that map and in both ends' neighbour lists, which have to change together. The free functions
 * rely on the stable order to settle ties and number their results.
 */
#include "kinemora/geometry/graph.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <stdexcept>
#include <string>

namespace kinemora::geometry {

std::pair<std::int64_t, std::int64_t> OrderedGraph::key(std::int64_t u, std::int64_t v) {
  return {std::min(u, v), std::max(u, v)};
}

std::size_t OrderedGraph::slot(std::int64_t node) const {
  const auto it = slot_of_.find(node);
  if (it == slot_of_.end()) throw std::out_of_range("no node " + std::to_string(node) + " in the graph");
  return it->second;
}

void OrderedGraph::add_node(std::int64_t node) {
  if (slot_of_.emplace(node, nodes_.size()).second) {
    nodes_.push_back(node);
    adjacency_.emplace_back();
  }
}

void OrderedGraph::add_edge(std::int64_t u, std::int64_t v) {
  // An existing edge keeps its data here; the overload with data overwrites it.
  if (has_edge(u, v)) return;
  add_edge(u, v, EdgeData{});
}

void OrderedGraph::add_edge(std::int64_t u, std::int64_t v, const EdgeData& data) {
  // Checked before the nodes are added, so a rejected loop leaves the graph unchanged.
  if (u == v) throw std::invalid_argument("self-loop on node " + std::to_string(u));
  add_node(u);
  add_node(v);
  const auto [it, inserted] = data_.insert_or_assign(key(u, v), data);
  if (inserted) {
    adjacency_[slot(u)].push_back(v);
    adjacency_[slot(v)].push_back(u);
  }
}

void OrderedGraph::remove_edge(std::int64_t u, std::int64_t v) {
  // Erasing the data doubles as the existence check, so the neighbour searches below find their
  // entries. Both nodes stay in the graph.
  if (data_.erase(key(u, v)) == 0) {
    throw std::out_of_range("no edge (" + std::to_string(u) + ", " + std::to_string(v) + ") in the graph");
  }
  auto& from_u = adjacency_[slot(u)];
  from_u.erase(std::find(from_u.begin(), from_u.end(), v));
  auto& from_v = adjacency_[slot(v)];
  from_v.erase(std::find(from_v.begin(), from_v.end(), u));
}

bool OrderedGraph::has_node(std::int64_t node) const { return slot_of_.count(node) > 0; }

bool OrderedGraph::has_edge(std::int64_t u, std::int64_t v) const { return data_.count(key(u, v)) > 0; }

const EdgeData& OrderedGraph::edge_data(std::int64_t u, std::int64_t v) const {
  const auto it = data_.find(key(u, v));
  if (it == data_.end()) {
    throw std::out_of_range("no edge (" + std::to_string(u) + ", " + std::to_string(v) + ") in the graph");
  }
  return it->second;
}

const std::vector<std::int64_t>& OrderedGraph::neighbours(std::int64_t node) const {
  return adjacency_[slot(node)];
}

std::vector<GraphEdge> OrderedGraph::edges() const {
  std::vector<GraphEdge> out;
  out.reserve(data_.size());
  std::vector<bool> visited(nodes_.size(), false);
  for (std::size_t s = 0; s < nodes_.size(); ++s) {
    for (std::int64_t neighbour : adjacency_[s]) {
      // A neighbour already visited has listed this edge, so each edge appears once, from its
      // earlier slot: nodes added as 5, 2 give (5, 2), though the key is (2, 5).
      if (visited[slot(neighbour)]) continue;
      out.push_back({nodes_[s], neighbour, data_.at(key(nodes_[s], neighbour))});
    }
    visited[s] = true;
  }
  return out;
}

OrderedGraph OrderedGraph::copy() const {
  OrderedGraph out;
  // Nodes go in first to keep their slots and to carry over those without edges.
  for (std::int64_t node : nodes_) out.add_node(node);
  for (const GraphEdge& e : edges()) out.add_edge(e.u, e.v, e.data);
  return out;
}

OrderedGraph maximum_spanning_tree(const OrderedGraph& graph) {
  std::vector<GraphEdge> edges = graph.edges();
  // A NaN would break the strict weak ordering that the sort needs.
  for (const GraphEdge& e : edges) {
    if (std::isnan(e.data.weight)) {
      throw std::invalid_argument("edge (" + std::to_string(e.u) + ", " + std::to_string(e.v) +
                                  ") has a NaN weight");
    }
  }
  // Kruskal's method, heaviest edge first; the stable sort leaves equal weights in edges() order,
  // which decides between them.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const GraphEdge& a, const GraphEdge& b) { return a.data.weight > b.data.weight; });

  const auto& nodes = graph.nodes();
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (std::size_t i = 0; i < nodes.size(); ++i) slot.emplace(nodes[i], i);
  std::vector<std::size_t> parent(nodes.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };

  OrderedGraph tree;
  for (std::int64_t node : nodes) tree.add_node(node);
  for (const GraphEdge& e : edges) {
    const std::size_t a = find(slot.at(e.u));
    const std::size_t b = find(slot.at(e.v));
    // Equal roots mean the ends are already joined, so this edge would close a cycle. A
    // disconnected graph yields one tree per component.
    if (a == b) continue;
    parent[std::max(a, b)] = std::min(a, b);
    tree.add_edge(e.u, e.v, e.data);
  }
  return tree;
}

std::vector<std::vector<std::int64_t>> connected_components(const OrderedGraph& graph) {
  std::unordered_map<std::int64_t, std::size_t> component_of;
  std::vector<std::vector<std::int64_t>> components;
  for (std::int64_t start : graph.nodes()) {
    if (component_of.count(start)) continue;
    const std::size_t id = components.size();
    for (std::int64_t node : bfs_order(graph, start)) component_of.emplace(node, id);
    components.emplace_back();
  }
  // A second pass in node order lists members by insertion, not in the order the search reached
  // them.
  for (std::int64_t node : graph.nodes()) components[component_of.at(node)].push_back(node);
  return components;
}

std::vector<std::int64_t> bfs_order(const OrderedGraph& graph, std::int64_t root) {
  if (!graph.has_node(root)) throw std::out_of_range("no node " + std::to_string(root) + " in the graph");
  std::vector<std::int64_t> order{root};
  std::unordered_map<std::int64_t, bool> seen{{root, true}};
  // `order` is both result and queue. It is walked by index because push_back may reallocate it,
  // and marking nodes when queued keeps them from entering twice.
  for (std::size_t head = 0; head < order.size(); ++head) {
    for (std::int64_t next : graph.neighbours(order[head])) {
      if (seen.emplace(next, true).second) order.push_back(next);
    }
  }
  return order;
}

}  // namespace kinemora::geometry
