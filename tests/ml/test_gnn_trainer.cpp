// The assembly graph network's trainer: the graph set read from numpy-written
// archives, the split and weights, the loss gradients against finite
// differences, and whole runs whose files PyTorch, CPython's json and the
// conversion read back.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "kinemora/cli/train_gnn_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/gnn_trainer.hpp"
#include "ml/gnn_fixtures.hpp"
#include "ml/gradient_check.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::run_command;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;

// Tests the graph-network trainer from its input archive to a converted robot. A Python script
// writes graph sets, which are either read directly, with damaged variants that must be refused by
// name, or passed to the training command run inside this process. Between the two, a small
// hand-made graph checks the split, the class weights, the loss terms, their gradients and the
// held-out scores one at a time. The whole runs then verify the written model and metrics with
// Python, with the predictor, and with a conversion whose URDF is loaded into MuJoCo.
const fs::path kScript = fs::path(KINEMORA_TEST_FIXTURES).parent_path() / "ml" / "gnn_graph_set.py";

// A numpy-written graph set: `robots` as the script takes it ("6",
// "3+empty"), then its options and statements.
fs::path graph_set(const TempDir& dir, const std::string& name, const std::string& robots,
                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", kScript.string(), (dir / name).string(), robots};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // A failing script is recorded here and the path is returned all the same, so the caller goes on
  // and may fail again at reading.
  EXPECT_EQ(run_command(argv).exit_code, 0) << name;
  return dir / name;
}

struct TrainRun {
  int status;
  std::string out, err;
};

// Calls the command's entry point directly with string streams, so a test can compare the exit
// status, the report and the error text without starting another program.
TrainRun train(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  cli::Console console{out, err};
  const int status = cli::train_gnn_main(argv, console);
  return {status, out.str(), err.str()};
}

TEST(GnnGraphSet, ReadsTheLayoutSkipsEmptyGraphsAndNormalisesAxes) {
  TempDir dir;
  // Two variants in one loop: a compressed archive with every array, and a stored one from which
  // the articulation array is deleted, so that it has to be derived.
  for (const bool stored : {false, true}) {
    const fs::path file = graph_set(dir, stored ? "s.npz" : "c.npz", "3+empty",
                                    stored ? std::vector<std::string>{"--stored", "del a['edge_articulated']"}
                                           : std::vector<std::string>{});
    const GraphSet set = load_graph_set(file);
    ASSERT_EQ(set.graphs.size(), 3u);
    // The graph without edges is dropped and counted, not treated as an error; the three others
    // keep their order, so index 1 is still the second robot.
    EXPECT_EQ(set.skipped_without_edges, 1u);
    EXPECT_EQ(set.n_feats, 7);
    EXPECT_EQ(set.n_edge_feats, 3);
    EXPECT_EQ(set.n_axis_extra, 3);
    const TrainingGraph& g = set.graphs[1];
    // The name ends in a non-ASCII letter, which must come back as its UTF-8 bytes.
    EXPECT_EQ(g.robot, "robot_1_\xc3\xbc");
    EXPECT_EQ(g.points, 256);
    EXPECT_EQ(g.node_points.size(), static_cast<std::size_t>(g.nodes * 256 * 3));
    for (std::size_t e = 0; e < g.edge_count(); ++e) {
      const double len = std::hypot(g.edge_axis[3 * e], g.edge_axis[3 * e + 1], g.edge_axis[3 * e + 2]);
      // Stored as length 2 on articulated joints: read back as unit axes.
      EXPECT_NEAR(len, g.edge_articulated[e] ? 1.0 : 0.0, 1e-6) << e;
      // Without the array, articulated means a joint of a moving kind.
      EXPECT_EQ(g.edge_articulated[e] != 0, g.is_joint[e] && g.edge_type[e] > 0) << e;
    }
  }
}

TEST(GnnGraphSet, BadArchivesNameTheArray) {
  TempDir dir;
  // Every statement alters the arrays before they are saved, and the text beside it must occur in
  // the error. The blamed array can differ from the altered one: raising the last edge offset
  // makes the edge array one row too short, so the message names the edges.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a['format'] = np.array(['kinemora.graphs/2'])", "'format'"},
      {"del a['robot']", "'robot' is missing"},
      {"a['node_offsets'][2] = 1", "'node_offsets' decreases"},
      {"a['edge_offsets'][-1] += 1", "'edges' has shape"},
      {"a['edges'][0, 1] = 40", "'edges' row 0 names node 40"},
      {"a['edge_type'][0] = 7", "'edge_type' row 0"},
      {"a['is_joint'] = a['is_joint'].astype(np.int8)", "'is_joint' has dtype |i1"},
      {"a['edge_axis'] = a['edge_axis'][:, :2]", "'edge_axis' has shape"},
      {"a['node_points'][0, 0, 0] = np.inf", "'node_points' holds a value that is not finite"},
      {"a['node_feats'] = a['node_feats'][1:]", "'node_feats' has shape"},
      {"a['edge_feats'] = np.array([object()] * len(a['edges']), dtype=object)", "object arrays"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [statement, message] = cases[i];
    const std::vector<std::string> extra{statement};
    const fs::path file = graph_set(dir, "bad" + std::to_string(i) + ".npz", "3", extra);
    // Catches the reader's own error type alone. Any other exception leaves the test body and
    // fails it, so a crash deep in the parsing cannot pass as a proper refusal.
    try {
      load_graph_set(file);
      ADD_FAILURE() << statement;
    } catch (const GraphSetError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << statement << "\n" << e.what();
    }
  }
}

TEST(GnnTrainerPieces, HeldOutCountsSplitAndClassWeights) {
  // A quarter rounded down, with a minimum of one: 7 graphs hold out 1, 8 hold out 2 and 100 hold
  // out 25.
  for (const auto& [graphs, held] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 2}, {12, 3}, {100, 25}})
    EXPECT_EQ(held_out_count(graphs), held) << graphs;
  // The split depends on the count and the seed only.
  EXPECT_EQ(held_out_positions(12, 0), held_out_positions(12, 0));
  EXPECT_EQ(held_out_positions(12, 0).size(), 3u);
  EXPECT_NE(held_out_positions(100, 0), held_out_positions(100, 1));

  // The weight is total / (4 * count): with 100 joints, 10 of a kind give 100 / 40 = 2.5 and 70
  // give 100 / 280, about 0.357. A kind that does not occur is counted as one, hence 100 / 4 = 25,
  // which avoids a division by zero. With no joints at all the total is 0 and so are the weights.
  const std::vector<std::pair<std::array<std::int64_t, 4>, std::array<float, 4>>> weights = {
      {{10, 70, 5, 15}, {2.5F, 0.357143F, 5.0F, 1.666667F}},
      {{10, 90, 0, 0}, {2.5F, 0.277778F, 25.0F, 25.0F}},
      {{0, 0, 0, 0}, {0.0F, 0.0F, 0.0F, 0.0F}},
  };
  for (const auto& [counts, want] : weights) {
    const auto got = type_class_weights(counts);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-5) << c;
  }
}

TEST(GnnTrainerPieces, FocalTypeLoss) {
  const std::vector<float> logits = {2.0F, -1.0F, 0.5F, 0.0F, 0.0F, 3.0F, -2.0F, 1.0F};
  const std::vector<std::int64_t> targets = {0, 3};
  const std::array<float, 4> w = {1.5F, 1.0F, 1.0F, 0.5F};
  // gamma 0: the class-weighted cross-entropy summed over rows, divided by the row count.
  double ce = 0.0;
  for (std::size_t i = 0; i < 2; ++i) {
    double z = 0.0;
    for (std::size_t c = 0; c < 4; ++c) z += std::exp(logits[4 * i + c]);
    // With these logits the true classes have probabilities of about 0.710 and 0.114. Weighted by
    // 1.5 and 0.5, they contribute about 0.514 and 1.088, so the loss over two rows is about 0.80.
    ce += -w[static_cast<std::size_t>(targets[i])] * std::log(std::exp(logits[4 * i + static_cast<std::size_t>(targets[i])]) / z);
  }
  EXPECT_NEAR(focal_type_loss(logits, targets, w, 0.0), ce / 2.0, 1e-9);
  // A row whose true class has probability 1 adds nothing.
  EXPECT_NEAR(focal_type_loss({200.0F, 0.0F, 0.0F, 0.0F}, {0}, w, 1.5), 0.0, 1e-12);
  // The gradient against central differences.
  std::vector<float> grad;
  // The optional last argument receives the gradient with respect to the logits, one value for
  // each entry in the same row-major order.
  focal_type_loss(logits, targets, w, 1.5, &grad);
  for (std::size_t j = 0; j < logits.size(); ++j) {
    std::vector<float> up = logits, down = logits;
    // The step is fairly large because the logits are floats: with a much smaller one, rounding
    // would drown the difference between the two losses.
    up[j] += 1e-2F;
    down[j] -= 1e-2F;
    const double numeric = (focal_type_loss(up, targets, w, 1.5) - focal_type_loss(down, targets, w, 1.5)) / 2e-2;
    EXPECT_NEAR(grad[j], numeric, 1e-4) << j;
  }
}

// Four parts, a revolute, a fixed and an actuated prismatic joint and one
// edge that is no joint; candidate axes and edge features included.
TrainingGraph small_graph() {
  TrainingGraph g;
  g.robot = "small";
  g.nodes = 4;
  g.points = 8;
  // A fixed seed makes the cloud and the node features the same in every test that calls this, so
  // losses of two separately built graphs can be compared.
  Rng rng(11);
  for (int i = 0; i < 4 * 8 * 3; ++i) g.node_points.push_back(static_cast<float>(2.0 * uniform01(rng) - 1.0));
  for (int i = 0; i < 4 * 2; ++i) g.node_feats.push_back(static_cast<float>(uniform01(rng)));
  // One vector for each node, with lengths from 0.1 to 1: the candidate axes are not unit vectors.
  g.node_cand_axis = std::vector<float>{0, 0, 0.8F, 0.5F, 0, 0, 0, 0.1F, 0, 0, 0, 1};
  // Parent and child indices in pairs: 0-1, 1-2, 2-3 and 0-2. The per-edge arrays below follow
  // this order, so the last entry of each belongs to the edge that is no joint.
  g.edges = {0, 1, 1, 2, 2, 3, 0, 2};
  g.is_joint = {1, 1, 1, 0};
  // The kinds are 1 revolute, 0 fixed and 3 prismatic; -1 marks the edge without a joint and must
  // not be used as a class index.
  g.edge_type = {1, 0, 3, -1};
  g.edge_articulated = {1, 0, 1, 0};
  g.edge_actuated = std::vector<char>{0, 0, 1, 0};
  // The fixed joint and the non-joint hold zero vectors, so an axis term that forgot its mask
  // would measure against no direction.
  g.edge_axis = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  g.edge_feats = std::vector<float>{0.1F, 0.2F, 0, 0.5F, 0.5F, 1, 0.3F, 0.1F, 0, 0.9F, 0.4F, 0};
  return g;
}

TEST(GnnTrainerPieces, GradientsMatchFiniteDifferences) {
  const TrainingGraph g = small_graph();
  const EdgeTargets targets = edge_targets(g, true);
  const GraphNetworkSettings settings{.n_feats = 2, .width = 8, .n_layers = 2, .n_edge_feats = 3, .n_axis_extra = 3};
  StateDict params = GraphNetwork(settings, 5).state_dict();
  const std::array<float, 4> cw = {0.5F, 1.0F, 2.0F, 1.5F};
  const Rng dropout_start(99);  // the same dropout mask on every call
  const auto loss_at = [&](const StateDict& p, StateDict* grads) {
    // Copies the generator, so every evaluation draws the same dropout mask. With a generator that
    // ran on, the two sides of a central difference would come from different networks.
    Rng dropout = dropout_start;
    return graph_loss(settings, p, g, g.node_points, targets, cw, 1.5, &dropout, grads);
  };
  // Starts as a copy of the parameters to get their names, order and shapes, since the check pairs
  // both lists by position; the values are then cleared.
  StateDict grads = params;
  for (auto& [name, t] : grads) std::fill(t.data.begin(), t.data.end(), 0.0F);
  const double loss = loss_at(params, &grads);
  EXPECT_TRUE(std::isfinite(loss));
  // Exact equality: asking for gradients must not change the loss itself.
  EXPECT_EQ(loss, loss_at(params, nullptr));
  // The check samples each tensor: 8 entries are all visited, while 64 are visited at every 12th,
  // which makes 6. The lower bound on the count shows that the sweep really covered the
  // parameters.
  EXPECT_GT(testing::expect_gradients_match(params, grads, [&](const StateDict& p) { return loss_at(p, nullptr); }),
            100);
}

TEST(GnnTrainerPieces, TermsFollowTheEdgeMasks) {
  TrainingGraph g = small_graph();
  const GraphNetworkSettings settings{.n_feats = 2, .width = 4, .n_layers = 2, .n_edge_feats = 3, .n_axis_extra = 3};
  const StateDict params = GraphNetwork(settings, 5).state_dict();
  const std::array<float, 4> cw = {1, 1, 1, 1};
  const auto loss_of = [&](const TrainingGraph& graph) {
    // The two null pointers mean no dropout and no gradients, so the loss is a fixed function of
    // the graph and two calls can be compared directly.
    return graph_loss(settings, params, graph, graph.node_points, edge_targets(graph, true), cw, 1.0, nullptr, nullptr);
  };
  const double full = loss_of(g);
  // Without actuation labels the actuation term goes; without joints only the structure term stays.
  TrainingGraph unlabelled = g;
  // Removing the labels takes away a positive term, so the loss must fall; had the missing labels
  // been read as zeros, the term would remain.
  unlabelled.edge_actuated.reset();
  EXPECT_LT(loss_of(unlabelled), full);
  TrainingGraph no_joints = g;
  no_joints.is_joint = {0, 0, 0, 0};
  // Cleared together with the joint flags, because articulated edges are joints by definition. The
  // kinds and actuation labels stay as they were, so the masks alone must keep them out of the
  // loss.
  no_joints.edge_articulated = {0, 0, 0, 0};
  // With no joint only the structure term is left: the mean BCE of the
  // logits the predictor's network gives (no dropout in this call).
  GraphNetwork net(settings);
  net.load_state_dict(params);
  const EdgeTargets t = edge_targets(g, true);
  const GraphNetworkOutputs out =
      net.forward({g.nodes, g.points, g.node_points, g.node_feats, g.edges, g.edge_feats, t.cand_coeffs});
  double bce = 0.0;
  // Cross-entropy from the logit in its stable form: max(s, 0) - s * y + log(1 + exp(-|s|)). No
  // edge is a joint, so y is 0 and the middle part drops out. A logit of 0 would add log 2, about
  // 0.693, and a large one cannot overflow the exponential.
  for (const float s : out.slog) bce += std::max<double>(s, 0.0) + std::log1p(std::exp(-std::abs(double(s))));
  // Divided by four because the mean runs over every edge, joint or not.
  EXPECT_NEAR(loss_of(no_joints), bce / 4.0, 1e-9);
}

// A network whose heads ignore their input: zero weights, these biases.
GraphNetwork constant_heads(const GraphNetworkSettings& settings, std::vector<float> type, std::vector<float> axis_cls,
                            std::vector<float> axis_reg) {
  // The layers before the heads keep their random weights. That does no harm: a head with zero
  // weights passes on its bias whatever arrives.
  GraphNetwork net(settings, 3);
  StateDict sd = net.state_dict();
  // The structure and actuation biases stay at zero, so their logits are exactly 0. This puts both
  // decisions on the threshold, which the scores below rely on.
  for (const char* head : {"struct_head", "type_head", "axis_head", "axis_reg_head", "actuated_head"}) {
    auto& w = testing::param_of(sd, std::string(head) + ".weight").data;
    std::fill(w.begin(), w.end(), 0.0F);
    auto& b = testing::param_of(sd, std::string(head) + ".bias").data;
    std::fill(b.begin(), b.end(), 0.0F);
  }
  testing::param_of(sd, "type_head.bias").data = std::move(type);
  testing::param_of(sd, "axis_head.bias").data = std::move(axis_cls);
  testing::param_of(sd, "axis_reg_head.bias").data = std::move(axis_reg);
  net.load_state_dict(sd);
  return net;
}

TEST(GnnTrainerPieces, HeldOutScoresAndMetrics) {
  const TrainingGraph g = small_graph();
  // The targets also carry each edge's child frame, from which the expected angles are computed
  // further down.
  const EdgeTargets t = edge_targets(g, true);
  const GraphNetworkSettings settings{.n_feats = 2, .width = 4, .n_layers = 2, .n_edge_feats = 3, .n_axis_extra = 3};
  const GnnRunFacts facts{.device = "cpu", .epochs = 3, .width = 4, .gamma = 1.0, .n_edge_feats = 3,
                          .n_axis_extra = 3, .n_train_graphs = 5, .n_test_graphs = 1};
  // Both axis heads name the third principal axis.
  HeldOutScores s;
  score_held_out(constant_heads(settings, {0, 0, 0, 3}, {0, 0, 4}, {0, 0, 5}), g, t, s);
  // A logit of exactly 0 counts as "no joint". All three real joints are therefore missed, and the
  // one edge that is none gives no false alarm.
  EXPECT_EQ(s.s_tp, 0);  // structure logits are exactly 0: no joint predicted
  EXPECT_EQ(s.s_fp, 0);
  EXPECT_EQ(s.s_fn, 3);
  EXPECT_EQ(s.t_total, 3);
  EXPECT_EQ(s.t_correct, 1);  // the prismatic joint
  // Each pair is {correct, total}. There is one fixed joint, answered wrongly, and no continuous
  // one, so that pair stays {0, 0}.
  EXPECT_EQ(s.per_type[0], (std::array<std::int64_t, 2>{0, 1}));
  EXPECT_EQ(s.per_type[2], (std::array<std::int64_t, 2>{0, 0}));
  // Axes are scored on the two articulated joints, edges 0 and 2; the fixed one has no axis to
  // compare.
  EXPECT_EQ(s.ax_total, 2);
  ASSERT_EQ(s.angs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t edge = i == 0 ? 0 : 2;
    const Eigen::Vector3d truth(g.edge_axis[3 * edge], g.edge_axis[3 * edge + 1], g.edge_axis[3 * edge + 2]);
    // The absolute value treats the axis as a line without a sense, so the angle lies between 0
    // and 90 degrees. The cap at 1 keeps rounding from pushing the cosine outside the range of
    // acos.
    const double want = std::acos(std::min(1.0, std::abs(t.child_V[edge].col(2).dot(truth)))) * 180.0 / M_PI;
    EXPECT_NEAR(s.angs[i], want, 1e-6);
    EXPECT_NEAR(s.angs_cls[i], want, 1e-6);
  }
  EXPECT_EQ(s.act_total, 2);
  EXPECT_EQ(s.act_correct, 1);  // logit 0 is "not actuated": right for the revolute, wrong for the prismatic
  Json m = gnn_metrics(s, facts);
  // With no predicted joint the precision would be 0 / 0; it is reported as 0, not as null.
  EXPECT_EQ(m["structure_precision"], 0.0);
  EXPECT_EQ(m["structure_recall"], 0.0);
  EXPECT_EQ(m["type_accuracy"], 0.3333);
  // The mean of the recalls 0, 0 and 1, to four decimals. The continuous kind has no example and
  // is left out of the mean and of the table below; counting it as zero would give 0.25.
  EXPECT_EQ(m["type_macro_recall"], 0.3333);
  EXPECT_EQ(dump_json(m["type_recall_by_class"], JsonStyle::Compact), R"({"fixed":0.0,"revolute":0.0,"prismatic":1.0})");
  EXPECT_EQ(m["actuated_accuracy"], 0.5);
  // Equal medians: the regression head ships.
  HeldOutScores tie = s;
  tie.angs_cls = tie.angs;
  tie.line_hits_cls = 0;
  // One hit for the regression head against none for the class head, so the accuracy of 0.5 below
  // (1 of 2) tells which head's hits were reported.
  tie.line_hits = 1;
  m = gnn_metrics(tie, facts);
  EXPECT_EQ(m["axis_head_used"], "regression");
  EXPECT_EQ(m["axis_median_deg"], m["axis_median_deg_reghead"]);
  EXPECT_EQ(m["axis_line_accuracy"], 0.5);

  // A regression head that gives NaN misses at 90 degrees: the class head ships.
  HeldOutScores nan_scores;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  score_held_out(constant_heads(settings, {0, 0, 0, 3}, {0, 0, 4}, {nan, 0, 0}), g, t, nan_scores);
  // 90 degrees is the worst error a line can have. Storing it instead of NaN keeps the median
  // defined and lets the comparison between the heads work.
  EXPECT_EQ(nan_scores.angs, (std::vector<double>{90.0, 90.0}));
  EXPECT_EQ(nan_scores.line_hits, 0);
  // The class head does not depend on the regression bias, so its angles must match those of the
  // first run exactly.
  EXPECT_EQ(nan_scores.angs_cls, s.angs_cls);
  m = gnn_metrics(nan_scores, facts);
  EXPECT_EQ(m["axis_head_used"], "class");
  EXPECT_EQ(m["axis_median_deg"], m["axis_median_deg_classhead"]);
  EXPECT_EQ(m["axis_median_deg_reghead"], 90.0);
  // The reported accuracy has to come from the head that ships, here the class head, over the same
  // two articulated joints.
  EXPECT_EQ(m["axis_line_accuracy"], round_half_even(static_cast<double>(nan_scores.line_hits_cls) / 2.0, 4));
}

TEST(GnnTrainer, TrainsWritesFilesTheirConsumersReadAndRepeatsByteForByte) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  const fs::path graphs = graph_set(dir, "graphs.npz", "6");
  const TrainRun run = train({"--graphs", graphs.string(), "--out", (dir / "a").string(), "--epochs", "2", "--width", "8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path models = dir / "a" / "models";
  const Json m = read_json_file(models / kGnnMetricsFile);
  // Six graphs hold out max(1, 6 / 4) = 1, which leaves five to train on.
  EXPECT_EQ(m["n_train_graphs"], 5);
  EXPECT_EQ(m["n_test_graphs"], 1);

  // The report: six lines after a blank one.
  std::istringstream lines(run.out);
  std::vector<std::string> report;
  for (std::string line; std::getline(lines, line);) report.push_back(line);
  // Seven entries: the leading blank line and the six lines of text. The size is asserted first
  // because the lines after this index into the vector.
  ASSERT_EQ(report.size(), 7u) << run.out;
  EXPECT_EQ(report[0], "");
  EXPECT_EQ(report[1], "=== ASSEMBLY GNN + structure head (held-out robots) ===");
  EXPECT_EQ(report[2], "  device=cpu epochs=2 gamma=1.0");
  EXPECT_EQ(report[3].rfind("  STRUCTURE  precision ", 0), 0u) << report[3];
  EXPECT_EQ(report[4].rfind("  TYPE       accuracy ", 0), 0u) << report[4];
  EXPECT_EQ(report[5].rfind("  TYPE/class {'", 0), 0u) << report[5];
  EXPECT_EQ(report[6].rfind("  AXIS       line ", 0), 0u) << report[6];
  EXPECT_EQ(report[6].substr(report[6].size() - 3), "deg");

  // PyTorch's safe loader reads the eight entries; strict json the metrics, keys in order.
  const auto py = run_command(
      {"/usr/bin/python3", "-c",
       "import json, sys, torch\n"
       "c = torch.load(sys.argv[1], weights_only=True)\n"
       "assert list(c) == ['state_dict', 'n_feats', 'width', 'n_edge_feats', 'n_axis_extra',\n"
       "                   'has_actuated_head', 'has_axis_reg', 'type_classes'], list(c)\n"
       "assert c['n_feats'] == 7 and c['width'] == 8 and c['n_edge_feats'] == 3 and c['n_axis_extra'] == 3, c\n"
       "assert c['has_actuated_head'] is True and c['type_classes'] == ['fixed', 'revolute', 'continuous', 'prismatic']\n"
       "sd = c['state_dict']\n"
       "assert len(sd) == 24 and tuple(sd['node0.0.weight'].shape) == (8, 15), {k: v.shape for k, v in sd.items()}\n"
       "assert all(v.dtype == torch.float32 and v.device.type == 'cpu' for v in sd.values())\n"
       "def strict(token): raise ValueError(token)\n"
       "text = open(sys.argv[2], encoding='utf-8').read()\n"
       "assert not text.endswith('\\n')\n"
       "m = json.loads(text, parse_constant=strict)\n"
       "assert list(m) == ['device', 'epochs', 'width', 'gamma', 'n_edge_feats', 'n_axis_extra', 'n_train_graphs',\n"
       "    'n_test_graphs', 'structure_precision', 'structure_recall', 'type_accuracy', 'type_macro_recall',\n"
       "    'type_recall_by_class', 'axis_line_accuracy', 'axis_median_deg', 'axis_median_deg_reghead',\n"
       "    'axis_median_deg_classhead', 'axis_head_used', 'actuated_accuracy'], list(m)\n"
       "assert m['device'] == 'cpu' and m['gamma'] == 1.0 and isinstance(m['gamma'], float)\n"
       "assert c['has_axis_reg'] == (m['axis_head_used'] == 'regression')\n"
       "print('ok')\n",
       (models / kGnnModelFile).string(), (models / kGnnMetricsFile).string()});
  // The script prints this after its last assertion, so the text proves that every check was
  // reached, and the exit code that none failed.
  EXPECT_EQ(py.out, "ok\n");
  EXPECT_EQ(py.exit_code, 0);

  // The predictor loads what the trainer wrote.
  const auto loaded = load_graph_model(models);
  // Closes the loop with the conversion side: a file that PyTorch can read could still be refused
  // by the predictor, which checks the weights against the declared sizes.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->network.settings().width, 8);
  EXPECT_TRUE(loaded->has_actuated_head);

  // Same inputs, same bytes.
  ASSERT_EQ(train({"--graphs", graphs.string(), "--out", (dir / "b").string(), "--epochs", "2", "--width", "8"}).status, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files; the metrics are
  // text and use EXPECT_EQ, which shows the difference.
  EXPECT_TRUE(read_text_file(models / kGnnModelFile) == read_text_file(dir / "b/models" / kGnnModelFile));
  EXPECT_EQ(read_text_file(models / kGnnMetricsFile), read_text_file(dir / "b/models" / kGnnMetricsFile));
  // Training changes the weights: an epoch more gives another file.
  ASSERT_EQ(train({"--graphs", graphs.string(), "--out", (dir / "c").string(), "--epochs", "3", "--width", "8"}).status, 0);
  EXPECT_FALSE(read_text_file(models / kGnnModelFile) == read_text_file(dir / "c/models" / kGnnModelFile));
  // No leftovers beside the two files.
  std::size_t files = 0;
  // Counts directory entries, so a temporary file left behind by the writing would raise the
  // number above two.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(models)) ++files;
  EXPECT_EQ(files, 2u);
}

// The test that catches a trainer that learns nothing: two joint kinds the
// child's features and cloud tell apart; a few epochs must score the
// held-out robots' joints far above the one-class answer (half of them).
TEST(GnnTrainer, SeparatesTwoJointKindsOnHeldOutRobots) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  const fs::path graphs = graph_set(dir, "graphs.npz", "16", {"--two-kinds"});
  const TrainRun run = train({"--graphs", graphs.string(), "--out", dir.path().string(), "--epochs", "30", "--width", "16"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json m = read_json_file(dir / "models" / kGnnMetricsFile);
  // A quarter of the 16 robots. None of their joints is seen in training, so the scores below
  // measure generalisation and not memory.
  EXPECT_EQ(m["n_test_graphs"], 4);
  EXPECT_GE(m["type_accuracy"].get<double>(), 0.85) << run.out;
  // Recall is checked for each kind separately: a network that gave one answer throughout would
  // reach 1 on that kind but 0 on the other.
  EXPECT_GE(m["type_recall_by_class"]["revolute"].get<double>(), 0.7) << run.out;
  EXPECT_GE(m["type_recall_by_class"]["prismatic"].get<double>(), 0.7) << run.out;
  // The axis lies along the child's long axis: one of three lines by chance.
  EXPECT_GE(m["axis_line_accuracy"].get<double>(), 0.6) << run.out;
}

TEST(GnnTrainer, NothingToScoreGivesNullsAndTheReportSaysSo) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  // No joint anywhere, and no epoch: the untrained network is still scored and written.
  const fs::path graphs = graph_set(dir, "graphs.npz", "4",
                                    {"a['is_joint'][:] = False", "a['edge_type'][:] = -1",
                                     "a['edge_articulated'][:] = False", "a['edge_axis'][:] = 0"});
  const TrainRun run = train({"--graphs", graphs.string(), "--out", dir.path().string(), "--epochs", "0", "--width",
                              "4", "--gamma", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_text_file(dir / "models" / kGnnMetricsFile);
  const Json m = parse_json(text);
  // Plain ratios over no joints are written as 0, whereas the macro recall and the medians, for
  // which no value exists, are written as null.
  EXPECT_EQ(m["type_accuracy"], 0.0);
  EXPECT_EQ(m["structure_recall"], 0.0);
  EXPECT_TRUE(m["type_macro_recall"].is_null());
  EXPECT_EQ(m["type_recall_by_class"], Json::object());
  // Also checks the text itself: the empty object has to stay on one line, which the parsed value
  // cannot show.
  EXPECT_NE(text.find("\"type_recall_by_class\": {},"), std::string::npos) << text;
  for (const char* key : {"axis_median_deg", "axis_median_deg_reghead", "axis_median_deg_classhead", "actuated_accuracy"})
    EXPECT_TRUE(m[key].is_null()) << key;
  // Neither head has a median, so there is nothing to prefer the class head for, and the choice
  // falls to regression as it does in a tie.
  EXPECT_EQ(m["axis_head_used"], "regression");
  // Given as "2" on the command line and reported as 2.0: the setting is a floating-point number
  // throughout.
  EXPECT_EQ(m["gamma"], 2.0);
  EXPECT_NE(run.out.find("  device=cpu epochs=0 gamma=2.0\n"), std::string::npos) << run.out;
  // The report has its own words for missing values: "nan" for the macro recall and "None" for the
  // median, both of which are null in the JSON.
  EXPECT_NE(run.out.find("  TYPE       accuracy 0.000  macro-recall nan\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  TYPE/class {}\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  median Nonedeg\n"), std::string::npos) << run.out;
}

TEST(GnnTrainer, RefusalsWriteNothing) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  const fs::path graphs = graph_set(dir, "graphs.npz", "6");
  // Two graphs in the archive but one without edges, so a single usable graph is left. With one of
  // them held out, nothing would remain to train on.
  const fs::path one = graph_set(dir, "one.npz", "1+empty");
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string message;
  };
  // Status 2 marks a command line that cannot be parsed, and status 1 a well-formed request that
  // cannot be carried out.
  const std::vector<Case> cases = {
      {{"--device", "gpu"}, 2, "invalid choice"},
      {{"--epochs", "two"}, 2, "invalid int value"},
      {{"--bogus"}, 2, "unrecognized arguments"},
      {{"--device", "cuda"}, 1, "device 'cuda' is not available"},
      {{"--width", "0"}, 1, "width must be at least 1"},
      {{"--graphs", one.string()}, 1, "holds 1 graph(s) with edges; training needs at least 2"},
      {{"--graphs", (dir / "missing.npz").string()}, 1, "missing.npz"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"--graphs", graphs.string(), "--out", (dir / "out").string(), "--epochs", "1",
                                     "--width", "4"};
    // Appended after a complete, valid command line, so the case is the sole reason for the
    // refusal. A repeated option relies on the later value winning: "--width 0" overrides the
    // "--width 4" before it.
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const TrainRun run = train(argv);
    EXPECT_EQ(run.status, c.status) << c.argv.front();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Not even the output folder may exist, so arguments, device and graph set have to be checked
    // before anything is created.
    EXPECT_FALSE(fs::exists(dir / "out")) << c.argv.front();
  }
}

TEST(GnnTrainer, ConversionWithTheTrainedModelTakesItsJoints) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  std::error_code ec;
  // The program is looked for beside the running test binary, so the test does not depend on the
  // current directory or the search path.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path() / "tarvell-urdf";
  if (!fs::exists(program)) GTEST_SKIP() << "tarvell-urdf is not built beside the tests";
  TempDir dir;
  // Arm-like robots (every joint revolute about z), trained long enough for
  // the network to be surer than the geometric default on some edge.
  const fs::path graphs = graph_set(dir, "graphs.npz", "6",
                                    {"a['edge_type'][a['is_joint']] = 1", "a['edge_articulated'] = a['is_joint'].copy()",
                                     "a['edge_axis'][a['is_joint']] = [0, 0, 1]"});
  ASSERT_EQ(train({"--graphs", graphs.string(), "--out", (dir / "corpus").string(), "--epochs", "100", "--width", "8"})
                .status,
            0);
  dir.write("arm.obj", testing::arm_obj());
  const std::string command = "cd '" + dir.path().string() + "' && TARVELL_NO_TELEMETRY=1 KINEMORA_USE_ML=1 " +
                              "KINEMORA_MODEL_DIR='" + (dir / "corpus/models").string() + "' '" + program.string() +
                              "' convert arm.obj -o out --no-zip > out.txt 2> err.txt";
  // Standard error went to a file inside the temporary folder, which is read here so that a
  // failure shows the program's own messages.
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(dir / "err.txt");

  const Json review = read_json_file(dir / "out/arm.review.json");
  std::vector<std::string> sources;
  for (const Json& joint : review.at("joints")) sources.push_back(joint.at("source").get<std::string>());
  // One joint taken from the network is enough. Others may come from a different source when that
  // one is surer, so requiring the network for every joint would be too strict.
  EXPECT_NE(std::find(sources.begin(), sources.end(), kGnnSource), sources.end()) << read_text_file(dir / "out.txt");

  const fs::path urdf = dir / "out/arm.urdf";
  EXPECT_EQ(run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  // Written next to the URDF, so relative mesh names in it resolve from the same folder, while the
  // file checked above stays unchanged.
  const fs::path copy = dir / "out/mujoco_copy.urdf";
  write_text_atomic(copy, kinemora::testing::with_full_mujoco_compiler(read_text_file(urdf)));
  char error[1000] = "";
  // On failure the loader returns null and puts its message into the buffer; the assertion after
  // it stops the test before the model is used.
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(model, nullptr) << error;
  // Every revolute joint of the review is a hinge of the compiled model.
  int hinges = 0, revolute = 0;
  for (int j = 0; j < model->njnt; ++j) hinges += model->jnt_type[j] == mjJNT_HINGE;
  for (const Json& joint : review.at("joints")) revolute += joint.at("kind") == "revolute";
  // A continuous joint would also compile to a hinge, so equality holds when the hinges come from
  // the revolute joints and none of them was lost.
  EXPECT_EQ(hinges, revolute);
  // One forward pass shows that the compiled model can be evaluated as well as loaded. The data is
  // sized for this model and is freed before it.
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  mj_deleteData(data);
  mj_deleteModel(model);
}

}  // namespace
}  // namespace kinemora::ml
