#pragma once
// The segmentation network's trainer: fragment graphs (segment_graph_set.hpp)
// in, "models/segment_gnn.pt" and "models/segment_metrics.json" under the
// output folder out, and the metrics returned.
//
// Run, in order:
//  1. device: "cpu"; "auto" resolves to "cpu" (this trainer has no CUDA
//     path); "cuda" or any other name is SegmentTrainingError before anything
//     is read, as is a build without the LibTorch module (the model file
//     could not be written);
//  2. the graphs are read (default "segments/graphs.npz" under out); the
//     node-feature and edge-feature widths come from the archive;
//  3. split by graph: a numpy-stream generator seeded with `seed` shuffles
//     the graph positions, the first max(1, floor(0.25 G)) are held out, both
//     lists keep the file's order. A set that leaves no training graph (fewer
//     than 2 graphs) is refused: a model trained on nothing would be shipped;
//  4. pos_weight = max(negatives, 1) / max(positives, 1) over the training
//     edges;
//  5. `epochs` passes; each shuffles the training list (same generator) and
//     takes one Adam step (lr 0.001, L2 weight decay 0.0001) per graph, on
//     its clouds under one random rotation, with edge dropout 0.2, of the
//     weighted sigmoid cross-entropy averaged over the graph's edges;
//  6. held-out scoring in evaluation mode on the stored clouds: an edge is
//     "same" when its logit is above 0; the predicted same edges are merged
//     into components and compared with the true fragment labels (adjusted
//     Rand index, part-count error);
//  7. the model file is written, then the metrics file (each atomically).
//
// Metrics keys, in file order: device, epochs, width, n_edge_feats,
// n_train_graphs, n_test_graphs, edge_accuracy, same_precision, same_recall
// (4 places), merge_ari (4 places), part_count_mae (3 places), rounded half
// to even. The file is UTF-8 JSON, two-space indent, ASCII-escaped, no
// newline after the last brace.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ml {

inline constexpr const char* kSegmentMetricsFile = "segment_metrics.json";

class SegmentTrainingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SegmentTrainSettings {
  std::filesystem::path out_dir = "out/corpus";
  std::filesystem::path graphs;  // empty: out_dir / "segments" / "graphs.npz"
  std::int64_t epochs = 200;
  std::int64_t seed = 0;
  std::int64_t width = 96;
  std::string device = "cpu";
};

Json train_segment(const SegmentTrainSettings& settings);

// The three report lines (after a blank line) of a metrics dictionary.
std::string segment_training_report(const Json& metrics);

// The adjusted Rand index of two labelings of the same items. Labelings that
// put every pair the same way (one cluster each, singletons each, fewer than
// two items) agree fully: 1.0, never a division by zero.
// std::invalid_argument when the lengths differ.
double adjusted_rand_index(const std::vector<std::int64_t>& truth, const std::vector<std::int64_t>& predicted);

// The component of each of `n_nodes` fragments after joining the edges
// marked same; each component named by one of its fragments.
std::vector<std::int64_t> same_part_components(std::int64_t n_nodes, const std::vector<std::int64_t>& edges,
                                               const std::vector<char>& same);

}  // namespace kinemora::ml
