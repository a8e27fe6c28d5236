/*
 * Registers the network's layers under fixed names, then evaluates them for one graph at a time.
 * The forward pass encodes each node's points separately and max-pools them to W values, joins the
 * node features, mixes neighbouring nodes along the edges, and scores a state built for each edge
 * from its two end nodes. It looks layers up by name, so the strings it uses must match those the
 * constructor adds. A checkpoint takes the same route: the network is built with drawn values
 * first, and the stored ones then replace them.
 */
#include "kinemora/ml/graph_network.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kinemora/determinism.hpp"

namespace kinemora::ml {

// The order of these calls is part of the result: every layer draws from the one generator, so
// moving or inserting a layer changes the parameters of those after it for the same seed.
GraphNetwork::GraphNetwork(const GraphNetworkSettings& s, std::uint64_t seed) : settings_(s) {
  const std::int64_t W = s.width, F = s.n_feats, X = s.n_edge_feats, A = s.n_axis_extra;
  if (W <= 0 || F < 0 || X < 0 || A < 0 || s.n_layers < 0)
    throw GnnModelError("graph network settings out of range");
  Rng rng(seed);
  const auto add_linear = [&](const std::string& name, std::int64_t in, std::int64_t out) {
    layers_.add(name, in, out, rng);
  };
  add_linear("enc.0", 3, 64);
  add_linear("enc.2", 64, 128);
  add_linear("enc.4", 128, W);
  add_linear("node0.0", W + F, W);
  for (std::int64_t i = 0; i < s.n_layers; ++i) add_linear("mp." + std::to_string(i) + ".0", 2 * W, W);
  add_linear("edge.0", 2 * W + X, W);
  add_linear("struct_head", W, 1);
  add_linear("type_head", W, 4);
  add_linear("axis_head", W + A, 3);
  add_linear("axis_reg_head", W + A, 3);
  add_linear("actuated_head", W, 1);
  }

GraphNetworkOutputs GraphNetwork::forward(const GraphInputs& in) const {
  const auto N = static_cast<std::size_t>(in.nodes);
  const auto P = static_cast<std::size_t>(in.points);
  const auto W = static_cast<std::size_t>(settings_.width);
  const auto F = static_cast<std::size_t>(settings_.n_feats);
  const std::size_t E = in.edges.size() / 2;
  if (in.node_pts.size() != N * P * 3 || in.node_feats.size() != N * F || in.edges.size() % 2 != 0)
    throw std::invalid_argument("graph network: inputs of the wrong size");
  // Checked before any work because the indices are later cast to unsigned and used as row offsets
  // into h without another check.
  for (const std::int64_t v : in.edges)
    if (v < 0 || static_cast<std::size_t>(v) >= N)
      throw std::invalid_argument("graph network: edge index " + std::to_string(v) + " names no node");

  // 1. Point encoder, max-pooled per node.
  FloatBlock h(N * W, 0.0F);
  for (std::size_t n = 0; n < N; ++n) {
    FloatBlock pts(in.node_pts.begin() + static_cast<std::ptrdiff_t>(n * P * 3),
                   in.node_pts.begin() + static_cast<std::ptrdiff_t>((n + 1) * P * 3));
    FloatBlock a = dense(layers_, "enc.0", pts, P, true);
    a = dense(layers_, "enc.2", a, P, true);
    a = dense(layers_, "enc.4", a, P, true);
    // The first point seeds the maximum and later points can only raise it, so the order of a
    // node's points does not affect its code. With no points the row stays zero.
    for (std::size_t p = 0; p < P; ++p)
      for (std::size_t c = 0; c < W; ++c) h[n * W + c] = p == 0 ? a[c] : std::max(h[n * W + c], a[p * W + c]);
  }
  // 2. Node input.
  h = dense(layers_, "node0.0", join_columns(h, W, in.node_feats, F, N), N, true);
  // 3-4. Mean of the neighbours, each edge carrying a message both ways.
  for (std::int64_t layer = 0; layer < settings_.n_layers; ++layer) {
    // Both directions are summed before dividing. For edges (0,1) and (0,2), node 0 gets (h1 + h2)
    // / 2 while nodes 1 and 2 each get h0. A repeated edge counts twice, and a node without edges
    // divides by 1 and keeps a zero message.
    FloatBlock agg(N * W, 0.0F);
    std::vector<float> deg(N, 0.0F);
    for (int dir = 0; dir < 2; ++dir)
      for (std::size_t k = 0; k < E; ++k) {
        const auto src = static_cast<std::size_t>(in.edges[2 * k + dir]);
        const auto dst = static_cast<std::size_t>(in.edges[2 * k + 1 - dir]);
        for (std::size_t c = 0; c < W; ++c) agg[dst * W + c] += h[src * W + c];
        deg[dst] += 1.0F;
      }
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t c = 0; c < W; ++c) agg[n * W + c] /= std::max(deg[n], 1.0F);
    const std::string name = "mp." + std::to_string(layer) + ".0";
    h = dense(layers_, name, join_columns(h, W, agg, W, N), N, true);
  }
  // 5-7. Edge state.
  FloatBlock edge_in(E * 2 * W);
  // Column 0's state fills the first W values and column 1's the next W, so swapping an edge's
  // ends changes its input.
  for (std::size_t k = 0; k < E; ++k)
    for (int side = 0; side < 2; ++side)
      std::copy_n(&h[static_cast<std::size_t>(in.edges[2 * k + side]) * W], W, &edge_in[k * 2 * W + side * W]);
  std::size_t edge_width = 2 * W;
  if (settings_.n_edge_feats != 0 && in.edge_feats) {
    const auto X = static_cast<std::size_t>(settings_.n_edge_feats);
    if (in.edge_feats->size() != E * X) throw std::invalid_argument("graph network: edge features of the wrong size");
    edge_in = join_columns(edge_in, 2 * W, *in.edge_feats, X, E);
    edge_width += X;
  }
  (void)edge_width;
  const FloatBlock e = dense(layers_, "edge.0", edge_in, E, true);
  // 8. Axis input.
  FloatBlock ax_in = e;
  if (settings_.n_axis_extra != 0) {
    const auto A = static_cast<std::size_t>(settings_.n_axis_extra);
    // A missing axis vector becomes zeros, because both axis heads were sized for W + A inputs.
    FloatBlock extra = in.axis_extra ? *in.axis_extra : FloatBlock(E * A, 0.0F);
    if (extra.size() != E * A) throw std::invalid_argument("graph network: axis input of the wrong size");
    ax_in = join_columns(e, W, extra, A, E);
  }
  // 9. Heads.
  GraphNetworkOutputs out;
  out.slog = dense(layers_, "struct_head", e, E, false);
  out.tlog = dense(layers_, "type_head", e, E, false);
  out.alog = dense(layers_, "axis_head", ax_in, E, false);
  out.areg = dense(layers_, "axis_reg_head", ax_in, E, false);
  out.actlog = dense(layers_, "actuated_head", e, E, false);
  return out;
}

// The number of message-passing layers is not set here and stays at the default of 2.
GraphNetwork network_from_checkpoint(const GnnCheckpoint& c) {
  GraphNetwork net({.n_feats = c.n_feats, .width = c.width, .n_edge_feats = c.n_edge_feats,
                    .n_axis_extra = c.n_axis_extra});
  net.load_state_dict(c.state_dict);
  return net;
}

}  // namespace kinemora::ml
