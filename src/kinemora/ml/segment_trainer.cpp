/*
 * Trains the segmentation network on a graph archive, measures it on held-out graphs and writes
 * the model and its metrics. train_segment validates the settings, splits the graphs, takes one
 * Adam step per training graph and epoch, then scores the held-out graphs. For that it joins
 * fragments along the edges judged to be the same part with same_part_components and compares the
 * groups with the true labels through adjusted_rand_index. segment_training_report formats the
 * metrics object that train_segment returns.
 */
#include "kinemora/ml/segment_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/segment_graph_set.hpp"
#include "kinemora/ml/segment_network.hpp"
#include "kinemora/ml/trainer_support.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/numpy_random.hpp"

namespace kinemora::ml {
namespace {

constexpr double kLearningRate = 0.001, kWeightDecay = 0.0001;

// The cloud is passed separately so that training can supply a rotated copy and evaluation the
// stored one. The braces follow the field order of SegmentInputs.
SegmentInputs inputs_of(const SegmentGraph& g, std::vector<float> pts) {
  return {g.nodes, g.points, std::move(pts), g.node_feats, g.edges, g.edge_feats};
}

// Unordered pairs among n items: 4 gives 6, while 0 and 1 give 0.
double pairs_of(std::int64_t n) { return 0.5 * static_cast<double>(n) * static_cast<double>(n - 1); }

std::size_t distinct(const std::vector<std::int64_t>& v) { return std::set<std::int64_t>(v.begin(), v.end()).size(); }

}  // namespace

// Counts item pairs from group sizes instead of visiting each pair. Labels are only compared for
// equality, so their numbering is irrelevant. Truth 0,0,1,1 against 0,0,0,1 gives tp 1, fn 1, fp 2
// and tn 2, hence an index of 0.
double adjusted_rand_index(const std::vector<std::int64_t>& truth, const std::vector<std::int64_t>& predicted) {
  if (truth.size() != predicted.size())
    throw std::invalid_argument("adjusted Rand index: labelings of " + std::to_string(truth.size()) + " and " +
                                std::to_string(predicted.size()) + " items");
  std::map<std::int64_t, std::int64_t> a, b;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> both;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    ++a[truth[i]];
    ++b[predicted[i]];
    ++both[{truth[i], predicted[i]}];
  }
  double same_true = 0.0, same_pred = 0.0, same_both = 0.0;
  for (const auto& [k, n] : a) same_true += pairs_of(n);
  for (const auto& [k, n] : b) same_pred += pairs_of(n);
  for (const auto& [k, n] : both) same_both += pairs_of(n);
  const double total = pairs_of(static_cast<std::int64_t>(truth.size()));
  const double tp = same_both, fn = same_true - same_both, fp = same_pred - same_both;
  const double tn = total - same_true - same_pred + same_both;
  // Every pair judged alike by both: full agreement, also where the formula
  // below would divide zero by zero.
  if (fn == 0.0 && fp == 0.0) return 1.0;
  // Past the return above, fn or fp is positive, which makes the denominator positive too.
  return 2.0 * (tp * tn - fn * fp) / ((tp + fn) * (fn + tn) + (tp + fp) * (fp + tn));
}

// Gives each node the representative of its group as label, so labels need not be consecutive.
// Joining is transitive: with edges (0, 1) and (1, 2), marking both puts 0 and 2 together, and
// marking only the first leaves 2 alone. Nodes without a marked edge form their own group.
std::vector<std::int64_t> same_part_components(std::int64_t n_nodes, const std::vector<std::int64_t>& edges,
                                               const std::vector<char>& same) {
  DisjointSet sets(static_cast<std::size_t>(std::max<std::int64_t>(n_nodes, 0)));
  for (std::size_t k = 0; k < same.size() && 2 * k + 1 < edges.size(); ++k)
    if (same[k]) sets.unite(static_cast<std::size_t>(edges[2 * k]), static_cast<std::size_t>(edges[2 * k + 1]));
  std::vector<std::int64_t> out(sets.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(sets.find(i));
  return out;
}

Json train_segment(const SegmentTrainSettings& cfg) {
  std::string device = cfg.device;
  if (device == "auto") device = "cpu";
  if (device != "cpu")
    throw SegmentTrainingError("device '" + cfg.device +
                               "' is not available: this trainer runs on the CPU (cpu or auto)");
  if (cfg.width < 1) throw SegmentTrainingError("the network width must be at least 1");
  if (cfg.epochs < 0) throw SegmentTrainingError("the epoch count must not be negative");
  if (cfg.seed < 0) throw SegmentTrainingError("the seed must not be negative");
  // Tested up front because the model file is written only after all the training.
  if (!torch_io_available())
    throw SegmentTrainingError("the model file cannot be written: the LibTorch module (" + std::string(kTorchIoFile) +
                               ") is not available");

  const std::filesystem::path file = cfg.graphs.empty() ? cfg.out_dir / "segments" / "graphs.npz" : cfg.graphs;
  SegmentGraphSet set = load_segment_graph_set(file);
  const std::vector<SegmentGraph>& graphs = set.graphs;
  if (graphs.size() < 2)
    throw SegmentTrainingError(file.string() + " holds " + std::to_string(graphs.size()) +
                               " graph(s); training needs at least 2 (one to train on, one to hold out)");

  // This generator decides the split and the graph order; step_rng below separately drives
  // rotations and dropout.
  NumpyGenerator rng(cfg.seed);
  const std::vector<std::size_t> test_ids = draw_held_out(graphs.size(), rng);
  std::vector<std::size_t> train_ids;
  // The binary search relies on test_ids being in ascending order.
  for (std::size_t i = 0; i < graphs.size(); ++i)
    if (!std::binary_search(test_ids.begin(), test_ids.end(), i)) train_ids.push_back(i);

  // Only training graphs are counted, so held-out labels have no influence on the weight.
  std::int64_t pos = 0, neg = 0;
  for (const std::size_t i : train_ids)
    for (const char s : graphs[i].same_part) (s ? pos : neg) += 1;
  // Balances the classes: 300 negative and 100 positive edges give weight 3. The floors keep it
  // finite and above zero when a class is empty.
  const auto pos_w = static_cast<float>(static_cast<double>(std::max<std::int64_t>(neg, 1)) /
                                        static_cast<double>(std::max<std::int64_t>(pos, 1)));

  const SegmentNetworkSettings net{.n_feats = set.n_feats, .width = cfg.width, .n_layers = 2,
                                   .n_edge_feats = set.n_edge_feats};
  StateDict params = SegmentGNN(net, static_cast<std::uint64_t>(cfg.seed)).state_dict();
  // Rotations and dropout continue the stream the initial weights came from.
  Rng step_rng(static_cast<std::uint64_t>(cfg.seed));
  // Matches the initial draws only while initialisation consumes one generator step per parameter.
  step_rng.discard(parameter_count(params));
  StateDict grads = zeros_like(params);
  Adam adam(params, kLearningRate, kWeightDecay);
  for (std::int64_t ep = 0; ep < cfg.epochs; ++ep) {
    shuffle_positions(train_ids, rng);
    for (const std::size_t i : train_ids) {
      const SegmentGraph& g = graphs[i];
      // Each visit rotates the stored cloud afresh, so rotations do not accumulate. The rotation
      // is drawn before the dropout of the same step; swapping them would change the result of a
      // seed.
      const Eigen::Matrix3d R = rand_rotations(1, step_rng).front();
      std::vector<float> pts = rotated_points(g.node_points, R);
      // segment_loss adds to the gradients, so without this the previous graph's would leak into
      // the step.
      set_zero(grads);
      segment_loss(net, params, inputs_of(g, std::move(pts)), g.same_part, pos_w, &step_rng, &grads);
      adam.step(params, grads);
    }
  }

  SegmentGNN model(net);
  model.load_state_dict(params);
  std::int64_t correct = 0, total = 0, tp = 0, fp = 0, fn = 0;
  double ari_sum = 0.0, err_sum = 0.0;
  for (const std::size_t i : test_ids) {
    const SegmentGraph& g = graphs[i];
    const std::vector<float> logits = model.forward(inputs_of(g, g.node_points));
    std::vector<char> predicted(logits.size());
    for (std::size_t k = 0; k < logits.size(); ++k) {
      // A logit above 0 means a probability above one half; exactly 0 counts as different parts.
      predicted[k] = logits[k] > 0.0F ? 1 : 0;
      const bool truth = g.same_part[k] != 0, said = predicted[k] != 0;
      correct += said == truth;
      tp += said && truth;
      fp += said && !truth;
      fn += !said && truth;
    }
    total += static_cast<std::int64_t>(logits.size());
    const std::vector<std::int64_t> comp = same_part_components(g.nodes, g.edges, predicted);
    ari_sum += adjusted_rand_index(g.frag_label, comp);
    // Compares group counts only: 5 predicted groups for 3 true parts add 2, whichever fragments
    // they hold.
    err_sum += std::abs(static_cast<double>(distinct(comp)) - static_cast<double>(distinct(g.frag_label)));
  }
  // The floor makes an empty denominator yield 0, for example precision when no edge was judged
  // the same.
  const auto ratio = [](std::int64_t a, std::int64_t b) {
    return static_cast<double>(a) / static_cast<double>(std::max<std::int64_t>(b, 1));
  };
  const double n_test = static_cast<double>(test_ids.size());
  Json m = Json::object();
  m["device"] = device;
  m["epochs"] = cfg.epochs;
  m["width"] = cfg.width;
  m["n_edge_feats"] = set.n_edge_feats;
  m["n_train_graphs"] = train_ids.size();
  m["n_test_graphs"] = test_ids.size();
  // The edge metrics pool the edges of all held-out graphs, so large graphs weigh more; the two
  // merge metrics below average per graph.
  m["edge_accuracy"] = round_half_even(ratio(correct, total), 4);
  m["same_precision"] = round_half_even(ratio(tp, tp + fp), 4);
  m["same_recall"] = round_half_even(ratio(tp, tp + fn), 4);
  m["merge_ari"] = rounded_or_null(ari_sum / n_test, 4);
  m["part_count_mae"] = rounded_or_null(err_sum / n_test, 3);

  const std::filesystem::path models = cfg.out_dir / "models";
  make_directories(models);
  // params is moved away here and must not be read afterwards.
  write_segment_checkpoint(models / kSegmentModelFile,
                           {std::move(params), set.n_feats, cfg.width, set.n_edge_feats});
  write_text_atomic(models / kSegmentMetricsFile, dump_json(m, JsonStyle::Indent2, /*ensure_ascii=*/true));
  return m;
}

std::string segment_training_report(const Json& m) {
  std::string r = "\n=== SEGMENT GNN (held-out robots) ===\n";
  r += "  edge acc " + fixed3(m.at("edge_accuracy")) + "  same P/R " + fixed3(m.at("same_precision")) + "/" +
       fixed3(m.at("same_recall")) + "\n";
  // These two metrics may be null, so they go through python_value rather than fixed3.
  r += "  merge ARI " + python_value(m.at("merge_ari")) + "  part-count MAE " + python_value(m.at("part_count_mae")) +
       "\n";
  return r;
}

}  // namespace kinemora::ml
