#pragma once
// A small undirected graph whose every order is its insertion order, and the
// maximum spanning tree over it.
//
// Order rules (every walk and tie-break below follows them, so results are
// the same on every run):
// - nodes() lists nodes in the order they were first added;
// - neighbours(u) lists u's neighbours in the order the connecting edges were
//   first inserted; adding an existing edge changes no order, removing an
//   edge drops it from both lists, and a re-added edge goes to the end of both;
// - edges() visits the nodes in order and, for each, its neighbours in order,
//   skipping neighbours already visited as a node: each edge once as (u, v)
//   with u the earlier node.
// Self-loops are refused (std::invalid_argument); asking about a node or an
// edge that does not exist throws std::out_of_range.
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kinemora::geometry {

// The attributes of one edge: a weight and an id the caller maps to its own
// record.
struct EdgeData {
  double weight = 0.0;
  std::int64_t payload = -1;
};

struct GraphEdge {
  std::int64_t u;
  std::int64_t v;
  EdgeData data;
};

class OrderedGraph {
 public:
  // Adds a node unless present.
  void add_node(std::int64_t node);

  // Adds the edge (and missing end nodes) with default data; an existing edge
  // keeps its data and its place.
  void add_edge(std::int64_t u, std::int64_t v);
  // Adds the edge, or replaces the data of the existing edge in place.
  void add_edge(std::int64_t u, std::int64_t v, const EdgeData& data);
  // Removes the edge (its nodes stay); throws std::out_of_range when absent.
  void remove_edge(std::int64_t u, std::int64_t v);

  bool has_node(std::int64_t node) const;
  bool has_edge(std::int64_t u, std::int64_t v) const;
  const EdgeData& edge_data(std::int64_t u, std::int64_t v) const;

  std::size_t number_of_nodes() const noexcept { return nodes_.size(); }
  std::size_t number_of_edges() const noexcept { return data_.size(); }

  const std::vector<std::int64_t>& nodes() const noexcept { return nodes_; }
  const std::vector<std::int64_t>& neighbours(std::int64_t node) const;
  std::vector<GraphEdge> edges() const;

  // A copy built as a fresh graph: all nodes in order, then the edges in
  // edges() order. A node then lists its neighbours from earlier nodes first
  // (in node order), followed by the others in their former order.
  OrderedGraph copy() const;

 private:
  std::size_t slot(std::int64_t node) const;
  static std::pair<std::int64_t, std::int64_t> key(std::int64_t u, std::int64_t v);

  std::vector<std::int64_t> nodes_;
  std::unordered_map<std::int64_t, std::size_t> slot_of_;
  std::vector<std::vector<std::int64_t>> adjacency_;
  std::map<std::pair<std::int64_t, std::int64_t>, EdgeData> data_;
};

// Kruskal's maximum spanning forest on EdgeData::weight: edges taken by
// descending weight, equal weights in edges() order (a stable sort), each
// accepted when it joins two different trees. The result holds every node of
// `graph` in its order and the accepted edges, with their data, inserted in
// acceptance order. Throws std::invalid_argument when a weight is NaN.
OrderedGraph maximum_spanning_tree(const OrderedGraph& graph);

// Connected components, each listing its nodes in node order; components
// ordered by their first node.
std::vector<std::vector<std::int64_t>> connected_components(const OrderedGraph& graph);

// Breadth-first order from `root` (first), neighbours visited in neighbour
// order; only the root's component is reached. Throws std::out_of_range when
// the root is not a node.
std::vector<std::int64_t> bfs_order(const OrderedGraph& graph, std::int64_t root);

}  // namespace kinemora::geometry
