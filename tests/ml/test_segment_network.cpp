// The segmentation network: its layers and forward pass, the hand-written
// gradient, the model file, the fragment graphs read from numpy-written
// archives and written for numpy, the adjusted Rand index, whole training
// runs whose files PyTorch and CPython's json read back, the predictor in a
// fresh process, and a conversion of a fused shell with the trained model.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "geometry/shapes.hpp"
#include "kinemora/cli/train_segment_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ml/model_record.hpp"
#include "kinemora/ml/segment_graph_set.hpp"
#include "kinemora/ml/segment_network.hpp"
#include "kinemora/ml/segment_predictor.hpp"
#include "kinemora/ml/segment_trainer.hpp"
#include "kinemora/ml/trainer_support.hpp"
#include "ml/gnn_fixtures.hpp"
#include "ml/gradient_check.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::run_command;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::Vec3;

// The generator script lies in an `ml` folder beside the fixtures folder. `parent_path` drops only
// the last path element, so KINEMORA_TEST_FIXTURES must not end in a slash, or the result would
// still point inside the fixtures folder.
const fs::path kScript = fs::path(KINEMORA_TEST_FIXTURES).parent_path() / "ml" / "segment_graph_set.py";

// Has the Python script write an archive of `graphs` graphs and returns its path. The statements
// follow as further arguments; tests use them to delete or spoil arrays of the archive, which they
// address as `a`.
fs::path seg_graphs(const TempDir& dir, const std::string& name, int graphs,
                    const std::vector<std::string>& statements = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", kScript.string(), (dir / name).string(), std::to_string(graphs)};
  argv.insert(argv.end(), statements.begin(), statements.end());
  // An EXPECT, because the fatal ASSERT forms need a function returning void. After a failed
  // script the path is still returned, so the caller goes on and meets the missing or stale file
  // itself.
  EXPECT_EQ(run_command(argv).exit_code, 0) << name;
  return dir / name;
}

// What one training run left behind: its exit status and the text of both streams, kept apart so
// that tests can look for errors in `err` alone.
struct TrainRun {
  int status;
  std::string out, err;
};

// Runs the training command inside the test process, with string streams in place of the terminal.
// `argv` starts at the first option; no program name goes in front.
TrainRun train(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  cli::Console console{out, err};
  const int status = cli::train_segment_main(argv, console);
  return {status, out.str(), err.str()};
}

// A small random graph: N fragments of P points, the given edges.
SegmentInputs inputs(std::int64_t n, std::int64_t p, std::vector<std::int64_t> edges, std::int64_t f, std::int64_t x,
                     std::uint64_t seed = 3) {
  // One generator feeds points, then fragment features, then edge features. Edge features are
  // drawn last, so for equal n, p, f and seed the other two arrays are the same with or without
  // them.
  Rng rng(seed);
  SegmentInputs in;
  in.nodes = n;
  in.points = p;
  for (std::int64_t i = 0; i < n * p * 3; ++i) in.node_pts.push_back(static_cast<float>(uniform01(rng) * 2 - 1));
  for (std::int64_t i = 0; i < n * f; ++i) in.node_feats.push_back(static_cast<float>(uniform01(rng)));
  in.edges = std::move(edges);
  // With x zero the optional stays unset, which is different from a present but empty list: a
  // network that takes edge features refuses the unset form.
  if (x) {
    in.edge_feats.emplace();
    // `edges` is flat, two indices to an edge, so half its length is the edge count: ten indices
    // and x = 3 give 5 edges and 15 values.
    for (std::size_t i = 0; i < in.edges.size() / 2 * static_cast<std::size_t>(x); ++i)
      in.edge_feats->push_back(static_cast<float>(uniform01(rng)));
  }
  return in;
}

TEST(SegmentNetwork, LayersForwardAndSymmetries) {
  const SegmentGNN net({.n_feats = 7, .width = 8, .n_layers = 2, .n_edge_feats = 0});
  // The input widths follow from the settings: node0 takes the 8 encoded values plus 7 features,
  // which makes 15, and the mp and edge layers take twice the width, 16. Three edge features would
  // widen edge.0 alone to 19.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> want = {
      {"enc.0.weight", {64, 3}},  {"enc.0.bias", {64}},   {"enc.2.weight", {8, 64}},     {"enc.2.bias", {8}},
      {"node0.0.weight", {8, 15}}, {"node0.0.bias", {8}}, {"mp.0.0.weight", {8, 16}},    {"mp.0.0.bias", {8}},
      {"mp.1.0.weight", {8, 16}}, {"mp.1.0.bias", {8}},   {"edge.0.weight", {8, 16}},    {"edge.0.bias", {8}},
      {"same_head.weight", {1, 8}}, {"same_head.bias", {1}}};
  // Vectors are compared, so the order of the parameters counts as well as their names and shapes.
  EXPECT_EQ(testing::names_and_shapes(net), want);

  // One edge gives one logit; swapping its endpoints changes nothing; a
  // fragment without edges does not change the others' scores.
  const SegmentInputs one = inputs(3, 5, {0, 1}, 7, 0);
  // Three fragments of five points, with the single edge joining 0 and 1; fragment 2 is the one
  // without edges.
  const auto a = net.forward(one);
  ASSERT_EQ(a.size(), 1u);
  SegmentInputs swapped = one;
  swapped.edges = {1, 0};
  // Exact equality, not a tolerance: the network has to combine the two ends in a way that gives
  // the same floating-point result in either order.
  EXPECT_EQ(net.forward(swapped), a);
  SegmentInputs moved = one;
  // Coordinates lie fragment after fragment, so index 2 * 5 * 3 = 30 is the first value of
  // fragment 2. The shift touches values 30 to 44 and leaves both ends of the edge as they were.
  for (std::size_t i = 2 * 5 * 3; i < moved.node_pts.size(); ++i) moved.node_pts[i] += 0.5F;
  EXPECT_EQ(net.forward(moved), a);
  // A graph without edges is valid input and gives an empty result, not an exception.
  SegmentInputs none = one;
  none.edges.clear();
  EXPECT_TRUE(net.forward(none).empty());
  // Edge features given to a network without them are ignored.
  SegmentInputs extra = one;
  extra.edge_feats = std::vector<float>{1, 2, 3};
  EXPECT_EQ(net.forward(extra), a);

  // Faults: an index outside the fragments, features of the wrong width, a
  // network taking edge features called without them.
  SegmentInputs bad = one;
  // With three fragments the valid indices are 0 to 2, so 3 is the first one past the end.
  bad.edges = {0, 3};
  EXPECT_THROW(net.forward(bad), std::invalid_argument);
  // Starts again from the good input, so that the missing feature value is the only fault: 20
  // values remain where 3 fragments of 7 features need 21.
  bad = one;
  bad.node_feats.pop_back();
  EXPECT_THROW(net.forward(bad), std::invalid_argument);
  const SegmentGNN with_x({.n_feats = 7, .width = 8, .n_layers = 2, .n_edge_feats = 3});
  EXPECT_THROW(with_x.forward(one), std::invalid_argument);
}

TEST(SegmentNetwork, HandWrittenGradientMatchesFiniteDifferences) {
  // Both forms of the network are checked, since edge features widen the edge layer's input and so
  // add weights with gradients of their own.
  for (const std::int64_t x : {0, 3}) {
    const SegmentNetworkSettings s{.n_feats = 4, .width = 6, .n_layers = 2, .n_edge_feats = x};
    // A repeated edge, a self-loop and an isolated fragment.
    const SegmentInputs in = inputs(5, 4, {0, 1, 1, 2, 2, 0, 0, 1, 3, 3}, 4, x);
    // One label per edge, in edge order: 0-1 same, 1-2 and 2-0 different, the repeated 0-1 same
    // again, and the self-loop 3-3 same. Both label values occur, so both sides of the loss add to
    // the gradient.
    const std::vector<char> same{1, 0, 0, 1, 1};
    const StateDict params = SegmentGNN(s, 5).state_dict();
    StateDict grads = zeros_like(params);
    // This call fills `grads`; the one in the lambda passes null and uses just the returned loss.
    // Settings, inputs, labels and the 2.5 must agree in both calls, or the differences would
    // measure another function than the one differentiated.
    segment_loss(s, params, in, same, 2.5F, nullptr, &grads);
    const int checked = testing::expect_gradients_match(params, grads, [&](const StateDict& p) {
      return segment_loss(s, p, in, same, 2.5F, nullptr, nullptr);
    });
    // Guards against an empty pass: without a lower bound the test would succeed even if the
    // helper had compared nothing.
    EXPECT_GT(checked, 40);
  }
}

TEST(SegmentNetwork, ModelFileRoundTripsAndTakesItsDefaults) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  const SegmentGNN net({.n_feats = 7, .width = 8, .n_layers = 2, .n_edge_feats = 3});
  // The values after the weights are n_feats, width and n_edge_feats. The layer count is not
  // passed here, yet the network read back must have the same two layers for its scores to match.
  write_segment_checkpoint(dir / "a.pt", {net.state_dict(), 7, 8, 3});
  const SegmentGNN back = segment_network_from_checkpoint(read_segment_checkpoint(dir / "a.pt"));
  const SegmentInputs in = inputs(3, 4, {0, 1, 1, 2}, 7, 3);
  // The logits must be equal to the last bit, so the weights may not be rounded on their way
  // through the file.
  EXPECT_EQ(back.forward(in), net.forward(in));

  // Only the two required entries: width 96, no edge features.
  ModelRecord bare;
  // This network is built with the default width, so its weights fit the value the reader fills in
  // for the absent entry.
  bare.set("state_dict", SegmentGNN({.n_feats = 7}).state_dict());
  bare.set("n_feats", std::int64_t{7});
  write_model_record(dir / "bare.pt", bare);
  const SegmentCheckpoint c = read_segment_checkpoint(dir / "bare.pt");
  EXPECT_EQ(c.width, 96);
  EXPECT_EQ(c.n_edge_feats, 0);
  ModelRecord no_state;
  no_state.set("n_feats", std::int64_t{7});
  write_model_record(dir / "none.pt", no_state);
  EXPECT_THROW(read_segment_checkpoint(dir / "none.pt"), GnnModelError);
  // A parameter of another shape is refused rather than half loaded.
  StateDict wrong = net.state_dict();
  // The first entry is enc.0.weight, of shape 64 by 3. Turned to 3 by 64 it still holds 192
  // values, so a check of the element count alone would let it through.
  wrong[0].second.shape = {3, 64};
  EXPECT_THROW(segment_network_from_checkpoint({wrong, 7, 8, 3}), GnnModelError);
}

TEST(AdjustedRandIndex, TableOfCases) {
  using L = std::vector<std::int64_t>;
  struct Case {
    L truth, predicted;
    double want;
  };
  // The third row by hand: 2 pairs are together in both partitions, 6 in the truth and 3 in the
  // prediction, out of 15. Chance gives 6 * 3 / 15 = 1.2 and the maximum is (6 + 3) / 2 = 4.5, so
  // the index is (2 - 1.2) / (4.5 - 1.2) = 0.2424.
  const std::vector<Case> cases = {
      {{0, 0, 1, 1}, {5, 5, 9, 9}, 1.0},            // same partition, other names
      {{0, 0, 1, 1}, {0, 1, 0, 1}, -0.5},           // every pair judged the other way
      {{0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 2, 2}, 0.24242424242424243},
      {{0, 0, 0}, {7, 7, 7}, 1.0},                  // one cluster each
      {{0, 1, 2}, {2, 0, 1}, 1.0},                  // singletons each
      {{3}, {4}, 1.0},                              // fewer than two items
      {{}, {}, 1.0},
      {{0, 0, 0}, {0, 1, 2}, 0.0},                  // one cluster against singletons
  };
  // For one cluster each, singletons each and fewer than two items the formula comes to 0 / 0. The
  // function must return 1 there, so these rows keep NaN out of the metrics.
  for (const Case& c : cases) EXPECT_NEAR(adjusted_rand_index(c.truth, c.predicted), c.want, 1e-12) << c.want;
  // Labels are matched by position, so lists of different length have no meaning together and are
  // refused.
  EXPECT_THROW(adjusted_rand_index({0, 1}, {0}), std::invalid_argument);
  // Components: the marked edges joined, each named by one of its fragments.
  const auto comp = same_part_components(4, {0, 1, 1, 2, 2, 3}, {1, 0, 1});
  // Edges 0-1 and 2-3 are marked and 1-2 is not, which leaves the groups {0, 1} and {2, 3}. Only
  // equality is tested, because which fragment names a group is left open.
  EXPECT_EQ(comp[0], comp[1]);
  EXPECT_EQ(comp[2], comp[3]);
  EXPECT_NE(comp[0], comp[2]);
}

TEST(SegmentGraphSet, ReadsNumpyArchivesRefusesFaultsAndWritesWhatNumpyReads) {
  TempDir dir;
  const SegmentGraphSet set = load_segment_graph_set(seg_graphs(dir, "g.npz", 3));
  ASSERT_EQ(set.graphs.size(), 3u);
  EXPECT_EQ(set.n_feats, 7);
  EXPECT_EQ(set.n_edge_feats, 3);
  // The middle graph is used because its slices start and end inside the shared arrays, so a wrong
  // offset at either side would show.
  const SegmentGraph& g = set.graphs[1];
  EXPECT_EQ(g.points, 256);
  EXPECT_EQ(g.node_points.size(), static_cast<std::size_t>(g.nodes * 256 * 3));
  EXPECT_EQ(g.frag_label.size(), static_cast<std::size_t>(g.nodes));
  // An edge must be marked exactly when its two ends carry the same label. The loaded indices
  // count from this graph's own first fragment, as they index its `frag_label` directly.
  for (std::size_t e = 0; e < g.edge_count(); ++e)
    EXPECT_EQ(g.same_part[e] != 0, g.frag_label[static_cast<std::size_t>(g.edges[2 * e])] ==
                                       g.frag_label[static_cast<std::size_t>(g.edges[2 * e + 1])]);
  // Without edge features: width 0.
  EXPECT_EQ(load_segment_graph_set(seg_graphs(dir, "nx.npz", 2, {"del a['edge_feats']"})).n_edge_feats, 0);

  // Each row is a statement that spoils a good archive and a piece of the message expected for it.
  // In the offsets row, two graphs have three offsets; setting the middle one to the last plus 1
  // makes the last step go down.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"a['edges'][0, 1] = 99", "array 'edges' row 0 names fragment 99"},
      {"a['same_part'] = a['same_part'].astype(np.int64)", "array 'same_part' has dtype"},
      {"a['node_offsets'][1] = a['node_offsets'][2] + 1", "array 'node_offsets' decreases"},
      {"a['node_feats'][0, 0] = np.nan", "array 'node_feats' holds a value that is not finite"},
      {"del a['frag_label']", "array 'frag_label' is missing"},
      {"a['format'] = np.array('kinemora.graphs/1')", "array 'format' is not the one text"},
      {"a['node_offsets'] = np.array([0]); a['edge_offsets'] = np.array([0])", "holds no graph"},
  };
  for (const auto& [statement, message] : faults) {
    // The script builds the archive anew in each pass, so the faults do not add up.
    const fs::path file = seg_graphs(dir, "bad.npz", 2, {statement});
    // Caught by hand because the message is checked too. A load that succeeds reaches ADD_FAILURE,
    // and an exception of another type escapes and fails the test.
    try {
      load_segment_graph_set(file);
      ADD_FAILURE() << statement;
    } catch (const GraphSetError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << statement << ": " << e.what();
    }
  }

  // Written by us, read by numpy with the tabled dtypes and shapes, and by us again.
  write_segment_graph_set(dir / "ours.npz", set.graphs);
  // Three graphs need four offsets, hence the shape (4,). The last offset is the total, which
  // fixes the length of the other arrays. The points were half precision in the source archive, so
  // writing them back as float16 must lose nothing and the arrays can be compared exactly.
  const auto py = run_command(
      {"/usr/bin/python3", "-c",
       "import sys, numpy as np\n"
       "a = np.load(sys.argv[1], allow_pickle=False)\n"
       "assert str(a['format']) == 'kinemora.seggraphs/1'\n"
       "no, eo = a['node_offsets'], a['edge_offsets']\n"
       "assert no.dtype == np.int64 and eo.dtype == np.int64 and no.shape == (4,) and eo.shape == (4,)\n"
       "N, E = int(no[-1]), int(eo[-1])\n"
       "assert a['node_points'].dtype == np.float16 and a['node_points'].shape == (N, 256, 3)\n"
       "assert a['node_feats'].dtype == np.float32 and a['node_feats'].shape == (N, 7)\n"
       "assert a['frag_label'].dtype == np.int64 and a['frag_label'].shape == (N,)\n"
       "assert a['edges'].dtype == np.int64 and a['edges'].shape == (E, 2)\n"
       "assert a['same_part'].dtype == np.bool_ and a['same_part'].shape == (E,)\n"
       "assert a['edge_feats'].dtype == np.float32 and a['edge_feats'].shape == (E, 3)\n"
       "b = np.load(sys.argv[2], allow_pickle=False)\n"
       "for k in ['node_offsets', 'edge_offsets', 'node_points', 'node_feats', 'frag_label', 'edges', 'same_part',\n"
       "          'edge_feats']:\n"
       "    assert np.array_equal(a[k], b[k]), k\n"
       "print('ok')\n",
       (dir / "ours.npz").string(), (dir / "g.npz").string()});
  // A failed assert ends Python before its print, so this one line of output stands for all the
  // checks above.
  EXPECT_EQ(py.out, "ok\n");
  EXPECT_EQ(load_segment_graph_set(dir / "ours.npz").graphs[2].node_points, set.graphs[2].node_points);
  EXPECT_THROW(write_segment_graph_set(dir / "empty.npz", {}), GraphSetError);
}

// The same-part scores of two fragments in `model_dir`, as text.
std::string scores_text(const fs::path& model_dir) {
  const std::vector<AssemblyPart> frags = {
      AssemblyPart{shapes::as_part("frag_0", shapes::box(Vec3(0.3, 0.2, 0.1)))},
      AssemblyPart{shapes::as_part("frag_1", shapes::box(Vec3(0.1, 0.1, 0.1), Vec3(0.2, 0, 0)))},
      AssemblyPart{shapes::as_part("frag_2", shapes::box(Vec3(0.1, 0.1, 0.1), Vec3(0.3, 0, 0)))}};
  std::ostringstream out;
  // Seventeen significant digits tell any two doubles apart, so equal texts mean equal scores.
  out.precision(17);
  // The pair (0, 1) is asked for twice and (2, 1) with the larger index first, to exercise repeats
  // and key order.
  for (const auto& [pair, p] : predict_same_part(frags, {{0, 1}, {2, 1}, {0, 1}}, model_dir))
    out << pair.first << "," << pair.second << "=" << p << ";";
  for (const auto& [pair, p] : predict_cut_boundary(frags, {{0, 1}}, model_dir)) out << "cut=" << p;
  return out.str();
}

TEST(SegmentTrainer, TrainsWritesFilesTheirConsumersReadAndRepeatsByteForByte) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  // Five graphs are split into four for training and one held out, the counts the metrics file is
  // checked for below.
  const fs::path graphs = seg_graphs(dir, "graphs.npz", 5);
  const TrainRun run = train({"--graphs", graphs.string(), "--out", (dir / "a").string(), "--epochs", "3", "--width", "8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path models = dir / "a" / "models";

  std::istringstream lines(run.out);
  std::vector<std::string> report;
  for (std::string line; std::getline(lines, line);) report.push_back(line);
  // Fatal, since the lines below index `report` up to 3.
  ASSERT_EQ(report.size(), 4u) << run.out;
  EXPECT_EQ(report[0], "");
  EXPECT_EQ(report[1], "=== SEGMENT GNN (held-out robots) ===");
  // `rfind` with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(report[2].rfind("  edge acc ", 0), 0u) << report[2];
  EXPECT_NE(report[2].find("  same P/R "), std::string::npos) << report[2];
  EXPECT_EQ(report[3].rfind("  merge ARI ", 0), 0u) << report[3];
  EXPECT_NE(report[3].find("  part-count MAE "), std::string::npos) << report[3];

  // `weights_only=True` makes PyTorch refuse anything but tensors and plain values. Taking `list`
  // of a dict checks key order too, and `parse_constant` is called for NaN and Infinity, so either
  // one in the metrics raises. The edge layer's 19 inputs are 2 * 8 plus 3 edge features.
  const auto py = run_command(
      {"/usr/bin/python3", "-c",
       "import json, sys, torch\n"
       "c = torch.load(sys.argv[1], weights_only=True)\n"
       "assert list(c) == ['state_dict', 'n_feats', 'width', 'n_edge_feats'], list(c)\n"
       "assert c['n_feats'] == 7 and c['width'] == 8 and c['n_edge_feats'] == 3, c\n"
       "sd = c['state_dict']\n"
       "assert list(sd) == ['enc.0.weight', 'enc.0.bias', 'enc.2.weight', 'enc.2.bias', 'node0.0.weight',\n"
       "    'node0.0.bias', 'mp.0.0.weight', 'mp.0.0.bias', 'mp.1.0.weight', 'mp.1.0.bias', 'edge.0.weight',\n"
       "    'edge.0.bias', 'same_head.weight', 'same_head.bias'], list(sd)\n"
       "assert tuple(sd['edge.0.weight'].shape) == (8, 19) and tuple(sd['same_head.weight'].shape) == (1, 8)\n"
       "assert all(v.dtype == torch.float32 and v.device.type == 'cpu' for v in sd.values())\n"
       "def strict(token): raise ValueError(token)\n"
       "text = open(sys.argv[2], encoding='utf-8').read()\n"
       "assert not text.endswith('\\n')\n"
       "m = json.loads(text, parse_constant=strict)\n"
       "assert list(m) == ['device', 'epochs', 'width', 'n_edge_feats', 'n_train_graphs', 'n_test_graphs',\n"
       "    'edge_accuracy', 'same_precision', 'same_recall', 'merge_ari', 'part_count_mae'], list(m)\n"
       "assert m['device'] == 'cpu' and m['epochs'] == 3 and m['n_train_graphs'] == 4 and m['n_test_graphs'] == 1, m\n"
       "assert isinstance(m['merge_ari'], float) and isinstance(m['part_count_mae'], float), m\n"
       "assert 0 <= m['edge_accuracy'] <= 1, m\n"
       "print('ok')\n",
       (models / kSegmentModelFile).string(), (models / kSegmentMetricsFile).string()});
  EXPECT_EQ(py.out, "ok\n");

  // A fresh process reads the file through the predictor and gives the scores this one gives.
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  // The fork comes before this test's first use of the predictor. A forked child inherits its
  // parent's memory, so if the parent had scored first, a model it had already loaded could serve
  // the child in place of the file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must end in `_exit`: returning would run the rest of the test, and a normal exit
  // would flush buffers and run handlers copied from the parent.
  if (child == 0) {
    ::close(pipe_fd[0]);
    const std::string text = scores_text(models);
    const ssize_t wrote = ::write(pipe_fd[1], text.data(), text.size());
    ::_exit(wrote == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe_fd[1]);
  // The parent has to close its own write end before reading, or the loop would never see the end
  // of the data.
  std::string from_child;
  char buf[512];
  // Reads to the end before waiting for the child; the other way round, a child blocked on a full
  // pipe and a waiting parent would hang.
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) from_child.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string here = scores_text(models);
  EXPECT_EQ(from_child, here);
  // Keys as given ((2, 1) stays (2, 1)), a repeated pair once, every value a probability.
  EXPECT_NE(here.find("0,1="), std::string::npos) << here;
  EXPECT_NE(here.find("2,1="), std::string::npos) << here;
  // With a readable model, no fragments and no pairs still give an empty result.
  const auto same = predict_same_part({}, {}, models);
  EXPECT_TRUE(same.empty());

  // Same inputs, same bytes; one epoch more, other weights.
  ASSERT_EQ(train({"--graphs", graphs.string(), "--out", (dir / "b").string(), "--epochs", "3", "--width", "8"}).status, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the binary model; the metrics
  // are text and can be shown.
  EXPECT_TRUE(read_text_file(models / kSegmentModelFile) == read_text_file(dir / "b/models" / kSegmentModelFile));
  EXPECT_EQ(read_text_file(models / kSegmentMetricsFile), read_text_file(dir / "b/models" / kSegmentMetricsFile));
  ASSERT_EQ(train({"--graphs", graphs.string(), "--out", (dir / "c").string(), "--epochs", "4", "--width", "8"}).status, 0);
  // Shows that the byte comparison can fail: if training had no effect on the weights, the
  // equality above would prove nothing.
  EXPECT_FALSE(read_text_file(models / kSegmentModelFile) == read_text_file(dir / "c/models" / kSegmentModelFile));
  // The default graph file sits under the output folder.
  fs::create_directories(dir / "d" / "segments");
  fs::copy_file(graphs, dir / "d" / "segments" / "graphs.npz");
  ASSERT_EQ(train({"--out", (dir / "d").string(), "--epochs", "1", "--width", "4", "--device", "auto"}).status, 0);
  // The metrics record the device that was used, not the word `auto` from the command line.
  EXPECT_EQ(read_json_file(dir / "d/models" / kSegmentMetricsFile)["device"], "cpu");
}

TEST(SegmentTrainer, RefusesRunsThatCannotTrainAndLeavesOldFilesAlone) {
  TempDir dir;
  // One graph: nothing left to train on.
  const TrainRun one = train({"--graphs", seg_graphs(dir, "one.npz", 1).string(), "--out", dir.path().string(),
                              "--epochs", "1", "--width", "4"});
  // Status 1 means that a well-formed command could not be carried out; status 2, further down,
  // means that the command line itself was wrong.
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("training needs at least 2"), std::string::npos) << one.err;
  // The temporary folder is the output folder here, so a refused run must not even have created
  // `models` in it.
  EXPECT_FALSE(fs::exists(dir / "models"));
  // Usage errors before anything runs, and a device this trainer lacks.
  EXPECT_EQ(train({"--device", "gpu"}).status, 2);
  EXPECT_EQ(train({"--epochs", "many"}).status, 2);
  // Unlike `gpu`, `cuda` is an accepted value of the option, so it passes parsing and fails with
  // status 1 when the device is chosen.
  const TrainRun cuda = train({"--device", "cuda", "--out", dir.path().string()});
  EXPECT_EQ(cuda.status, 1);
  EXPECT_NE(cuda.err.find("device 'cuda' is not available"), std::string::npos) << cuda.err;
  // Without --graphs the run looks below its output folder, which does not exist, and must fail
  // without creating `models` there.
  const TrainRun missing = train({"--out", (dir / "nowhere").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(dir / "nowhere" / "models"));
}

TEST(SegmentPredictor, NoModelDamagedModelAndTheUnavailableReason) {
  TempDir dir;
  EXPECT_FALSE(segment_model_available(dir.path()));
  EXPECT_TRUE(predict_same_part({}, {{0, 1}}, dir.path()).empty());  // no fragment looked at
  EXPECT_TRUE(predict_cut_boundary({}, {{0, 1}}, dir.path()).empty());
  const auto reason = segment_model_unavailable(dir.path());
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("learned segmentation is unavailable"), std::string::npos) << *reason;
  EXPECT_NE(reason->find((dir / "segment_gnn.pt").string()), std::string::npos) << *reason;
  // A plain return, not a skip: the checks above hold without LibTorch and have already counted.
  if (!torch_io_available()) return;
  // The file exists under the expected name and begins like a zip archive but holds nothing more,
  // so it is found and then fails to load.
  dir.write("bad/segment_gnn.pt", "PK\x03\x04 truncated");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(segment_model_available(dir / "bad"));
  // Asked a second time on purpose: the answer stays the same, but the single newline counted
  // below shows that the warning is printed once.
  EXPECT_FALSE(segment_model_available(dir / "bad"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[WARNING] segmentation network model unavailable: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(segment_model_unavailable(dir / "bad")->find("cannot be read"), std::string::npos);
}

// The folder of the running test program, read from Linux's /proc. On failure the path is empty,
// and the caller then looks for the tool in the current directory.
fs::path bin_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

TEST(SegmentConversion, AFusedTwoBoxMeshUsesTheTrainedNetworkAndGivesAUrdfUrdfdomAccepts) {
  if (!fs::exists(bin_dir() / "tarvell-urdf")) GTEST_SKIP() << "tarvell-urdf is not built beside " << bin_dir();
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  // Training writes to the `models` folder below the temporary folder, which the first pass of the
  // loop hands to the tool as its model folder.
  ASSERT_EQ(train({"--graphs", seg_graphs(dir, "graphs.npz", 5).string(), "--out", dir.path().string(), "--epochs",
                   "3", "--width", "8"})
                .status,
            0);
  // A big box and a smaller one fused face to face into one closed shell.
  const geometry::TriMesh shell = shapes::revolved({{0, 2}, {4, 2}, {4, 1}, {7, 1}}, 4);
  std::ostringstream obj;
  for (Eigen::Index i = 0; i < shell.vertices.rows(); ++i)
    obj << "v " << shell.vertices(i, 0) << " " << shell.vertices(i, 1) << " " << shell.vertices(i, 2) << "\n";
  // OBJ counts vertices from 1 and the mesh from 0, hence the + 1.
  for (Eigen::Index i = 0; i < shell.faces.rows(); ++i)
    obj << "f " << shell.faces(i, 0) + 1 << " " << shell.faces(i, 1) + 1 << " " << shell.faces(i, 2) + 1 << "\n";
  dir.write("fused.obj", obj.str());
  // The `empty` folder is never created, so the second pass has no model. The conversion must
  // still succeed and report that learned segmentation is unavailable.
  for (const bool with_model : {true, false}) {
    const fs::path model_dir = with_model ? dir / "models" : dir / "empty";
    const std::string command = "cd '" + dir.path().string() + "' && TARVELL_NO_TELEMETRY=1 KINEMORA_USE_ML=1 " +
                                "KINEMORA_MODEL_DIR='" + model_dir.string() + "' '" +
                                (bin_dir() / "tarvell-urdf").string() +
                                "' convert fused.obj -o out --no-zip > out.txt 2> err.txt";
    // `std::system` returns a wait status, not the exit code, so it has to be taken apart with the
    // macros below.
    const int status = std::system(command.c_str());
    const std::string said = read_text_file(dir / "out.txt") + read_text_file(dir / "err.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    if (with_model) {
      EXPECT_NE(said.find("learned segmentation: the segmentation network"), std::string::npos) << said;
      EXPECT_EQ(said.find("learned segmentation is unavailable"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find("learned segmentation is unavailable"), std::string::npos) << said;
    }
    const fs::path urdf = dir / "out" / "fused.urdf";
    ASSERT_TRUE(fs::exists(urdf)) << said;
    // Needs `check_urdf` on the PATH; if it is missing the shell returns a nonzero status and the
    // check fails instead of being skipped.
    EXPECT_EQ(std::system(("check_urdf '" + urdf.string() + "' > /dev/null 2>&1").c_str()), 0) << said;
  }
}

}  // namespace
}  // namespace kinemora::ml
