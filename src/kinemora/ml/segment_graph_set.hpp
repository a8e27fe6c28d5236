#pragma once
// The fragment graphs the segmentation network trains on: one graph per
// robot or assembly, its nodes the convex fragments of the fused shell and
// its edges neighbouring fragment pairs, in a data-only NPZ archive of the
// layout "kinemora.seggraphs/1" (default "out/corpus/segments/graphs.npz").
//
// Layout (G graphs; graph g owns the rows node_offsets[g] ..
// node_offsets[g+1] of the per-node arrays and edge_offsets[g] ..
// edge_offsets[g+1] of the per-edge arrays):
//   format        unicode, one text "kinemora.seggraphs/1" (shape () or (1,))
//   node_offsets  int64 (G+1,), from 0, never decreasing
//   edge_offsets  int64 (G+1,), likewise
//   node_points   float16 as written, any float read (ΣN, P, 3), P >= 1
//                 (256 as built), each cloud centred and scaled
//   node_feats    float32 (ΣN, F): the part features of each fragment
//   frag_label    int64 (ΣN,): the rigid body each fragment belongs to
//   edges         int64 (ΣE, 2): fragment indices local to their graph
//   same_part     bool (ΣE,): both fragments carry one label
//   edge_feats    float32 (ΣE, D), optional: the edge features of each pair
//   robot         unicode (G,), optional: the robot or assembly of each graph
//   source        unicode (G,), optional: the data source of each graph
//   robot_id      int64 (G,), optional: each graph's number, 0, 1, ... as
//                 written
// Other members are ignored. Reading checks every array's dtype kind and
// shape, the offsets, every edge index against its graph's fragments, and
// that every float is finite; a fault is GraphSetError naming the array (and
// the graph). An archive without a graph is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/ml/gnn_graph_set.hpp"

namespace kinemora::ml {

inline constexpr const char* kSegmentGraphSetFormat = "kinemora.seggraphs/1";

struct SegmentGraph {
  std::string robot, source;  // empty when the archive names none
  std::int64_t robot_id = 0;
  std::int64_t nodes = 0, points = 0;
  std::vector<float> node_points;                // N x P x 3
  std::vector<float> node_feats;                 // N x F
  std::vector<std::int64_t> frag_label;          // N
  std::vector<std::int64_t> edges;               // E x 2
  std::vector<char> same_part;                   // E
  std::optional<std::vector<float>> edge_feats;  // E x D

  std::size_t edge_count() const { return edges.size() / 2; }
};

struct SegmentGraphSet {
  // From the archive's arrays: F, and D (0 without edge features).
  std::int64_t n_feats = 0, n_edge_feats = 0;
  std::vector<SegmentGraph> graphs;
};

SegmentGraphSet load_segment_graph_set(const std::filesystem::path& file);
// Writes the graphs in the layout above (atomically), robot_id numbering
// them in list order. Every graph must have
// the same point count, feature width and edge-feature presence and width;
// GraphSetError otherwise, or without a graph.
void write_segment_graph_set(const std::filesystem::path& file, const std::vector<SegmentGraph>& graphs);

}  // namespace kinemora::ml
