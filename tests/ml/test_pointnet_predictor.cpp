// The point-cloud joint model at prediction time: model loading and its
// failures, the predictions made from its outputs, the agreement of threads
// and processes, and joint inference taking it when learning is on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "ml/pointnet_fixtures.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;

// The interface point handed to the predictor, which must come back unchanged as the joint's
// origin_xyz. The expected cloud in PredictionsFromTheHeads is built about the same point.
const Triple kInterface = {0.0, 0.0, 0.01};

class PointNetPredictorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test here tries to write a
    // checkpoint without LibTorch.
    if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  }
  TempDir dir_;
};

TEST_F(PointNetPredictorTest, MissingAndUnusableModelsAreUnavailable) {
  const auto parts = testing::small_assembly();
  EXPECT_FALSE(pointnet_available(dir_.path() / "nowhere"));
  EXPECT_FALSE(predict_joint_pointnet(parts[0], parts[1], kInterface, dir_.path() / "nowhere"));
  // A directory bearing the model's file name: the path exists, yet there is no file to read, so
  // existence alone must not count as available.
  fs::create_directories(dir_.path() / "as_dir" / kPointNetModelFile);
  EXPECT_FALSE(pointnet_available(dir_.path() / "as_dir"));

  PointNetCheckpoint eleven = testing::pointnet_checkpoint_of(PointNetJoint({.n_feats = 11, .width = 16}), true);
  PointNetCheckpoint short_stats = testing::random_pointnet();
  short_stats.feat_mu.pop_back();
  PointNetCheckpoint zero_spread = testing::random_pointnet();
  // The trainer cannot write this: feature_stats adds 1e-6 to each deviation, so even a constant
  // column has a spread above zero.
  zero_spread.feat_sd[3] = 0.0F;
  PointNetCheckpoint wrong_shape = testing::random_pointnet();
  wrong_shape.width = 32;  // its parameters are those of width 16
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> write;
  };
  // The inner lambda copies the checkpoint, so each Case owns the one it will write and does not
  // depend on the reference passed in here.
  const auto writing = [](const PointNetCheckpoint& c) {
    return [c](const fs::path& f) { write_pointnet_checkpoint(f, c); };
  };
  for (const Case& c : {Case{"garbage", [](const fs::path& f) { std::ofstream(f) << "PK\x03\x04 truncated"; }},
                        Case{"eleven_features", writing(eleven)}, Case{"short_statistics", writing(short_stats)},
                        Case{"zero_spread", writing(zero_spread)}, Case{"wrong_shape", writing(wrong_shape)}}) {
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    c.write(folder / kPointNetModelFile);
    ::testing::internal::CaptureStderr();
    // Both entry points are asked inside one capture, so the single warning counted below has to
    // cover the two calls together.
    EXPECT_FALSE(pointnet_available(folder)) << c.name;
    EXPECT_FALSE(predict_joint_pointnet(parts[0], parts[1], kInterface, folder)) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One line for the file, however often it is asked.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[WARNING] point-cloud model unavailable: " + (folder / kPointNetModelFile).string() + ": ", 0),
              0u)
        << err;
    // A good file written in its place is seen at the next call.
    write_pointnet_checkpoint(folder / kPointNetModelFile, testing::random_pointnet());
    // The bad and the good file can be written within one tick of the file system's clock. Moving
    // the time on by five seconds gives the new file a modification time that differs from the old
    // one's.
    fs::last_write_time(folder / kPointNetModelFile,
                        fs::last_write_time(folder / kPointNetModelFile) + std::chrono::seconds(5));
    EXPECT_TRUE(pointnet_available(folder)) << c.name;
  }
}

TEST_F(PointNetPredictorTest, PredictionsFromTheHeads) {
  const auto parts = testing::small_assembly();
  // The test builds the same 512-row cloud as the predictor should, four floats to a row. Rows 0
  // to 255 belong to the parent and 256 to 511 to the child, whose own axes decide the frame of
  // the answer.
  const std::vector<float> cloud = local_cloud(geometry::MeshRef(parts[0].mesh.vertices, parts[0].mesh.faces),
                                               geometry::MeshRef(parts[1].mesh.vertices, parts[1].mesh.faces), kInterface);
  std::vector<std::array<double, 3>> child_rows;
  for (std::size_t i = 256; i < 512; ++i) child_rows.push_back({cloud[4 * i], cloud[4 * i + 1], cloud[4 * i + 2]});
  const Eigen::Matrix3d V = principal_axes(child_rows);
  const auto column = [&](int k) { return Triple{V(0, k), V(1, k), V(2, k)}; };
  // The regression output (3, 0, 4) has length 5, so it becomes (0.6, 0, 0.8) in the child's
  // principal frame. V turns that into 0.6 of column 0 plus 0.8 of column 2.
  const Eigen::Vector3d mixed = (V * Eigen::Vector3d(3, 0, 4).normalized()).normalized();
  struct Case {
    std::string name;
    PointNetCheckpoint model;
    JointKind kind;
    std::optional<Triple> axis;
    double confidence;
  };
  const double e3 = std::exp(3.0);
  // The arguments are the type logits, the axis logits, the regression vector and whether the
  // regression head is to be used. Where both heads have a value they disagree, so the axis shows
  // which one was read: in the first case the class logits favour column 1, but the regression
  // vector wins. One logit of 3 against three zeros gives e^3 / (e^3 + 3), about 0.870; two tied
  // at 2 give 7.389 / 16.778, about 0.440.
  const std::vector<Case> cases = {
      {"regression", testing::constant_pointnet({0, 3, 0, 0}, {0, 5, 0}, {3, 0, 4}, true), JointKind::REVOLUTE,
       Triple{mixed[0], mixed[1], mixed[2]}, e3 / (e3 + 3)},
      {"zero regression takes the class column", testing::constant_pointnet({0, 0, 0, 3}, {0, 4, 0}, {0, 0, 0}, true),
       JointKind::PRISMATIC, column(1), e3 / (e3 + 3)},
      {"class head though a regression head exists", testing::constant_pointnet({0, 0, 3, 0}, {0, 0, 1}, {5, 0, 0}, false),
       JointKind::CONTINUOUS, column(2), e3 / (e3 + 3)},
      {"fixed has no axis", testing::constant_pointnet({3, 0, 0, 0}, {1, 0, 0}, {0, 0, 1}, true), JointKind::FIXED,
       std::nullopt, e3 / (e3 + 3)},
      {"ties take the lowest class", testing::constant_pointnet({1, 1, 1, 1}, {0, 0, 0}, {0, 0, 0}, false),
       JointKind::FIXED, std::nullopt, 0.25},
      {"tied axis logits take the least spread", testing::constant_pointnet({0, 2, 2, 0}, {0, 0, 0}, {0, 0, 0}, false),
       JointKind::REVOLUTE, column(0), std::exp(2.0) / (2 * std::exp(2.0) + 2)},
  };
  for (const Case& c : cases) {
    // One folder for each case, so no case can be answered with a model loaded for an earlier one.
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    write_pointnet_checkpoint(folder / kPointNetModelFile, c.model);
    const auto p = predict_joint_pointnet(parts[0], parts[1], kInterface, folder);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->parent, "base");
    EXPECT_EQ(p->child, "rod");
    EXPECT_EQ(p->source, "ml:pointnet");
    EXPECT_EQ(p->origin_xyz, kInterface);
    EXPECT_EQ(p->kind, c.kind) << c.name;
    EXPECT_NEAR(p->confidence, c.confidence, 1e-6) << c.name;
    EXPECT_FALSE(p->limits || p->actuated || p->mimic || p->is_loop) << c.name;
    // Fatal on a mismatch, because the block below dereferences both axes once the expected one is
    // present.
    ASSERT_EQ(p->axis.has_value(), c.axis.has_value()) << c.name;
    if (c.axis) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*p->axis)[k], (*c.axis)[k], 1e-6) << c.name;
      EXPECT_NEAR(std::hypot((*p->axis)[0], (*p->axis)[1], (*p->axis)[2]), 1.0, 1e-9) << c.name;
    }
  }
}

// Every output bit of the predictions of one model over the assembly's pairs.
std::string fingerprint(const fs::path& folder) {
  const auto parts = testing::small_assembly();
  std::string s;
  char hex[3];
  // Appends the raw bytes as two hex digits each, so a difference in the last bit of a double
  // shows, as would 0.0 against -0.0. The buffer holds two digits and the terminator.
  const auto add = [&](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(p)[i]);
      s += hex;
    }
  };
  // The pairs (1, 2) and (2, 1) join the same parts with parent and child exchanged. The interface
  // point depends on the pair as well: (1, 2) is asked at (0.01, 0, 0.1) and (2, 1) at (0.02, 0,
  // 0.05).
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {0, 2}, {2, 1}}) {
    const auto p = predict_joint_pointnet(parts[a], parts[b], {0.01 * a, 0.0, 0.05 * b}, folder);
    // One pair without a prediction gives up the whole fingerprint, so callers must rule out
    // "none" before they take equality as agreement.
    if (!p) return "none";
    add(&p->confidence, sizeof p->confidence);
    s += to_string(p->kind);
    if (p->axis) add(p->axis->data(), sizeof(double) * 3);
    s += ";";
  }
  return s;
}

// Run in a fresh process by the test below: prints the fingerprint of the
// model folder it is given.
TEST(PointNetFreshProcess, PrintsTheFingerprintOfItsFolder) {
  // The variable is set by fresh_process_fingerprint; in an ordinary run of the suite this test
  // skips itself.
  const char* folder = std::getenv("KINEMORA_TEST_POINTNET_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by ThreadsAndProcessesGiveIdenticalAnswers";
  std::printf("fingerprint=%s\n", fingerprint(folder).c_str());
}

// Runs this same test binary again, filtered to the printing test above, and cuts the fingerprint
// out of what it prints. The child inherits the variable, so it has to be set before the command
// starts.
std::string fresh_process_fingerprint(const fs::path& folder) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const ScopedEnv env("KINEMORA_TEST_POINTNET_FOLDER", folder.string());
  const std::string output =
      kinemora::testing::run_command({self.string(), "--gtest_filter=PointNetFreshProcess.*"}).out;
  const auto at = output.find("fingerprint=");
  // Returning the child's output in place of a fingerprint makes the caller's comparison fail with
  // that output in its message.
  if (at == std::string::npos) return "no fingerprint in: " + output;
  // 12 is the length of "fingerprint=". The text runs up to the next newline; without one, the
  // count is huge and substr takes the rest.
  return output.substr(at + 12, output.find('\n', at) - at - 12);
}

TEST_F(PointNetPredictorTest, ThreadsAndProcessesGiveIdenticalAnswers) {
  write_pointnet_checkpoint(dir_.path() / kPointNetModelFile, testing::random_pointnet(11));
  // Loaded first by a process that has never seen it.
  const std::string theirs = fresh_process_fingerprint(dir_.path());
  const std::string one = fingerprint(dir_.path());
  // Without this check, a model that no one can load would give "none" everywhere and pass each
  // comparison.
  ASSERT_NE(one, "none");
  EXPECT_EQ(theirs, one);

  // Sized before the threads start and never resized, so each thread writes only its own element
  // and needs no lock. The index is captured by value because the loop changes it, and the results
  // are read only after the joins.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = fingerprint(dir_.path()); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

TEST_F(PointNetPredictorTest, JointInferenceTakesTheModelWhenLearningIsOn) {
  // A type logit of 12 against three zeros makes the model answer revolute with a confidence of
  // about 0.99998, whatever the parts look like.
  write_pointnet_checkpoint(dir_.path() / kPointNetModelFile,
                            testing::constant_pointnet({0, 12, 0, 0}, {0, 0, 4}, {0, 0, 0}, false));
  const ScopedEnv model_dir("KINEMORA_MODEL_DIR", dir_.path().string());
  const auto inferred = [] { return testing::inferred_by_the_pass(testing::small_assembly()); };
  {
    const ScopedEnv use_ml("KINEMORA_USE_ML", "1");
    const auto joints = inferred();
    ASSERT_EQ(joints.size(), 2u);
    for (const auto& j : joints) EXPECT_EQ(j.source, "ml:pointnet") << j.parent << "->" << j.child;
    // The graph network, when present, is asked first.
    write_gnn_checkpoint(dir_.path() / kGnnModelFile,
                         testing::checkpoint_of(testing::random_network(), true, true));
    for (const auto& j : inferred()) EXPECT_NE(j.source, "ml:pointnet") << j.parent << "->" << j.child;
    fs::remove(dir_.path() / kGnnModelFile);
  }
  {
    // The model folder is still named by KINEMORA_MODEL_DIR and still holds its file, so only the
    // missing switch can keep the model from being used.
    const ScopedEnv use_ml("KINEMORA_USE_ML", std::nullopt);
    for (const auto& j : inferred()) EXPECT_NE(j.source, "ml:pointnet");
  }
}

}  // namespace
}  // namespace kinemora::ml
