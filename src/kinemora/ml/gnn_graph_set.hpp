#pragma once
// The graph set the assembly graph network trains on: one graph per robot,
// read from a data-only NPZ archive in the layout "kinemora.graphs/1".
//
// Layout (G graphs; ΣN nodes and ΣE edges over all graphs, graph g owning
// the rows node_offsets[g] .. node_offsets[g+1] and edge_offsets[g] ..
// edge_offsets[g+1] of the per-node and per-edge arrays):
//   format          unicode, one text "kinemora.graphs/1" (shape () or (1,))
//   robot           unicode (G,)
//   node_offsets    integers (G+1,), from 0, never decreasing, ending at ΣN
//   edge_offsets    integers (G+1,), likewise ending at ΣE
//   node_points     floats (ΣN, P, 3), P >= 1 (256 as built), centred and scaled
//   node_feats      floats (ΣN, F)
//   node_cand_axis  floats (ΣN, 3), optional: candidate axis times confidence
//   edges           integers (ΣE, 2), node indices local to their graph
//                   (column 0 the parent side, column 1 the child)
//   is_joint        bool (ΣE,)
//   edge_type       integers (ΣE,): 0 fixed, 1 revolute, 2 continuous,
//                   3 prismatic on joint edges, -1 on the others
//   edge_axis       floats (ΣE, 3): world joint axis, zero where none
//   edge_articulated bool (ΣE,), optional: when absent, the joint edges of
//                   kinds 1 to 3
//   edge_actuated   bool (ΣE,), optional
//   edge_feats      floats (ΣE, X), optional
// Other members are ignored.
//
// Reading checks every array's dtype kind and shape, the offsets, the edge
// indices against their graph's nodes, the type codes, and that every float
// input is finite; a fault is GraphSetError naming the array (and the graph).
// Joint axes are scaled to unit length (zero rows stay zero). Graphs without
// edges carry nothing to learn from and are left out, counted in
// `skipped_without_edges`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kinemora::ml {

inline constexpr const char* kGraphSetFormat = "kinemora.graphs/1";

class GraphSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrainingGraph {
  std::string robot;
  std::int64_t nodes = 0, points = 0;
  std::vector<float> node_points;                   // N x P x 3
  std::vector<float> node_feats;                    // N x F
  std::optional<std::vector<float>> node_cand_axis; // N x 3
  std::vector<std::int64_t> edges;                  // E x 2
  std::vector<char> is_joint, edge_articulated;     // E
  std::optional<std::vector<char>> edge_actuated;   // E
  std::vector<std::int64_t> edge_type;              // E
  std::vector<float> edge_axis;                     // E x 3, unit or zero rows
  std::optional<std::vector<float>> edge_feats;     // E x X

  std::size_t edge_count() const { return edges.size() / 2; }
};

struct GraphSet {
  std::int64_t n_feats = 0, n_edge_feats = 0, n_axis_extra = 0;
  std::vector<TrainingGraph> graphs;
  std::size_t skipped_without_edges = 0;
};

GraphSet load_graph_set(const std::filesystem::path& file);

}  // namespace kinemora::ml
