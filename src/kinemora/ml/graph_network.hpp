#pragma once
// The assembly graph network: a shared point encoder per part, message
// passing over the candidate edges, and five heads per edge (structure, joint
// type, axis class, axis regression, actuation), all raw scores.
//
// Layers and parameter names are those of the model file (gnn_checkpoint.hpp):
// enc.{0,2,4}, node0.0, mp.<i>.0, edge.0, struct_head, type_head, axis_head,
// axis_reg_head, actuated_head, each ".weight" (outputs x inputs) and
// ".bias". The forward pass is evaluation mode (the edge dropout passes its
// input unchanged) in 32-bit floats with a fixed order of every sum, so the
// same inputs give bit-identical outputs in every process and on every
// thread; a network is never changed after it is built, so any number of
// threads may run one at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/ml/dense.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

struct GraphNetworkSettings {
  std::int64_t n_feats = 0;       // F, node feature width
  std::int64_t width = 128;       // W
  std::int64_t n_layers = 2;      // L, message-passing layers
  std::int64_t n_edge_feats = 0;  // X, per-edge features joined to the edge block
  std::int64_t n_axis_extra = 0;  // A, per-edge vector joined to the two axis heads
};

// Per-edge outputs: slog E, tlog E x 4, alog E x 3, areg E x 3, actlog E.
struct GraphNetworkOutputs {
  std::vector<float> slog, tlog, alog, areg, actlog;
};

// Row-major inputs of one graph (N nodes of P points, E edges).
struct GraphInputs {
  std::int64_t nodes = 0, points = 0;
  std::vector<float> node_pts;    // N x P x 3
  std::vector<float> node_feats;  // N x F
  std::vector<std::int64_t> edges;  // E x 2 (column 0 parent side)
  std::optional<std::vector<float>> edge_feats;  // E x X
  std::optional<std::vector<float>> axis_extra;  // E x A
};

class GraphNetwork {
 public:
  // Parameters drawn like the usual linear-layer default (uniform within
  // 1/sqrt(fan-in)) from a generator seeded with `seed`.
  explicit GraphNetwork(const GraphNetworkSettings& settings, std::uint64_t seed = 0);

  const GraphNetworkSettings& settings() const { return settings_; }
  // Names and shapes in state-dictionary order.
  const StateDict& state_dict() const { return layers_.state_dict(); }
  // Copies the entries whose name the network has; others are ignored and
  // missing ones keep their values. A shape that differs is GnnModelError.
  void load_state_dict(const StateDict& state) { layers_.load(state); }

  // Throws std::invalid_argument on inputs of the wrong size or an edge index
  // outside the nodes.
  GraphNetworkOutputs forward(const GraphInputs& in) const;

 private:
  GraphNetworkSettings settings_;
  DenseLayers layers_;
};

// A network built from a checkpoint's settings with its parameters loaded.
GraphNetwork network_from_checkpoint(const GnnCheckpoint& checkpoint);

}  // namespace kinemora::ml
