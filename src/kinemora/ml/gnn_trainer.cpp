/*
 * Trains the assembly graph network on the CPU and writes the model file and its metrics.
 * train_gnn drives the run: it loads the graphs, precomputes each graph's axis targets with
 * edge_targets, holds some graphs out, and takes one Adam step per training graph from the
 * gradients graph_loss computes by hand. The held-out graphs then pass through GraphNetwork in
 * score_held_out, and gnn_metrics turns the tallies into figures. Its choice between the two axis
 * heads is stored in the checkpoint, where the predictor reads it. The forward pass in graph_loss
 * has to agree with GraphNetwork's, because the weights trained by one are run by the other.
 */
#include "kinemora/ml/gnn_trainer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>

#include "kinemora/fs.hpp"
#include "kinemora/ml/dense.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/joint_classes.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/numpy_random.hpp"

namespace kinemora::ml {
namespace {

using Mat = std::vector<float>;

// Dropout is applied in graph_loss to the edge embedding, ahead of all five heads.
constexpr double kDropout = 0.2;
constexpr double kLearningRate = 0.001, kWeightDecay = 0.0001;

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Mean sigmoid cross-entropy of logits s against 0/1 targets y over `rows`
// of the listed edges; adds its gradient into ds.
double bce(const Mat& s, const std::vector<std::size_t>& rows, const std::vector<char>& y, Mat& ds) {
  // Callers must pass at least one row, as n divides both loss and gradient. graph_loss ensures it
  // by returning early without edges and by testing art before the actuation term.
  const double n = static_cast<double>(rows.size());
  double loss = 0.0;
  for (const std::size_t k : rows) {
    const double x = s[k], t = y[k] != 0 ? 1.0 : 0.0;
    // This form of the cross-entropy never exponentiates a positive number, so large logits cannot
    // overflow. For x = 2 and t = 1 it gives 2 - 2 + log(1 + e^-2) = 0.127, which equals
    // -log(sigmoid(2)); the gradient is (0.881 - 1) / n.
    loss += std::max(x, 0.0) - x * t + std::log1p(std::exp(-std::abs(x)));
    ds[k] += static_cast<float>((sigmoid(x) - t) / n);
  }
  return loss / n;
}

// The model file beside its final name, then copied over it atomically: the
// LibTorch module writes only to a path it opens itself.
void write_checkpoint_atomic(const std::filesystem::path& file, const GnnCheckpoint& checkpoint) {
  // The process id keeps two runs writing to the same folder from sharing a partial file. For
  // "m.pt" and process 42 the name is ".m.pt.42.partial".
  const std::filesystem::path partial =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".partial");
  try {
    write_gnn_checkpoint(partial, checkpoint);
    const std::string bytes = read_text_file(partial);
    std::filesystem::remove(partial);
    write_text_atomic(file, bytes);
  } catch (...) {
    // Removal here reports through ec, so a failed clean-up cannot replace the exception being
    // rethrown.
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    throw;
  }
}

}  // namespace

// Expresses each edge's true axis on the child's principal frame, as a column class and as three
// coefficients. Because the targets are relative to that frame, they are computed once per graph
// and reused while train_gnn rotates the points at every step.
EdgeTargets edge_targets(const TrainingGraph& g, bool with_candidates) {
  const std::size_t E = g.edge_count();
  const auto P = static_cast<std::size_t>(g.points);
  EdgeTargets t;
  t.child_V.reserve(E);
  t.axis_cls.resize(E);
  t.axis_reg.resize(3 * E);
  if (with_candidates) {
    if (!g.node_cand_axis) throw GnnTrainingError("graph '" + g.robot + "' has no candidate axes");
    t.cand_coeffs.emplace(3 * E);
  }
  // Frames depend on the child only: one decomposition per distinct child.
  std::map<std::int64_t, Eigen::Matrix3d> frames;
  for (std::size_t e = 0; e < E; ++e) {
    // Edges are stored flat as (parent, child), so the child of edge e is at 2 * e + 1.
    const std::int64_t child = g.edges[2 * e + 1];
    auto it = frames.find(child);
    if (it == frames.end()) {
      std::vector<std::array<double, 3>> pts(P);
      const float* src = &g.node_points[static_cast<std::size_t>(child) * P * 3];
      for (std::size_t p = 0; p < P; ++p) pts[p] = {src[3 * p], src[3 * p + 1], src[3 * p + 2]};
      it = frames.emplace(child, principal_axes(pts)).first;
    }
    const Eigen::Matrix3d& V = it->second;
    // Kept per edge, though frames are shared per child, so that score_held_out can index child_V
    // by edge.
    t.child_V.push_back(V);
    const Eigen::Vector3d axis(g.edge_axis[3 * e], g.edge_axis[3 * e + 1], g.edge_axis[3 * e + 2]);
    t.axis_cls[e] = axis_class(V, axis);
    const Eigen::Vector3d c = axis_coeffs(V, axis);
    for (int k = 0; k < 3; ++k) t.axis_reg[3 * e + static_cast<std::size_t>(k)] = static_cast<float>(c[k]);
    if (with_candidates) {
      // Candidate axes are stored per part, three floats each, hence the index by child; the
      // coefficients written below are per edge.
      const float* a = &(*g.node_cand_axis)[static_cast<std::size_t>(child) * 3];
      const auto cc = edge_cand_coeffs(V, Eigen::Vector3d(a[0], a[1], a[2]));
      std::copy(cc.begin(), cc.end(), t.cand_coeffs->begin() + static_cast<std::ptrdiff_t>(3 * e));
    }
  }
  return t;
}

// Mean over the rows of -w (1 - p_t)^gamma log p_t, where p_t is the softmax probability of the
// true class. With four equal logits and gamma 2, p_t is 0.25 and a row costs w * 0.5625 * 1.386 =
// 0.78 w. A gamma of 0 leaves plain weighted cross-entropy.
double focal_type_loss(const std::vector<float>& logits, const std::vector<std::int64_t>& targets,
                       const std::array<float, 4>& weights, double gamma, std::vector<float>* grad) {
  const std::size_t M = targets.size();
  if (grad) grad->assign(4 * M, 0.0F);
  if (M == 0) return 0.0;
  double loss = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    double p[4];
    softmax_into(&logits[4 * i], 4, p);
    const auto t = static_cast<std::size_t>(targets[i]);
    // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot overflow,
    // and z is at least 1, so its logarithm is never that of zero.
    double m = logits[4 * i];
    for (int c = 1; c < 4; ++c) m = std::max(m, static_cast<double>(logits[4 * i + static_cast<std::size_t>(c)]));
    double z = 0.0;
    for (int c = 0; c < 4; ++c) z += std::exp(logits[4 * i + static_cast<std::size_t>(c)] - m);
    const double logp_t = logits[4 * i + t] - m - std::log(z);
    const double p_t = std::exp(logp_t);
    const double q = 1.0 - p_t;
    // The floor keeps pow finite when p_t reaches 1, where the exponent gamma - 1 in the gradient
    // is negative for gamma below 1. On the floor f is a constant, so its derivative term drops
    // out.
    const bool floored = q < 1e-6;
    const double f = floored ? 1e-6 : q;
    const double w = weights[t];
    loss += -w * std::pow(f, gamma) * logp_t;
    if (grad) {
      // d/dz_j of -w f^g log p_t, with d log p_t = (δ - p_j) and, above the
      // floor, d f = -p_t (δ - p_j).
      const double outer = std::pow(f, gamma) - (floored || gamma == 0.0 ? 0.0 : gamma * std::pow(f, gamma - 1.0) * p_t * logp_t);
      for (std::size_t c = 0; c < 4; ++c)
        (*grad)[4 * i + c] = static_cast<float>(-w * ((c == t ? 1.0 : 0.0) - p[c]) * outer / static_cast<double>(M));
    }
  }
  return loss / static_cast<double>(M);
}

// Runs one graph forward, sums the losses of the heads and, when grads is given, carries the
// gradient back layer by layer. With grads null it stops after the loss. The points come in
// separately from g because training feeds rotated copies of them.
double graph_loss(const GraphNetworkSettings& s, const StateDict& params, const TrainingGraph& g,
                  const std::vector<float>& node_pts, const EdgeTargets& tg, const std::array<float, 4>& cw,
                  double gamma, Rng* dropout, StateDict* grads) {
  const LayerParams lp(params, grads);
  const auto W_ = [&](const std::string& layer) -> const ParamTensor& { return lp.w(layer); };
  const auto B_ = [&](const std::string& layer) -> const ParamTensor& { return lp.b(layer); };
  const auto GW = [&](const std::string& layer) -> ParamTensor& { return lp.gw(layer); };
  const auto GB = [&](const std::string& layer) -> ParamTensor& { return lp.gb(layer); };

  const auto N = static_cast<std::size_t>(g.nodes), P = static_cast<std::size_t>(g.points);
  const auto W = static_cast<std::size_t>(s.width), F = static_cast<std::size_t>(s.n_feats);
  const auto X = static_cast<std::size_t>(s.n_edge_feats), A = static_cast<std::size_t>(s.n_axis_extra);
  const auto L = static_cast<std::size_t>(s.n_layers);
  const std::size_t E = g.edge_count();
  // Without edges there is nothing to score: the loss is 0 and grads stays as the caller left it.
  if (E == 0) return 0.0;
  // The loops below index these arrays by computed offsets, so the sizes must be checked before
  // the first use.
  if (node_pts.size() != N * P * 3 || g.node_feats.size() != N * F)
    throw GnnTrainingError("graph '" + g.robot + "' does not fit the network's inputs");
  if (X != 0 && (!g.edge_feats || g.edge_feats->size() != E * X))
    throw GnnTrainingError("graph '" + g.robot + "' lacks the network's edge features");

  // ---- forward, keeping what the backward pass needs.
  const PooledPoints enc = encode_pooled(lp, node_pts, N, P);
  const Mat z0 = join_columns(enc.pooled, W, g.node_feats, F, N);
  // h[l] is the node state entering message layer l and h[l + 1] the state leaving it; u[l] is
  // that layer's joined input. All are kept because the backward pass reads them again.
  std::vector<Mat> h{dense(z0, N, W_("node0.0"), B_("node0.0"), true)};
  std::vector<Mat> u;
  // Degree counts both ends of an edge. For edges (0,1) and (0,2) the degrees are 2, 1, 1, so part
  // 0 receives the mean of the states of parts 1 and 2.
  std::vector<float> deg(N, 0.0F);
  for (std::size_t k = 0; k < E; ++k) {
    deg[static_cast<std::size_t>(g.edges[2 * k])] += 1.0F;
    deg[static_cast<std::size_t>(g.edges[2 * k + 1])] += 1.0F;
  }
  for (std::size_t l = 0; l < L; ++l) {
    Mat agg(N * W, 0.0F);
    // Direction 0 sends parent to child and direction 1 child to parent, so information flows both
    // ways along an edge.
    for (int dir = 0; dir < 2; ++dir)
      for (std::size_t k = 0; k < E; ++k) {
        const auto src = static_cast<std::size_t>(g.edges[2 * k + static_cast<std::size_t>(dir)]);
        const auto dst = static_cast<std::size_t>(g.edges[2 * k + 1 - static_cast<std::size_t>(dir)]);
        for (std::size_t c = 0; c < W; ++c) agg[dst * W + c] += h[l][src * W + c];
      }
    // The lower bound of 1 leaves a part without edges with a zero aggregate instead of 0 / 0.
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t c = 0; c < W; ++c) agg[n * W + c] /= std::max(deg[n], 1.0F);
    u.push_back(join_columns(h[l], W, agg, W, N));
    const std::string name = "mp." + std::to_string(l) + ".0";
    h.push_back(dense(u[l], N, W_(name), B_(name), true));
  }
  const Mat& hL = h.back();
  const std::size_t edge_width = 2 * W + X;
  Mat edge_in(E * edge_width);
  for (std::size_t k = 0; k < E; ++k) {
    // The parent's state goes first and the child's second, so swapping a pair's order changes the
    // network's input.
    for (std::size_t side = 0; side < 2; ++side)
      std::copy_n(&hL[static_cast<std::size_t>(g.edges[2 * k + side]) * W], W, &edge_in[k * edge_width + side * W]);
    if (X) std::copy_n(&(*g.edge_feats)[k * X], X, &edge_in[k * edge_width + 2 * W]);
  }
  const Mat e_pre = dense(edge_in, E, W_("edge.0"), B_("edge.0"), true);
  const Mat keep = dropout_keep(E * W, kDropout, dropout);
  Mat e(E * W);
  // e_pre is kept apart from e: the backward step of layer edge.0 needs the activation as it was
  // before dropout.
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = e_pre[i] * keep[i];
  Mat extra;
  if (A) extra = tg.cand_coeffs ? *tg.cand_coeffs : Mat(E * A, 0.0F);
  // Only the two axis heads see the candidate-axis columns; the structure, type and actuation
  // heads read the plain embedding.
  const Mat ax_in = A ? join_columns(e, W, extra, A, E) : e;
  const Mat slog = dense(e, E, W_("struct_head"), B_("struct_head"), false);
  const Mat tlog = dense(e, E, W_("type_head"), B_("type_head"), false);
  const Mat alog = dense(ax_in, E, W_("axis_head"), B_("axis_head"), false);
  const Mat areg = dense(ax_in, E, W_("axis_reg_head"), B_("axis_reg_head"), false);
  const Mat actlog = dense(e, E, W_("actuated_head"), B_("actuated_head"), false);

  // ---- losses and their gradients at the heads.
  Mat ds(E, 0.0F), dt(4 * E, 0.0F), da(3 * E, 0.0F), dr(3 * E, 0.0F), dact(E, 0.0F);
  // The lists are nested: structure is learnt on all edges, type on true joints, axis and
  // actuation on articulated joints. Rows outside a head's list keep the zero gradient they start
  // with.
  std::vector<std::size_t> all(E), joints, art;
  std::iota(all.begin(), all.end(), 0);
  for (std::size_t k = 0; k < E; ++k)
    if (g.is_joint[k]) {
      joints.push_back(k);
      if (g.edge_articulated[k]) art.push_back(k);
    }
  double loss = bce(slog, all, g.is_joint, ds);
  if (!joints.empty()) {
    Mat rows(4 * joints.size()), grad;
    std::vector<std::int64_t> targets;
    // Joint rows are packed for the loss and the gradient is scattered back by the same index.
    // With joints {1, 3}, packed row 1 comes from tlog[12..15] and its gradient returns to
    // dt[12..15].
    for (std::size_t i = 0; i < joints.size(); ++i) {
      std::copy_n(&tlog[4 * joints[i]], 4, &rows[4 * i]);
      targets.push_back(g.edge_type[joints[i]]);
    }
    loss += focal_type_loss(rows, targets, cw, gamma, &grad);
    for (std::size_t i = 0; i < joints.size(); ++i)
      for (std::size_t c = 0; c < 4; ++c) dt[4 * joints[i] + c] += grad[4 * i + c];
    if (!art.empty()) {
      loss += axis_terms(alog, areg, art, tg.axis_cls, tg.axis_reg, da, dr);
      // A graph without actuation labels leaves dact at zero, so its edges teach the actuation
      // head nothing.
      if (g.edge_actuated) loss += bce(actlog, art, *g.edge_actuated, dact);
    }
  }
  if (!grads) return loss;

  // ---- backward.
  const std::size_t AX = W + A;
  Mat de(E * W, 0.0F);
  // The gradient of e from each head, summed in a fixed order.
  const auto head_into = [&](const Mat& input, std::size_t width, const std::string& layer, Mat dy) {
    Mat dx;
    dense_backward(input, E, W_(layer), nullptr, dy, GW(layer), GB(layer), &dx);
    // The axis heads' inputs are W + A wide. Only the first W columns belong to e; the gradient of
    // the candidate coefficients is dropped because they are data, not the output of a layer.
    for (std::size_t k = 0; k < E; ++k)
      for (std::size_t c = 0; c < W; ++c) de[k * W + c] += dx[k * width + c];
  };
  head_into(e, W, "struct_head", ds);
  head_into(e, W, "type_head", dt);
  head_into(e, W, "actuated_head", dact);
  head_into(ax_in, AX, "axis_head", da);
  head_into(ax_in, AX, "axis_reg_head", dr);
  // The same mask as in the forward pass is applied again, so an embedding value that was dropped
  // passes no gradient back.
  for (std::size_t i = 0; i < de.size(); ++i) de[i] *= keep[i];
  Mat d_edge_in;
  dense_backward(edge_in, E, W_("edge.0"), &e_pre, de, GW("edge.0"), GB("edge.0"), &d_edge_in);
  Mat dh(N * W, 0.0F);
  // Gradients are added, not assigned, since one part may be an end of several edges.
  for (std::size_t k = 0; k < E; ++k)
    for (std::size_t side = 0; side < 2; ++side) {
      float* dst = &dh[static_cast<std::size_t>(g.edges[2 * k + side]) * W];
      const float* src = &d_edge_in[k * edge_width + side * W];
      for (std::size_t c = 0; c < W; ++c) dst[c] += src[c];
    }
  // Layers run from last to first. The test-then-decrement form lets the unsigned index reach 0
  // without wrapping inside the body.
  for (std::size_t l = L; l-- > 0;) {
    const std::string name = "mp." + std::to_string(l) + ".0";
    Mat du;
    dense_backward(u[l], N, W_(name), &h[l + 1], dh, GW(name), GB(name), &du);
    Mat next(N * W, 0.0F);
    // du is 2W wide: the first half is the gradient of the node's own state, the second half that
    // of its aggregate.
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t c = 0; c < W; ++c) next[n * W + c] = du[n * 2 * W + c];
    for (int dir = 0; dir < 2; ++dir)
      for (std::size_t k = 0; k < E; ++k) {
        const auto src = static_cast<std::size_t>(g.edges[2 * k + static_cast<std::size_t>(dir)]);
        const auto dst = static_cast<std::size_t>(g.edges[2 * k + 1 - static_cast<std::size_t>(dir)]);
        // The forward pass divided by the receiving part's degree, so the gradient returning to
        // the sender is scaled by dst's degree, not by src's.
        const float scale = 1.0F / std::max(deg[dst], 1.0F);
        for (std::size_t c = 0; c < W; ++c) next[src * W + c] += du[dst * 2 * W + W + c] * scale;
      }
    dh = std::move(next);
  }
  Mat dz0;
  dense_backward(z0, N, W_("node0.0"), &h[0], dh, GW("node0.0"), GB("node0.0"), &dz0);
  Mat d_pooled(N * W);
  // Only the pooled columns of z0 lead back to the point encoder; the F part features after them
  // are plain inputs.
  for (std::size_t n = 0; n < N; ++n) std::copy_n(&dz0[n * (W + F)], W, &d_pooled[n * W]);
  encode_pooled_backward(lp, node_pts, enc, N, P, d_pooled);
  return loss;
}

// Adds one graph's results to the running tallies in s. It uses the unrotated points and
// GraphNetwork's own forward pass, and structure is judged on every edge, type on true joints,
// axes on articulated ones.
void score_held_out(const GraphNetwork& model, const TrainingGraph& g, const EdgeTargets& tg, HeldOutScores& s) {
  GraphInputs in{g.nodes, g.points, g.node_points, g.node_feats, g.edges, g.edge_feats, tg.cand_coeffs};
  const GraphNetworkOutputs out = model.forward(in);
  const std::size_t E = g.edge_count();
  for (std::size_t k = 0; k < E; ++k) {
    // A logit of exactly 0 is "no" for structure and actuation alike.
    const bool joint = g.is_joint[k] != 0, predicted = out.slog[k] > 0.0F;
    s.s_tp += predicted && joint;
    s.s_fp += predicted && !joint;
    s.s_fn += !predicted && joint;
    if (g.edge_actuated && joint && g.edge_articulated[k]) {
      s.act_correct += (out.actlog[k] > 0.0F) == ((*g.edge_actuated)[k] != 0);
      ++s.act_total;
    }
    if (!joint) continue;
    const auto c = static_cast<std::size_t>(g.edge_type[k]);
    const std::size_t p = first_argmax(&out.tlog[4 * k], 4);
    // Slot 1 counts edges of the true class and slot 0 those predicted correctly, so slot 0 over
    // slot 1 is recall.
    ++s.per_type[c][1];
    s.per_type[c][0] += c == p;
    s.t_correct += c == p;
    ++s.t_total;
    if (!g.edge_articulated[k]) continue;
    const Eigen::Vector3d truth(g.edge_axis[3 * k], g.edge_axis[3 * k + 1], g.edge_axis[3 * k + 2]);
    // Both axis heads are scored on the same edge, so gnn_metrics can compare them over equal
    // samples.
    score_axis_heads(tg.child_V[k], &out.alog[3 * k], &out.areg[3 * k], truth,
                     {s.angs, s.line_hits, s.angs_cls, s.line_hits_cls});
    ++s.ax_total;
  }
}

Json gnn_metrics(const HeldOutScores& s, const GnnRunFacts& run) {
  // 999 stands in for a median that does not exist, since angles cannot reach it. A tie goes to
  // the regression head, and that includes a run with no angles at all, where both are 999.
  const double med_reg = s.angs.empty() ? 999.0 : median_of(s.angs);
  const double med_cls = s.angs_cls.empty() ? 999.0 : median_of(s.angs_cls);
  const bool use_reg = med_reg <= med_cls;
  // An empty denominator is raised to 1, so a ratio without samples reads 0 instead of failing.
  const auto ratio = [](std::int64_t a, std::int64_t b) {
    return static_cast<double>(a) / static_cast<double>(std::max<std::int64_t>(b, 1));
  };
  Json by_class = Json::object();
  double recall_sum = 0.0;
  int recall_classes = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    // Classes absent from the held-out graphs are left out of the mean rather than counted as 0.
    // With 3 of 3 right in one class and 1 of 2 in another, macro recall is (1 + 0.5) / 2 = 0.75
    // while accuracy is 4 / 5.
    if (s.per_type[c][1] == 0) continue;
    const double r = ratio(s.per_type[c][0], s.per_type[c][1]);
    recall_sum += r;
    ++recall_classes;
    by_class[std::string(TYPE_CLASSES[c])] = round_half_even(r, 3);
  }
  Json m = Json::object();
  m["device"] = run.device;
  m["epochs"] = run.epochs;
  m["width"] = run.width;
  m["gamma"] = run.gamma;
  m["n_edge_feats"] = run.n_edge_feats;
  m["n_axis_extra"] = run.n_axis_extra;
  m["n_train_graphs"] = run.n_train_graphs;
  m["n_test_graphs"] = run.n_test_graphs;
  // With 3 true positives, 1 false positive and 2 false negatives, precision is 3 / 4 and recall 3
  // / 5.
  m["structure_precision"] = round_half_even(ratio(s.s_tp, s.s_tp + s.s_fp), 4);
  m["structure_recall"] = round_half_even(ratio(s.s_tp, s.s_tp + s.s_fn), 4);
  m["type_accuracy"] = round_half_even(ratio(s.t_correct, s.t_total), 4);
  m["type_macro_recall"] = recall_classes ? rounded_or_null(recall_sum / recall_classes, 4) : Json(nullptr);
  m["type_recall_by_class"] = by_class;
  m["axis_line_accuracy"] = round_half_even(ratio(use_reg ? s.line_hits : s.line_hits_cls, s.ax_total), 4);
  m["axis_median_deg"] = s.angs.empty() ? Json(nullptr) : rounded_or_null(use_reg ? med_reg : med_cls, 2);
  m["axis_median_deg_reghead"] = s.angs.empty() ? Json(nullptr) : rounded_or_null(med_reg, 2);
  m["axis_median_deg_classhead"] = s.angs_cls.empty() ? Json(nullptr) : rounded_or_null(med_cls, 2);
  m["axis_head_used"] = use_reg ? "regression" : "class";
  m["actuated_accuracy"] = s.act_total ? Json(round_half_even(ratio(s.act_correct, s.act_total), 4)) : Json(nullptr);
  return m;
}

// Settings and the LibTorch module are checked before any data is loaded, so a run that could not
// save its model stops at once instead of after training.
Json train_gnn(const GnnTrainSettings& cfg) {
  std::string device = cfg.device;
  if (device == "auto") device = "cpu";
  if (device != "cpu")
    throw GnnTrainingError("device '" + cfg.device + "' is not available: this trainer runs on the CPU (cpu or auto)");
  if (cfg.width < 1) throw GnnTrainingError("the network width must be at least 1");
  if (!std::isfinite(cfg.gamma)) throw GnnTrainingError("gamma must be a finite number");
  if (cfg.seed < 0) throw GnnTrainingError("the seed must not be negative");
  if (!torch_io_available())
    throw GnnTrainingError("the model file cannot be written: the LibTorch module (" + std::string(kTorchIoFile) +
                           ") is not available");

  GraphSet set = load_graph_set(cfg.graphs);
  std::vector<TrainingGraph>& graphs = set.graphs;
  if (graphs.size() < 2)
    throw GnnTrainingError(cfg.graphs.string() + " holds " + std::to_string(graphs.size()) +
                           " graph(s) with edges; training needs at least 2 (one to train on, one to hold out)");
  const bool with_candidates = set.n_axis_extra != 0;
  std::vector<EdgeTargets> targets;
  targets.reserve(graphs.size());
  // targets runs parallel to graphs, so one index selects both throughout the run.
  for (const TrainingGraph& g : graphs) targets.push_back(edge_targets(g, with_candidates));

  // Split: the first draws of the run's generator pick the held-out robots.
  NumpyGenerator rng(cfg.seed);
  const std::vector<std::size_t> test_ids = draw_held_out(graphs.size(), rng);
  // binary_search needs test_ids in ascending order; the remaining indices form the training list.
  std::vector<std::size_t> train_ids;
  for (std::size_t i = 0; i < graphs.size(); ++i)
    if (!std::binary_search(test_ids.begin(), test_ids.end(), i)) train_ids.push_back(i);

  // Class weights are counted on the training graphs alone, which keeps the held-out labels from
  // influencing the loss.
  std::array<std::int64_t, 4> counts{};
  for (const std::size_t i : train_ids)
    for (std::size_t k = 0; k < graphs[i].edge_count(); ++k)
      if (graphs[i].is_joint[k]) ++counts[static_cast<std::size_t>(graphs[i].edge_type[k])];
  const std::array<float, 4> cw = type_class_weights(counts);

  const GraphNetworkSettings net{.n_feats = set.n_feats, .width = cfg.width, .n_layers = 2,
                                 .n_edge_feats = set.n_edge_feats, .n_axis_extra = set.n_axis_extra};
  StateDict params = GraphNetwork(net, static_cast<std::uint64_t>(cfg.seed)).state_dict();
  // Rotations and dropout continue the stream the initial weights came from.
  Rng step_rng(static_cast<std::uint64_t>(cfg.seed));
  step_rng.discard(parameter_count(params));

  StateDict grads = zeros_like(params);
  Adam adam(params, kLearningRate, kWeightDecay);
  for (std::int64_t ep = 0; ep < cfg.epochs; ++ep) {
    // Reorders train_ids in place, so an epoch starts from the previous epoch's order. This draws
    // from rng, while rotations and dropout draw from step_rng; moving a draw between the two
    // changes the results for a given seed.
    shuffle_positions(train_ids, rng);
    for (const std::size_t i : train_ids) {
      const TrainingGraph& g = graphs[i];
      const Eigen::Matrix3d R = rand_rotations(1, step_rng).front();
      std::vector<float> pts = rotated_points(g.node_points, R);
      // A graph is its own optimiser step, so the previous graph's gradients must be cleared
      // first.
      set_zero(grads);
      graph_loss(net, params, g, pts, targets[i], cw, cfg.gamma, &step_rng, &grads);
      adam.step(params, grads);
    }
  }

  // Held-out scoring with the network the predictor would build.
  GraphNetwork model(net);
  model.load_state_dict(params);
  HeldOutScores scores;
  for (const std::size_t i : test_ids) score_held_out(model, graphs[i], targets[i], scores);
  const Json m = gnn_metrics(scores, {.device = device, .epochs = cfg.epochs, .width = cfg.width, .gamma = cfg.gamma,
                                      .n_edge_feats = set.n_edge_feats, .n_axis_extra = set.n_axis_extra,
                                      .n_train_graphs = train_ids.size(), .n_test_graphs = test_ids.size()});
  const bool use_reg = m.at("axis_head_used") == "regression";

  const std::filesystem::path models = cfg.out_dir / "models";
  make_directories(models);
  GnnCheckpoint checkpoint;
  // params is given away here, so scoring and anything else that reads it has to come before.
  checkpoint.state_dict = std::move(params);
  checkpoint.n_feats = set.n_feats;
  checkpoint.width = cfg.width;
  checkpoint.n_edge_feats = set.n_edge_feats;
  checkpoint.n_axis_extra = set.n_axis_extra;
  checkpoint.has_actuated_head = true;
  // Records which axis head did better on the held-out graphs; the predictor hands this flag to
  // head_axis.
  checkpoint.has_axis_reg = use_reg;
  checkpoint.type_classes.assign(TYPE_CLASSES.begin(), TYPE_CLASSES.end());
  // The model goes out before the metrics, so if the second write fails the new model file is
  // already in place.
  write_checkpoint_atomic(models / kGnnModelFile, checkpoint);
  write_text_atomic(models / kGnnMetricsFile, dump_json(m, JsonStyle::Indent2, /*ensure_ascii=*/true));
  return m;
}

// Formats the object gnn_metrics returns and expects its keys to be present. The class list is
// written by hand in the style of a Python dict, where a length above 1 means an entry already
// follows the brace and a comma is due.
std::string gnn_training_report(const Json& m) {
  std::string r = "\n=== ASSEMBLY GNN + structure head (held-out robots) ===\n";
  r += "  device=" + python_value(m.at("device")) + " epochs=" + python_value(m.at("epochs")) +
       " gamma=" + python_value(m.at("gamma")) + "\n";
  r += "  STRUCTURE  precision " + fixed3(m.at("structure_precision")) + "  recall " + fixed3(m.at("structure_recall")) + "\n";
  r += "  TYPE       accuracy " + fixed3(m.at("type_accuracy")) + "  macro-recall " + fixed3(m.at("type_macro_recall")) + "\n";
  std::string classes = "{";
  for (const auto& [name, value] : m.at("type_recall_by_class").items())
    classes += (classes.size() > 1 ? ", '" : "'") + name + "': " + python_value(value);
  r += "  TYPE/class " + classes + "}\n";
  r += "  AXIS       line " + fixed3(m.at("axis_line_accuracy")) + "  median " + python_value(m.at("axis_median_deg")) + "deg\n";
  return r;
}

}  // namespace kinemora::ml
