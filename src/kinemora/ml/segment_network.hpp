#pragma once
// The segmentation graph network: over the convex fragments of one fused
// shell (nodes) and their neighbouring pairs (edges), one raw score per edge
// for whether both fragments belong to one rigid body (its sigmoid is the
// probability; the network never applies it).
//
// Layers, in state-dictionary order, each ".weight" (outputs x inputs) and
// ".bias": enc.0 (3 -> 64) and enc.2 (64 -> W), the point encoder run on
// every point and max-pooled per fragment; node0.0 (W + F -> W); mp.<i>.0
// (2W -> W) per message-passing layer, its input the node state joined to
// the mean of the neighbours' states (each edge carries a message both ways,
// a node without edges receives zeros); edge.0 (2W + X -> W) over the sum
// and the absolute difference of the two endpoint states, then the edge
// features when the network takes them, with dropout 0.2 in training; and
// same_head (W -> 1). All ReLU but the head.
//
// Float32 with a fixed order of every sum and no threads, so the same inputs
// give bit-identical scores in every process, and the hand-written gradient
// (segment_loss) lets training run without LibTorch.
//
// The model file "segment_gnn.pt" is a data-only model record
// (model_record.hpp) with four entries in this order: "state_dict",
// "n_feats", "width", "n_edge_feats". Reading needs "state_dict" and
// "n_feats"; absent "width" and "n_edge_feats" take 96 and 0; the layer
// count is never stored (always 2). Parameters are loaded non-strictly:
// unknown names are ignored, missing ones keep their fresh values, a shape
// that differs is GnnModelError.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "kinemora/determinism.hpp"
#include "kinemora/ml/dense.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

inline constexpr const char* kSegmentModelFile = "segment_gnn.pt";
inline constexpr std::int64_t kSegmentDefaultWidth = 96;
inline constexpr double kSegmentDropout = 0.2;

struct SegmentNetworkSettings {
  std::int64_t n_feats = 0;
  std::int64_t width = kSegmentDefaultWidth;
  std::int64_t n_layers = 2;
  std::int64_t n_edge_feats = 0;
};

// Row-major inputs of one fragment graph (N nodes of P points, E edges).
struct SegmentInputs {
  std::int64_t nodes = 0, points = 0;
  std::vector<float> node_pts;                   // N x P x 3
  std::vector<float> node_feats;                 // N x F
  std::vector<std::int64_t> edges;               // E x 2
  std::optional<std::vector<float>> edge_feats;  // E x X, ignored when X is 0
};

class SegmentGNN {
 public:
  // Parameters drawn like the usual linear-layer default from a generator
  // seeded with `seed`. GnnModelError for sizes out of range.
  explicit SegmentGNN(const SegmentNetworkSettings& settings, std::uint64_t seed = 0);
  const SegmentNetworkSettings& settings() const { return settings_; }
  const StateDict& state_dict() const { return layers_.state_dict(); }
  void load_state_dict(const StateDict& state) { layers_.load(state); }
  // One logit per edge in edge order (evaluation mode). std::invalid_argument
  // on inputs of the wrong size (a network taking edge features called
  // without them included) or an edge index outside the nodes.
  std::vector<float> forward(const SegmentInputs& in) const;

 private:
  SegmentNetworkSettings settings_;
  DenseLayers layers_;
};

// The mean over the edges of the sigmoid cross-entropy of the logits against
// `same` (1 / 0), the positive terms weighted by `pos_weight`, at `params`;
// its gradient added into `grads` (same names and shapes) when given.
// `dropout` null runs the edge layer without dropout. Zero without edges.
double segment_loss(const SegmentNetworkSettings& settings, const StateDict& params, const SegmentInputs& in,
                    const std::vector<char>& same, float pos_weight, Rng* dropout, StateDict* grads);

struct SegmentCheckpoint {
  StateDict state_dict;
  std::int64_t n_feats = 0;
  std::int64_t width = kSegmentDefaultWidth;
  std::int64_t n_edge_feats = 0;
};

void write_segment_checkpoint(const std::filesystem::path& file, const SegmentCheckpoint& checkpoint);
SegmentCheckpoint read_segment_checkpoint(const std::filesystem::path& file);
SegmentGNN segment_network_from_checkpoint(const SegmentCheckpoint& checkpoint);

}  // namespace kinemora::ml
