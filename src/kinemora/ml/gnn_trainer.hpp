#pragma once
// The assembly graph network's trainer: a graph set (gnn_graph_set.hpp) in,
// "models/joint_gnn.pt" and "models/gnn_metrics.json" under the output
// folder out, and the metrics returned.
//
// Run, in order:
//  1. device: "cpu"; "auto" resolves to "cpu" (this trainer has no CUDA
//     path); "cuda" or any other name is GnnTrainingError before anything is
//     read. Without the LibTorch module (the model file cannot be written)
//     the run stops the same way, before training;
//  2. the graph set is read; fewer than 2 graphs with edges is refused;
//  3. per edge: the child's principal frame (from its stored cloud, in
//     doubles), the axis class and coefficients of the joint axis in it, and,
//     with candidate axes, the sign-canonical candidate coefficients;
//  4. split by robot: a numpy-stream generator seeded with `seed` shuffles
//     the graph positions; the first max(1, floor(0.25 G)) are held out; both
//     lists keep the file's order;
//  5. type weights S / (4 max(n_c, 1)) from the training joints;
//  6. `epochs` passes; each shuffles the training list (same generator) and
//     takes one Adam step (lr 0.001, L2 weight decay 0.0001) per graph, on its
//     clouds under one random rotation, with edge dropout 0.2: structure BCE
//     over all edges, focal type loss (class weights, exponent `gamma`) over
//     joint edges, axis-class cross-entropy, sign-free axis direction loss
//     1 - |cos| and (where labelled) actuation BCE over articulated joints;
//  7. held-out scoring in evaluation mode (no rotation, no dropout): the
//     structure, type, both axis heads (angle and coordinate line; a NaN
//     prediction is a miss at 90 degrees) and actuation;
//  8. the axis head with the lower median angle ships (regression on a tie);
//     the model file is written, then the metrics file (each atomically).
//
// Gradients are written out by hand over the same float32 layers the
// predictor runs (graph_network.hpp); every sum has a fixed order and the
// run is single-threaded, so the same seed and data give the same bytes.
//
// Metrics keys, in file order: device, epochs, width, gamma, n_edge_feats,
// n_axis_extra, n_train_graphs, n_test_graphs, structure_precision,
// structure_recall, type_accuracy, type_macro_recall, type_recall_by_class,
// axis_line_accuracy, axis_median_deg, axis_median_deg_reghead,
// axis_median_deg_classhead, axis_head_used, actuated_accuracy. Ratios are
// rounded half-even (per-class recall 3 places, medians 2, others 4); a
// value that does not exist (no scored edge, NaN) is null. The file is UTF-8
// JSON, two-space indent, ASCII-escaped, no newline after the last brace.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/determinism.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/gnn_graph_set.hpp"
#include "kinemora/ml/graph_network.hpp"
#include "kinemora/ml/trainer_support.hpp"

namespace kinemora::ml {

inline constexpr const char* kGnnMetricsFile = "gnn_metrics.json";

class GnnTrainingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GnnTrainSettings {
  std::filesystem::path graphs = "out/corpus/graphs.npz";
  std::filesystem::path out_dir = "out/corpus";
  std::int64_t epochs = 250;
  std::int64_t seed = 0;
  std::int64_t width = 128;
  double gamma = 1.0;
  std::string device = "cpu";
};

Json train_gnn(const GnnTrainSettings& settings);

// The six report lines (the first starts with a blank line) of a metrics
// dictionary.
std::string gnn_training_report(const Json& metrics);

// --- pieces of the run, for its tests.

// The split and the type weights: held_out_count, held_out_positions and
// type_class_weights of trainer_support.hpp.

// Per-edge targets of a graph.
struct EdgeTargets {
  std::vector<Eigen::Matrix3d> child_V;
  std::vector<int> axis_cls;
  std::vector<float> axis_reg;                 // E x 3
  std::optional<std::vector<float>> cand_coeffs;  // E x 3, with candidate axes
};
EdgeTargets edge_targets(const TrainingGraph& graph, bool with_candidates);

// The focal type loss: -mean_i w[t_i] max(1 - p_t, 1e-6)^gamma log p_t over
// `rows` rows of 4 logits; with `grad`, d loss / d logits (rows x 4).
double focal_type_loss(const std::vector<float>& logits, const std::vector<std::int64_t>& targets,
                       const std::array<float, 4>& weights, double gamma, std::vector<float>* grad = nullptr);

// One graph's training loss (the sum of the step's terms) at `params`, with
// its gradient added into `grads` (same names and shapes) when given.
// `node_pts` are the clouds the step sees (rotated in training); `dropout`
// null runs the edge block without dropout.
double graph_loss(const GraphNetworkSettings& settings, const StateDict& params, const TrainingGraph& graph,
                  const std::vector<float>& node_pts, const EdgeTargets& targets,
                  const std::array<float, 4>& type_weights, double gamma, Rng* dropout, StateDict* grads);

// The held-out counters: structure over every edge, type over joint edges,
// both axis heads over articulated joint edges (one angle each, degrees,
// sign-free), actuation over articulated joints of graphs that label it.
struct HeldOutScores {
  std::int64_t s_tp = 0, s_fp = 0, s_fn = 0, t_correct = 0, t_total = 0;
  std::array<std::array<std::int64_t, 2>, 4> per_type{};  // per true type: [right, scored]
  std::vector<double> angs, angs_cls;
  std::int64_t line_hits = 0, line_hits_cls = 0, ax_total = 0, act_correct = 0, act_total = 0;
};
// Adds one graph's counts (the network in evaluation mode on the stored clouds).
void score_held_out(const GraphNetwork& model, const TrainingGraph& graph, const EdgeTargets& targets,
                    HeldOutScores& scores);

struct GnnRunFacts {
  std::string device;
  std::int64_t epochs = 0, width = 0;
  double gamma = 1.0;
  std::int64_t n_edge_feats = 0, n_axis_extra = 0;
  std::size_t n_train_graphs = 0, n_test_graphs = 0;
};
// The metrics dictionary (keys as above), the axis head chosen by median.
Json gnn_metrics(const HeldOutScores& scores, const GnnRunFacts& run);

}  // namespace kinemora::ml
