/*
 * Runs the edge-scoring network forward and, for training, backward by hand. run_forward checks
 * the inputs, computes layer by layer and keeps the activations in a Trace; SegmentGNN::forward
 * takes just the logits from it, while segment_loss turns them into a loss and hands the Trace to
 * backward, which undoes the steps in reverse. Weights are looked up by layer name, so the names
 * in the constructor, run_forward and backward must agree. The checkpoint functions store and
 * restore the weights together with the sizes needed to rebuild the network.
 */
#include "kinemora/ml/segment_network.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "kinemora/ml/model_record.hpp"
#include "kinemora/ml/trainer_support.hpp"

namespace kinemora::ml {
namespace {

using Mat = std::vector<float>;

// What the backward pass needs of one forward pass.
struct Trace {
  Mat a1, a2;                          // encoder activations, (N P) x 64 and (N P) x W
  // Counts within the fragment, 0 to P - 1; backward adds n * P to reach the row of a2.
  std::vector<std::size_t> winner;     // N x W: the point each pooled maximum came from
  Mat z0;                              // N x (W + F)
  // Holds L + 1 states: u[l] is built from h[l] and produces h[l + 1].
  std::vector<Mat> h;                  // node states after node0 and after each layer
  std::vector<Mat> u;                  // each layer's input, N x 2W
  // Counts edge ends, so an edge listed twice counts twice, just as its messages are summed twice.
  std::vector<float> deg;              // N
  // keep holds the dropout factors, stored because the gradient has to pass through the very mask
  // the scores were made with.
  Mat edge_in, e_pre, keep, e;         // E x (2W + X), E x W (three)
  Mat logits;                          // E
};

// Must run before any indexing: the passes below use sizes and edge indices directly as row
// numbers, without bounds checks.
void check_inputs(const SegmentNetworkSettings& s, const SegmentInputs& in) {
  const auto N = static_cast<std::size_t>(in.nodes), P = static_cast<std::size_t>(in.points);
  if (in.nodes < 0 || in.points < 0 || in.node_pts.size() != N * P * 3 ||
      in.node_feats.size() != N * static_cast<std::size_t>(s.n_feats) || in.edges.size() % 2 != 0)
    throw std::invalid_argument("segmentation network: inputs of the wrong size");
  for (const std::int64_t v : in.edges)
    if (v < 0 || v >= in.nodes)
      throw std::invalid_argument("segmentation network: edge index " + std::to_string(v) + " names no fragment");
  // Edge features are examined only when the network takes them; otherwise they may be absent or
  // of any size.
  if (s.n_edge_feats != 0 &&
      (!in.edge_feats || in.edge_feats->size() != in.edges.size() / 2 * static_cast<std::size_t>(s.n_edge_feats)))
    throw std::invalid_argument("segmentation network: edge features of the wrong size");
}

Trace run_forward(const SegmentNetworkSettings& s, const LayerParams& lp, const SegmentInputs& in, Rng* dropout) {
  check_inputs(s, in);
  const auto N = static_cast<std::size_t>(in.nodes), P = static_cast<std::size_t>(in.points);
  const auto W = static_cast<std::size_t>(s.width), F = static_cast<std::size_t>(s.n_feats);
  const auto X = static_cast<std::size_t>(s.n_edge_feats), L = static_cast<std::size_t>(s.n_layers);
  const std::size_t E = in.edges.size() / 2;
  Trace t;
  // Point encoder, max over each fragment's points (the first point on a tie).
  t.a1 = dense(in.node_pts, N * P, lp.w("enc.0"), lp.b("enc.0"), true);
  t.a2 = dense(t.a1, N * P, lp.w("enc.2"), lp.b("enc.2"), true);
  Mat pooled(N * W, 0.0F);
  t.winner.assign(N * W, 0);
  for (std::size_t n = 0; n < N; ++n)
    for (std::size_t q = 0; q < P; ++q)
      for (std::size_t c = 0; c < W; ++c) {
        const float v = t.a2[(n * P + q) * W + c];
        // The first point always seeds the maximum, so the zero fill of pooled is never compared.
        // The strict comparison keeps the earliest point: values 0.2, 0.7, 0.7 give winner 1.
        if (q == 0 || v > pooled[n * W + c]) {
          pooled[n * W + c] = v;
          t.winner[n * W + c] = q;
        }
      }
  t.z0 = join_columns(pooled, W, in.node_feats, F, N);
  t.h.push_back(dense(t.z0, N, lp.w("node0.0"), lp.b("node0.0"), true));
  t.deg.assign(N, 0.0F);
  for (std::size_t k = 0; k < E; ++k) {
    t.deg[static_cast<std::size_t>(in.edges[2 * k])] += 1.0F;
    t.deg[static_cast<std::size_t>(in.edges[2 * k + 1])] += 1.0F;
  }
  // Messages read h[l] and gather in agg, so every node is updated from its neighbours' states
  // before this layer, whatever the edge order.
  for (std::size_t l = 0; l < L; ++l) {
    Mat agg(N * W, 0.0F);
    for (std::size_t dir = 0; dir < 2; ++dir)
      for (std::size_t k = 0; k < E; ++k) {
        // For edge (0, 2), dir 0 sends the state of 0 to 2 and dir 1 the state of 2 to 0.
        const auto src = static_cast<std::size_t>(in.edges[2 * k + dir]);
        const auto dst = static_cast<std::size_t>(in.edges[2 * k + 1 - dir]);
        for (std::size_t c = 0; c < W; ++c) agg[dst * W + c] += t.h[l][src * W + c];
      }
    // The sum becomes a mean; the floor of 1 leaves a node without edges at zero instead of
    // dividing by zero.
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t c = 0; c < W; ++c) agg[n * W + c] /= std::max(t.deg[n], 1.0F);
    t.u.push_back(join_columns(t.h[l], W, agg, W, N));
    const std::string name = "mp." + std::to_string(l) + ".0";
    t.h.push_back(dense(t.u[l], N, lp.w(name), lp.b(name), true));
  }
  const Mat& hL = t.h.back();
  const std::size_t width = 2 * W + X;
  t.edge_in.assign(E * width, 0.0F);
  for (std::size_t k = 0; k < E; ++k) {
    const float* ha = &hL[static_cast<std::size_t>(in.edges[2 * k]) * W];
    const float* hb = &hL[static_cast<std::size_t>(in.edges[2 * k + 1]) * W];
    // Both combinations ignore the order of the endpoints: states 3 and 5 give 8 and 2 either way
    // round. Only the edge features can make a pair's score depend on its orientation.
    for (std::size_t c = 0; c < W; ++c) {
      t.edge_in[k * width + c] = ha[c] + hb[c];
      t.edge_in[k * width + W + c] = std::abs(ha[c] - hb[c]);
    }
    if (X) std::copy_n(&(*in.edge_feats)[k * X], X, &t.edge_in[k * width + 2 * W]);
  }
  t.e_pre = dense(t.edge_in, E, lp.w("edge.0"), lp.b("edge.0"), true);
  t.keep = dropout_keep(E * W, kSegmentDropout, dropout);
  t.e.resize(E * W);
  for (std::size_t i = 0; i < t.e.size(); ++i) t.e[i] = t.e_pre[i] * t.keep[i];
  t.logits = dense(t.e, E, lp.w("same_head"), lp.b("same_head"), false);
  return t;
}

// Takes the loss gradient per logit and adds the parameter gradients into the dictionary behind
// lp. The Trace must come from the same parameters and inputs.
void backward(const SegmentNetworkSettings& s, const LayerParams& lp, const SegmentInputs& in, const Trace& t,
              Mat d_logits) {
  const auto N = static_cast<std::size_t>(in.nodes), P = static_cast<std::size_t>(in.points);
  const auto W = static_cast<std::size_t>(s.width), F = static_cast<std::size_t>(s.n_feats);
  const auto X = static_cast<std::size_t>(s.n_edge_feats), L = static_cast<std::size_t>(s.n_layers);
  const std::size_t E = in.edges.size() / 2, width = 2 * W + X;
  Mat de;
  // Null stands where the other layers pass their activated output, because the head has no ReLU
  // to differentiate.
  dense_backward(t.e, E, lp.w("same_head"), nullptr, d_logits, lp.gw("same_head"), lp.gb("same_head"), &de);
  for (std::size_t i = 0; i < de.size(); ++i) de[i] *= t.keep[i];
  Mat d_edge_in;
  dense_backward(t.edge_in, E, lp.w("edge.0"), &t.e_pre, de, lp.gw("edge.0"), lp.gb("edge.0"), &d_edge_in);
  const Mat& hL = t.h.back();
  Mat dh(N * W, 0.0F);
  for (std::size_t k = 0; k < E; ++k) {
    const auto a = static_cast<std::size_t>(in.edges[2 * k]), b = static_cast<std::size_t>(in.edges[2 * k + 1]);
    for (std::size_t c = 0; c < W; ++c) {
      // The sum passes its gradient equally to both ends, the difference with opposite signs. With
      // states 5 and 3 the sign is 1, so a receives dsum + ddiff and b receives dsum - ddiff.
      const float dsum = d_edge_in[k * width + c], ddiff = d_edge_in[k * width + W + c];
      const float diff = hL[a * W + c] - hL[b * W + c];
      // The absolute value's slope at 0 is taken as 0.
      const float sign = diff > 0.0F ? 1.0F : diff < 0.0F ? -1.0F : 0.0F;
      dh[a * W + c] += dsum + sign * ddiff;
      dh[b * W + c] += dsum - sign * ddiff;
    }
  }
  // The test comes before the decrement, so the unsigned index runs from L - 1 down to 0 and the
  // loop is skipped when L is 0.
  for (std::size_t l = L; l-- > 0;) {
    const std::string name = "mp." + std::to_string(l) + ".0";
    Mat du;
    dense_backward(t.u[l], N, lp.w(name), &t.h[l + 1], dh, lp.gw(name), lp.gb(name), &du);
    Mat next(N * W, 0.0F);
    // The first W columns of a layer's input were the node's own state, so their gradient returns
    // to the same node.
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t c = 0; c < W; ++c) next[n * W + c] = du[n * 2 * W + c];
    for (std::size_t dir = 0; dir < 2; ++dir)
      for (std::size_t k = 0; k < E; ++k) {
        const auto src = static_cast<std::size_t>(in.edges[2 * k + dir]);
        const auto dst = static_cast<std::size_t>(in.edges[2 * k + 1 - dir]);
        // The forward pass divided at the receiving node, so its degree scales here too: a
        // receiver of degree 3 returns a third of its gradient along each message.
        const float scale = 1.0F / std::max(t.deg[dst], 1.0F);
        for (std::size_t c = 0; c < W; ++c) next[src * W + c] += du[dst * 2 * W + W + c] * scale;
      }
    dh = std::move(next);
  }
  Mat dz0;
  dense_backward(t.z0, N, lp.w("node0.0"), &t.h[0], dh, lp.gw("node0.0"), lp.gb("node0.0"), &dz0);
  Mat da2(N * P * W, 0.0F);
  // Only the point that supplied a maximum gets its gradient. With P = 256, fragment 2 and winner
  // 5 lead to row 517. The last F columns of dz0 belong to input features and are dropped.
  for (std::size_t n = 0; n < N; ++n)
    for (std::size_t c = 0; c < W; ++c) da2[(n * P + t.winner[n * W + c]) * W + c] += dz0[n * (W + F) + c];
  Mat da1;
  dense_backward(t.a1, N * P, lp.w("enc.2"), &t.a2, da2, lp.gw("enc.2"), lp.gb("enc.2"), &da1);
  dense_backward(in.node_pts, N * P, lp.w("enc.0"), &t.a1, da1, lp.gw("enc.0"), lp.gb("enc.0"), nullptr);
}

}  // namespace

// All layers draw from one generator in the order they are added, so reordering these calls
// changes the initial weights of a given seed. Zero layers are allowed; the edge layer then reads
// the node0 states.
SegmentGNN::SegmentGNN(const SegmentNetworkSettings& s, std::uint64_t seed) : settings_(s) {
  if (s.width <= 0 || s.n_feats < 0 || s.n_edge_feats < 0 || s.n_layers < 0)
    throw GnnModelError("segmentation network settings out of range");
  Rng rng(seed);
  const std::int64_t W = s.width;
  layers_.add("enc.0", 3, 64, rng);
  layers_.add("enc.2", 64, W, rng);
  layers_.add("node0.0", W + s.n_feats, W, rng);
  for (std::int64_t i = 0; i < s.n_layers; ++i) layers_.add("mp." + std::to_string(i) + ".0", 2 * W, W, rng);
  layers_.add("edge.0", 2 * W + s.n_edge_feats, W, rng);
  layers_.add("same_head", W, 1, rng);
}

std::vector<float> SegmentGNN::forward(const SegmentInputs& in) const {
  const LayerParams lp(layers_.state_dict(), nullptr);
  return run_forward(settings_, lp, in, nullptr).logits;
}

double segment_loss(const SegmentNetworkSettings& s, const StateDict& params, const SegmentInputs& in,
                    const std::vector<char>& same, float pos_weight, Rng* dropout, StateDict* grads) {
  const std::size_t E = in.edges.size() / 2;
  // Returns before the inputs are checked, leaving grads and the dropout generator untouched.
  if (E == 0) return 0.0;
  if (same.size() != E) throw std::invalid_argument("segmentation network: one target per edge is needed");
  const LayerParams lp(params, grads);
  const Trace t = run_forward(s, lp, in, dropout);
  const double n = static_cast<double>(E), pw = pos_weight;
  double loss = 0.0;
  Mat d(E);
  for (std::size_t k = 0; k < E; ++k) {
    const double x = t.logits[k];
    // This form never exponentiates a positive number, so it cannot overflow: x = -100 gives about
    // 100.
    const double sp_neg = std::max(-x, 0.0) + std::log1p(std::exp(-std::abs(x)));  // -log sigmoid(x)
    const double sig = 1.0 / (1.0 + std::exp(-x));
    if (same[k] != 0) {
      loss += pw * sp_neg;
      // The slope of the weighted term, divided by n because the loss is a mean over edges, not
      // over weights. For x = 0, pw = 2 and n = 4 it is -0.25; a negative edge would give 0.125.
      d[k] = static_cast<float>(pw * (sig - 1.0) / n);
    } else {
      loss += sp_neg + x;  // -log(1 - sigmoid(x))
      d[k] = static_cast<float>(sig / n);
    }
  }
  if (grads) backward(s, lp, in, t, std::move(d));
  return loss / n;
}

void write_segment_checkpoint(const std::filesystem::path& file, const SegmentCheckpoint& c) {
  ModelRecord r;
  r.set("state_dict", c.state_dict);
  r.set("n_feats", c.n_feats);
  r.set("width", c.width);
  r.set("n_edge_feats", c.n_edge_feats);
  write_model_record(file, r);
}

SegmentCheckpoint read_segment_checkpoint(const std::filesystem::path& file) {
  const ModelRecord r = read_model_record(file);
  SegmentCheckpoint c;
  c.state_dict = required_entry<StateDict>(r, "state_dict");
  c.n_feats = required_entry<std::int64_t>(r, "n_feats");
  if (const auto* width = record_entry<std::int64_t>(r, "width")) c.width = *width;
  if (const auto* x = record_entry<std::int64_t>(r, "n_edge_feats")) c.n_edge_feats = *x;
  return c;
}

// The network first gets the weights of the default seed 0, which the stored ones then replace by
// name.
SegmentGNN segment_network_from_checkpoint(const SegmentCheckpoint& c) {
  SegmentGNN net({.n_feats = c.n_feats, .width = c.width, .n_layers = 2, .n_edge_feats = c.n_edge_feats});
  net.load_state_dict(c.state_dict);
  return net;
}

}  // namespace kinemora::ml
