// The graph network over an assembly: model loading and its failures, the
// predictions made from its outputs, and the agreement of threads and
// processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/model_cache.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "ml/gnn_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;

// Exercises graph-network prediction through real model files written into temporary folders. A
// test builds a network, often with zeroed weights so that its answers are known, saves it, and
// asks for joint or structure predictions over a small assembly and these contact edges. Expected
// kinds, axes and confidences are then worked out from the biases that went into the file. Further
// tests compare threads and a forked process bit by bit, and check how environment settings choose
// the model folder and switch learning on.
const std::vector<features::ContactEdge> kEdges = {{0, 1, {0.0, 0.0, 0.01}}, {1, 2, {0.0, 0.0, 0.16}}};

// Each test gets a new object and with it a new folder, so a model written by one test is not
// found by the next. Every test here relies on writing or reading a model file, hence the skip
// when the LibTorch module is absent.
class GnnPredictorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  }
  TempDir dir_;
};

TEST_F(GnnPredictorTest, MissingAndUnusableModelsAreUnavailable) {
  EXPECT_FALSE(gnn_available(dir_.path() / "nowhere"));
  // A directory that bears the model's file name must count as no model, so existence of the path
  // alone is not enough.
  fs::create_directories(dir_.path() / "as_dir" / kGnnModelFile);
  EXPECT_FALSE(gnn_available(dir_.path() / "as_dir"));
  EXPECT_TRUE(predict_graph(testing::small_assembly(), kEdges, dir_.path() / "nowhere").empty());

  GnnCheckpoint no_feats = testing::checkpoint_of(testing::random_network(), true, true);
  // The file stays readable and its tensors are intact; what disagrees is the declared feature
  // count, so the failure comes when the weights are fitted to the network.
  no_feats.n_feats = 99;  // the node block's weights no longer fit
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> write;
  };
  for (const Case& c : {Case{"garbage", [](const fs::path& f) { std::ofstream(f) << "not a model"; }},
                        Case{"wrong_shape", [&](const fs::path& f) { write_gnn_checkpoint(f, no_feats); }}}) {
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    c.write(folder / kGnnModelFile);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(gnn_available(folder)) << c.name;
    // Asked twice on purpose: the second call must give the same answer without a second warning.
    EXPECT_FALSE(gnn_available(folder)) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One line for the file, however often it is asked.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("[WARNING] graph network model unavailable: " + (folder / kGnnModelFile).string()),
              std::string::npos)
        << err;
    // A good file written in its place is seen at the next call.
    write_gnn_checkpoint(folder / kGnnModelFile, testing::checkpoint_of(testing::random_network(), true, true));
    // Moves the modification time five seconds on, so the replacement differs in time from the
    // rejected file even where timestamps are coarse or both writes fall within one tick.
    fs::last_write_time(folder / kGnnModelFile, fs::last_write_time(folder / kGnnModelFile) + std::chrono::seconds(5));
    EXPECT_TRUE(gnn_available(folder)) << c.name;
  }
}

// A network whose heads answer their biases alone.
GnnCheckpoint constant_heads(const std::vector<float>& type, const std::vector<float>& axis_class,
                             const std::vector<float>& axis_reg, float actuated, bool has_act, bool has_reg) {
  GraphNetwork net({.n_feats = 7, .width = 8});
  StateDict sd = net.state_dict();
  // Zeroing the hidden layers as well as the heads makes the answer the same for any part and any
  // edge. The biases set below are the sole non-zero values.
  for (auto& [name, t] : sd) std::fill(t.data.begin(), t.data.end(), 0.0F);
  testing::param_of(sd, "type_head.bias").data = type;
  testing::param_of(sd, "axis_head.bias").data = axis_class;
  testing::param_of(sd, "axis_reg_head.bias").data = axis_reg;
  testing::param_of(sd, "actuated_head.bias").data = {actuated};
  net.load_state_dict(sd);
  return testing::checkpoint_of(net, has_act, has_reg);
}

TEST_F(GnnPredictorTest, PredictionsFromTheHeads) {
  const auto parts = testing::small_assembly();
  // Expected axes are columns of the child's own principal frame, computed from the same sampled
  // cloud the node carries. Using that cloud instead of the exact rod shape keeps sampling effects
  // out of the comparison.
  const Eigen::Matrix3d rod_frame = principal_axes([&] {
    std::vector<std::array<double, 3>> rows;
    const auto cloud = node_cloud(parts[1]);
    for (std::size_t i = 0; i < kNodePoints; ++i) rows.push_back({cloud[3 * i], cloud[3 * i + 1], cloud[3 * i + 2]});
    return rows;
  }());
  const auto column = [&](int k) { return Triple{rod_frame(0, k), rod_frame(1, k), rod_frame(2, k)}; };
  struct Case {
    std::string name;
    GnnCheckpoint model;
    JointKind kind;
    std::optional<Triple> axis;
    std::optional<bool> actuated;
  };
  // Each case switches one decision. A regression of (0, 0, 5) picks the third column whatever its
  // length; a zero vector has no direction, so class 1 gives the second. With the regression flag
  // off, (5, 0, 0) is ignored. Actuation logits 5 and -5 become true and false, while 0 is
  // undecided and stays empty. Fixed joints drop both axis and actuation, even with a logit of 5.
  const std::vector<Case> cases = {
      {"regression", constant_heads({0, 3, 0, 0}, {2, 0, 0}, {0, 0, 5}, 5.0F, true, true), JointKind::REVOLUTE,
       column(2), true},
      {"zero regression takes the class column", constant_heads({0, 0, 0, 3}, {0, 4, 0}, {0, 0, 0}, -5.0F, true, true),
       JointKind::PRISMATIC, column(1), false},
      {"class head", constant_heads({0, 0, 3, 0}, {0, 0, 1}, {5, 0, 0}, 0.0F, true, false), JointKind::CONTINUOUS,
       column(2), std::nullopt},
      {"no actuation head", constant_heads({0, 3, 0, 0}, {1, 0, 0}, {0, 0, 0}, 5.0F, false, false),
       JointKind::REVOLUTE, column(0), std::nullopt},
      {"fixed has no axis", constant_heads({3, 0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 5.0F, true, true), JointKind::FIXED,
       std::nullopt, std::nullopt},
      {"ties take the lowest class", constant_heads({1, 1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0.0F, true, false),
       JointKind::FIXED, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    write_gnn_checkpoint(folder / kGnnModelFile, c.model);
    const auto preds = predict_graph(parts, kEdges, folder);
    ASSERT_EQ(preds.size(), 2u) << c.name;
    // Keyed by part indices in the order of the contact edge: parent first, child second. The
    // origin below is that edge's interface point, unchanged.
    const JointPrediction& p = preds.at({0, 1});
    EXPECT_EQ(p.parent, "base");
    EXPECT_EQ(p.child, "rod");
    EXPECT_EQ(p.source, "ml:gnn");
    EXPECT_EQ(p.origin_xyz, (Triple{0.0, 0.0, 0.01}));
    EXPECT_EQ(p.kind, c.kind) << c.name;
    EXPECT_EQ(p.actuated, c.actuated) << c.name;
    ASSERT_EQ(p.axis.has_value(), c.axis.has_value()) << c.name;
    if (c.axis) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*p.axis)[k], (*c.axis)[k], 1e-6) << c.name;
    }
    StateDict sd = c.model.state_dict;
    const std::vector<float> tb = testing::param_of(sd, "type_head.bias").data;
    // Confidence is the softmax probability of the chosen kind. Biases {0, 3, 0, 0} give e^3 /
    // (e^3 + 3), about 0.870, and the four-way tie gives 0.25.
    double denom = 0.0;
    for (const float v : tb) denom += std::exp(v);
    EXPECT_NEAR(p.confidence, std::exp(*std::max_element(tb.begin(), tb.end())) / denom, 1e-9) << c.name;
  }
}

// Every output bit of a prediction, for comparing runs.
std::string fingerprint(const std::map<joints::PartPair, JointPrediction>& preds,
                        const std::map<joints::PartPair, double>& structure) {
  std::string s;
  // Appends raw bytes, not printed digits, so a difference in the last bit of a double shows.
  const auto add = [&](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
  for (const auto& [key, p] : preds) {
    // Fields go in one by one: copying the whole struct would take in padding and string pointers,
    // which differ between equal predictions. The map iterates in key order, so equal results give
    // equal strings.
    add(&p.confidence, sizeof p.confidence);
    add(&p.kind, sizeof p.kind);
    if (p.axis) add(p.axis->data(), sizeof(double) * 3);
    s += p.actuated ? (*p.actuated ? 'T' : 'F') : '-';
  }
  for (const auto& [key, v] : structure) add(&v, sizeof v);
  return s;
}

TEST_F(GnnPredictorTest, ThreadsAndProcessesGiveIdenticalAnswers) {
  write_gnn_checkpoint(dir_.path() / kGnnModelFile, testing::checkpoint_of(testing::random_network(11), true, true));
  const auto parts = testing::small_assembly();
  // The pair (0, 2) is not among the contact edges: structure is asked for candidates, not just
  // for touching parts.
  const std::vector<joints::PartPair> pairs = {{0, 1}, {1, 2}, {0, 2}};
  const auto run = [&] {
    return fingerprint(predict_graph(parts, kEdges, dir_.path()), predict_structure(parts, pairs, dir_.path()));
  };
  const std::string one = run();
  ASSERT_FALSE(one.empty());

  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // The index is captured by value and every thread writes to its own element of a vector sized
  // beforehand, so the threads share no written element.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = run(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);

  // A fresh process (its own model load) gives the same bits.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child computes on its own and leaves through _exit, so it neither runs the remaining
    // tests nor flushes buffers copied from the parent.
    const std::string mine = run();
    [[maybe_unused]] const auto n = ::write(fds[1], mine.data(), mine.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string theirs;
  char buf[4096];
  // Reads to end of file before waiting for the child. The end arrives because the parent has
  // closed its own write end; waiting first could block both sides if the answer filled the pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(theirs, one);
}

TEST_F(GnnPredictorTest, StructureProbabilitiesPerCandidate) {
  write_gnn_checkpoint(dir_.path() / kGnnModelFile, testing::checkpoint_of(testing::random_network(3), true, true));
  const auto parts = testing::small_assembly();
  EXPECT_TRUE(predict_structure(parts, {}, dir_.path()).empty());
  // Direction matters in the key: (0, 1) and (1, 0) are separate candidates, so three pairs give
  // three entries.
  const auto probs = predict_structure(parts, {{0, 1}, {1, 0}, {1, 2}}, dir_.path());
  ASSERT_EQ(probs.size(), 3u);
  for (const auto& [pair, p] : probs) EXPECT_TRUE(p >= 0.0 && p <= 1.0);
  EXPECT_THROW(predict_structure(parts, {{0, 5}}, dir_.path()), std::out_of_range);
}

TEST_F(GnnPredictorTest, JointInferenceTakesTheNetworkWhenLearningIsOn) {
  write_gnn_checkpoint(dir_.path() / kGnnModelFile,
                       constant_heads({0, 0, 0, 12}, {0, 0, 4}, {0, 0, 0}, 5.0F, true, false));
  const ScopedEnv model_dir("KINEMORA_MODEL_DIR", dir_.path().string());
  const auto inferred = [] { return testing::inferred_by_the_pass(testing::small_assembly()); };
  {
    const ScopedEnv use_ml("KINEMORA_USE_ML", "1");
    const auto joints = inferred();
    ASSERT_EQ(joints.size(), 2u);
    for (const auto& j : joints) EXPECT_EQ(j.source, "ml:gnn") << j.parent << "->" << j.child;
  }
  {
    // Unsets the variable for this block, so learning is off although a usable model is still in
    // the configured folder.
    const ScopedEnv use_ml("KINEMORA_USE_ML", std::nullopt);
    for (const auto& j : inferred()) EXPECT_NE(j.source, "ml:gnn");
  }
}

TEST(ModelLookup, SettingThenTrainerOutputThenShippedModels) {
  // The sources are added from the weakest to the strongest, so each step shows the new one
  // overriding those before it. The working directory is moved first because the trainer's folder
  // is a relative path.
  TempDir work, data;
  const kinemora::testing::ScopedCwd cwd(work.path());
  const ScopedEnv data_dir("KINEMORA_DATA_DIR", data.path().string());
  const ScopedEnv unset("KINEMORA_MODEL_DIR", std::nullopt);
  EXPECT_EQ(resolve_model_dir(kGnnModelFile), fs::path("out/corpus/models"));  // nothing anywhere
  data.write(std::string("models/") + kGnnModelFile, "x");
  EXPECT_EQ(resolve_model_dir(kGnnModelFile), data.path() / "models");
  work.write(std::string("out/corpus/models/") + kGnnModelFile, "x");
  EXPECT_EQ(resolve_model_dir(kGnnModelFile), fs::path("out/corpus/models"));
  // This folder does not exist, yet it is returned: an explicit setting is taken as given, without
  // a search for the file.
  const ScopedEnv set("KINEMORA_MODEL_DIR", "elsewhere");
  EXPECT_EQ(resolve_model_dir(kGnnModelFile), fs::path("elsewhere"));
}

}  // namespace
}  // namespace kinemora::ml
