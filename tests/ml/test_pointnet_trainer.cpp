// The point-cloud joint network's trainer and the masked-point pretraining:
// the point-cloud set read from numpy-written archives, the robot split and
// the feature statistics, the loss gradients against finite differences,
// the metrics, the chamfer distance, and whole runs whose files PyTorch,
// CPython's json, the predictor and a conversion read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "kinemora/cli/train_pointnet_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/masked_pretrain.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "kinemora/ml/pointnet_trainer.hpp"
#include "ml/gnn_fixtures.hpp"
#include "ml/gradient_check.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::run_command;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;

// The script lies in the ml folder beside the fixtures folder, hence the step up to the parent.
const fs::path kScript = fs::path(KINEMORA_TEST_FIXTURES).parent_path() / "ml" / "pointcloud_set.py";

// A numpy-written point-cloud set of `rows` examples over `robots` robots,
// then the script's options and statements.
fs::path pointcloud_set(const TempDir& dir, const std::string& name, int robots, int rows,
                        const std::vector<std::string>& extra = {}) {
  // The script takes the output path, the number of robots and the number of rows by position.
  // What follows is either an option such as --stored or a Python statement that edits the
  // dictionary of arrays, named a, before it is saved.
  std::vector<std::string> argv{"/usr/bin/python3", kScript.string(), (dir / name).string(), std::to_string(robots),
                                std::to_string(rows)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto r = run_command(argv);
  // Not fatal, since gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a failure the path is still returned, and the caller then fails on the file.
  EXPECT_EQ(r.exit_code, 0) << name;
  return dir / name;
}

struct ProgramRun {
  int status;
  std::string out, err;
};

// Calls a command's entry point within the test process, with string streams in place of the
// terminal. Standard output and error are kept apart, so a test can demand that one of them stays
// empty.
template <class Main>
ProgramRun run_main(Main main, const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  cli::Console console{out, err};
  const int status = main(argv, console);
  return {status, out.str(), err.str()};
}
ProgramRun train(const std::vector<std::string>& argv) { return run_main(cli::train_pointnet_main, argv); }
ProgramRun pretrain(const std::vector<std::string>& argv) { return run_main(cli::pretrain_main, argv); }

// Empty lines are kept, also a leading one, but a final newline adds no entry: "\na\n" gives ""
// and "a". The six-line report counts below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(PointCloudSet, ReadsTheLayoutAndReplacesNonFiniteFeatures) {
  TempDir dir;
  // The same set is read with the script's --stored option and without it, and both archives must
  // give the same values.
  for (const bool stored : {false, true}) {
    std::vector<std::string> extra{"a['feats'][1, 2] = np.nan", "a['feats'][2, 3] = np.inf",
                                   "a['feats'][3, 4] = -np.inf"};
    if (stored) extra.push_back("--stored");
    const PointCloudSet set = load_pointcloud_set(pointcloud_set(dir, stored ? "s.npz" : "c.npz", 4, 12, extra));
    EXPECT_EQ(set.rows, 12u);
    EXPECT_EQ(set.points, 512u);
    EXPECT_EQ(set.n_feats, 10);
    // 12 rows of 512 points with four floats each, 24576 in all, in one flat array. Point p of row
    // r therefore starts at (512 * r + p) * 4.
    EXPECT_EQ(set.clouds.size(), 12u * 512 * 4);
    EXPECT_EQ(set.clouds[4 * 256 + 3], 1.0F);  // the first child row's flag
    EXPECT_EQ(set.clouds[3], 0.0F);
    // Features are flat with ten to a row, so the edited entries [1, 2], [2, 3] and [3, 4] are
    // found at 12, 23 and 34. NaN becomes zero and the infinities become the largest finite floats
    // of their sign.
    EXPECT_EQ(set.feats[12], 0.0F);
    EXPECT_EQ(set.feats[23], std::numeric_limits<float>::max());
    EXPECT_EQ(set.feats[34], std::numeric_limits<float>::lowest());
    EXPECT_EQ(set.type[5], 1);
    EXPECT_EQ(set.robot_id.back(), 3);
  }
}

TEST(PointCloudSet, BadArchivesNameTheArray) {
  TempDir dir;
  // Each case pairs a statement that spoils one array with a piece of the message it must cause. A
  // cloud of 511 points cannot be halved into parent and child, and type 4 is just past the last
  // of the four classes, 0 to 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"del a['robot_id']", "'robot_id' is missing"},
      {"a['points'] = a['points'][:, :, :3]", "'points' has shape"},
      {"a['points'] = a['points'][:, :511]", "odd number of rows"},
      {"a['points'][0, 0, 0] = np.inf", "'points' holds a value that is not finite"},
      {"a['type'][2] = 4", "'type' row 2 is 4"},
      {"a['axis'] = a['axis'][1:]", "'axis' has shape"},
      {"a['articulated'] = a['articulated'].astype(np.int8)", "'articulated' has dtype |i1"},
      {"a['feats'] = np.array([object()] * len(a['type']), dtype=object)", "object arrays"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [statement, message] = cases[i];
    const fs::path file = pointcloud_set(dir, "bad" + std::to_string(i) + ".npz", 2, 4, {statement});
    try {
      load_pointcloud_set(file);
      // Reached only when the load did not throw. An exception of another type is not caught here,
      // and gtest reports it as a failure of the test.
      ADD_FAILURE() << statement;
    } catch (const PointNetTrainingError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << statement << "\n" << e.what();
    }
  }
}

TEST(PointNetTrainerPieces, SplitKeepsRobotsWholeAndStatisticsComeFromTrainingRows) {
  // Robots 7, 3 and 9 in an order of their own, ten of each.
  std::vector<std::int64_t> ids;
  // The ids cycle through four robots, so the rows of one robot are spread over the whole list. A
  // split that simply cut the list in two would put the same robot on both sides.
  for (int i = 0; i < 40; ++i) ids.push_back(std::vector<std::int64_t>{7, 3, 9, 12}[static_cast<std::size_t>(i % 4)]);
  const RobotSplit split = split_by_robot(ids, 0);
  EXPECT_EQ(split.test_robots, 1u);
  EXPECT_EQ(split.test.size(), 10u);
  EXPECT_EQ(split.train.size() + split.test.size(), ids.size());
  // With one robot held out, each test row must carry the same id, and the ten rows counted above
  // are then all that robot has.
  for (const std::size_t i : split.test) EXPECT_EQ(ids[i], ids[split.test.front()]);
  EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
  // The split depends on the seed and the set of ids only, not their order or count.
  std::vector<std::int64_t> fewer = {12, 9, 3, 7};
  // The row numbers of the two lists do not correspond, so the held-out robots are compared by id.
  // In the short list each robot has a single row.
  EXPECT_EQ(ids[split.test.front()], fewer[split_by_robot(fewer, 0).test.front()]);
  std::size_t differs = 0;
  // Adds one for each seed from 1 to 7 that gives another split. A single difference is enough,
  // since with four robots to choose from several seeds may well pick the same one.
  for (std::int64_t seed = 1; seed < 8; ++seed) differs += split_by_robot(ids, seed).test != split.test;
  EXPECT_GT(differs, 0u);
  // Twelve robots hold out three.
  std::vector<std::int64_t> twelve(24);
  // Integer division gives two neighbouring rows to each robot: rows 0 and 1 to robot 0, rows 22
  // and 23 to robot 11.
  for (std::size_t i = 0; i < 24; ++i) twelve[i] = static_cast<std::int64_t>(i / 2);
  EXPECT_EQ(split_by_robot(twelve, 0).test_robots, 3u);

  // Mean and population deviation (+1e-6) over the listed rows only; a constant column has 1e-6.
  const std::vector<float> feats = {1, 5, 3, 5, 100, 5};  // three rows of two
  // Rows 0 and 1 hold 1 and 3 in the first column: mean 2, population deviation 1, where the
  // sample formula would give 1.414. The 100 in row 2 is not listed; counting it would move the
  // mean to about 34.67.
  const FeatureStats s = feature_stats(feats, 2, {0, 1});
  EXPECT_FLOAT_EQ(s.mu[0], 2.0F);
  EXPECT_FLOAT_EQ(s.sd[0], 1.0F + 1e-6F);
  EXPECT_FLOAT_EQ(s.mu[1], 5.0F);
  EXPECT_FLOAT_EQ(s.sd[1], 1e-6F);
}

// Three examples of six points (three parent, three child), three features:
// a revolute, a fixed and a prismatic joint.
PointBatch small_batch() {
  PointBatch b;
  b.rows = 3;
  b.points = 6;
  Rng rng(5);
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t p = 0; p < 6; ++p) {
      // Coordinates lie between -1 and 1. The generator is seeded with a constant, so every call
      // of this function builds the same batch.
      for (int c = 0; c < 3; ++c) b.clouds.push_back(static_cast<float>(2.0 * uniform01(rng) - 1.0));
      b.clouds.push_back(p >= 3 ? 1.0F : 0.0F);
    }
  for (int i = 0; i < 9; ++i) b.feats.push_back(static_cast<float>(uniform01(rng) - 0.5));
  b.type = {1, 0, 3};
  // The fixed joint in the middle row has no axis, so its class 0 and its zero vector are only
  // fillers. The articulated flag of 0 is what keeps them out of the loss.
  b.axis_cls = {2, 0, 1};
  b.axis_reg = {0.1F, -0.2F, 0.97F, 0, 0, 0, 0.3F, 0.9F, -0.3F};
  b.articulated = {1, 0, 1};
  return b;
}

TEST(PointNetTrainerPieces, GradientsMatchFiniteDifferences) {
  const PointBatch batch = small_batch();
  const PointNetworkSettings settings{.n_feats = 3, .width = 8};
  StateDict params = PointNetJoint(settings, 4).state_dict();
  const std::array<float, 4> cw = {0.5F, 1.0F, 2.0F, 1.5F};
  const Rng dropout_start(99);  // the same dropout mask on every call
  const auto loss_at = [&](const StateDict& p, StateDict* grads) {
    // The generator is copied on each call, so each evaluation draws the same dropout mask. With a
    // generator that ran on, the two sides of a finite difference would come from different masks
    // and their difference would not be a derivative.
    Rng dropout = dropout_start;
    return pointnet_batch_loss(settings, p, batch, cw, &dropout, grads);
  };
  StateDict grads = zeros_like(params);
  const double loss = loss_at(params, &grads);
  EXPECT_TRUE(std::isfinite(loss));
  // Compared exactly: asking for gradients must not change the loss by even a bit.
  EXPECT_EQ(loss, loss_at(params, nullptr));
  // The callback evaluates the loss at shifted parameters and passes no place for gradients, so
  // the analytic values in grads stay as they were computed above.
  EXPECT_GT(testing::expect_gradients_match(params, grads, [&](const StateDict& p) { return loss_at(p, nullptr); }),
            50);
}

TEST(PointNetTrainerPieces, RotationKeepsDistancesAndFlags) {
  const PointBatch batch = small_batch();
  Rng rng(8);
  const Eigen::Matrix3d R = rand_rotations(1, rng).front();
  std::vector<float> turned(6 * 4);
  rotate_cloud(batch.clouds.data(), 6, R, turned.data());
  for (std::size_t p = 0; p < 6; ++p) {
    const Eigen::Vector3d before(batch.clouds[4 * p], batch.clouds[4 * p + 1], batch.clouds[4 * p + 2]);
    const Eigen::Vector3d after(turned[4 * p], turned[4 * p + 1], turned[4 * p + 2]);
    // Lengths alone would also survive a separate rotation of each point, so the next check
    // compares with R itself. The fourth value is a flag and not a coordinate, and must be copied
    // exactly.
    EXPECT_NEAR(after.norm(), before.norm(), 1e-6) << p;
    EXPECT_LT((after - R * before).norm(), 1e-6) << p;  // every point by the same R
    EXPECT_EQ(turned[4 * p + 3], batch.clouds[4 * p + 3]) << p;
  }
}

TEST(PointNetTrainerPieces, AFixedOnlyBatchIsTheWeightedTypeLossAlone) {
  PointBatch batch = small_batch();
  batch.articulated = {0, 0, 0};
  // The last row is typed continuous but marked as not articulated, and the axis targets of
  // small_batch are still in place. The loss must therefore go by the flag and not by the type to
  // leave the axis terms out.
  batch.type = {0, 0, 2};
  const PointNetworkSettings settings{.n_feats = 3, .width = 8};
  PointNetJoint net(settings, 4);
  const std::array<float, 4> cw = {0.5F, 1.0F, 2.0F, 1.5F};
  const PointNetworkOutputs out = net.forward(batch.clouds, batch.feats, 3, 6);
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto y = static_cast<std::size_t>(batch.type[i]);
    // Cross-entropy weighted by class and divided by the sum of the weights, not by the number of
    // rows. Here the divisor is 0.5 + 0.5 + 2.0 = 3.0, which happens to equal the row count.
    num += cw[y] * -std::log(softmax_probability(&out.tlog[4 * i], 4, y));
    den += cw[y];
  }
  // No dropout generator is passed, so the loss is computed without dropout and can be compared
  // with the plain forward pass above.
  EXPECT_NEAR(pointnet_batch_loss(settings, net.state_dict(), batch, cw, nullptr, nullptr), num / den, 1e-6);
}

TEST(PointNetTrainerPieces, MetricsChooseTheHeadAndWriteMissingValuesAsNull) {
  PointHeldOut s;
  s.n_train = 30;
  s.n_test = 7;
  // Each pair is the number right and the number held out for one class: two of three fixed joints
  // and four of four revolute ones. Together that is the 6 of 7 set below.
  s.per_type[0] = {2, 3};
  s.per_type[1] = {4, 4};
  s.type_correct = 6;
  // The angles need not be sorted. The medians are 10 for the regression head and 40 for the class
  // head, and the head with the smaller median is chosen.
  s.angs_reg = {10.0, 30.0, 2.0};
  s.angs_cls = {5.0, 40.0, 50.0};
  s.line_hits_reg = 2;
  s.line_hits_cls = 1;
  bool use_reg = false;
  Json m = pointnet_metrics(s, "cpu", 3, &use_reg);
  EXPECT_TRUE(use_reg);
  EXPECT_EQ(m["axis_head_used"], "regression");
  // 6 / 7 rounded to four places. The recalls by class keep their full precision.
  EXPECT_EQ(m["type_accuracy"], 0.8571);
  EXPECT_EQ(m["type_recall_by_class"]["fixed"]["recall"], 2.0 / 3.0);  // not rounded
  EXPECT_EQ(m["type_recall_by_class"]["fixed"]["n"], 3);
  // A class with no held-out rows is left out of the table, since its recall would be 0 / 0.
  EXPECT_FALSE(m["type_recall_by_class"].contains("continuous"));
  EXPECT_EQ(m["axis_line_accuracy"], 0.6667);
  EXPECT_EQ(m["axis_median_deg"], 10.0);
  EXPECT_EQ(m["axis_within_10deg"], 0.6667);  // exactly 10 degrees counts
  EXPECT_EQ(m["axis_median_deg_classhead"], 40.0);
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison covers the order in which the keys are written
  // as well as their names.
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "epochs", "n_train", "n_test", "type_accuracy",
                                            "type_recall_by_class", "axis_line_accuracy", "axis_median_deg",
                                            "axis_within_10deg", "axis_median_deg_reghead",
                                            "axis_median_deg_classhead", "axis_head_used"}));
  // Equal medians: the regression head.
  s.angs_cls = s.angs_reg;
  // The flag's address may be null when the caller only wants the metrics.
  EXPECT_EQ(pointnet_metrics(s, "cpu", 3, nullptr)["axis_head_used"], "regression");
  // Nothing articulated held out: the class head, and the axis scores are null.
  s.angs_reg.clear();
  // The line hits still stand at 2 and 1, but there are now no angles to count them against, so
  // these scores must become null rather than the result of a division by zero.
  s.angs_cls.clear();
  m = pointnet_metrics(s, "cpu", 3, &use_reg);
  EXPECT_FALSE(use_reg);
  EXPECT_EQ(m["axis_head_used"], "class");
  for (const char* key : {"axis_line_accuracy", "axis_median_deg", "axis_within_10deg", "axis_median_deg_reghead",
                          "axis_median_deg_classhead"})
    EXPECT_TRUE(m[key].is_null()) << key;
  // The report is made from the metrics object alone. A null there is printed as nan, and the
  // recall table is written the way Python prints a dictionary, with its unrounded values.
  const std::vector<std::string> report = lines_of(pointnet_training_report(m));
  ASSERT_EQ(report.size(), 6u);
  EXPECT_EQ(report[3], "  TYPE accuracy:      0.857   (Tier-1 was 0.54)");
  EXPECT_EQ(report[4], "  AXIS line accuracy: nan   median err: nandeg");
  EXPECT_EQ(report[5],
            "  type recall/class:  {'fixed': {'recall': 0.6666666666666666, 'n': 3}, 'revolute': {'recall': 1.0, 'n': 4}}");
}

TEST(MaskedPretrain, ChamferDistanceAndItsGradient) {
  // One point each at (0, 0, 0) and (3, 4, 0): 5 each way.
  EXPECT_DOUBLE_EQ(chamfer_distance({0, 0, 0}, 1, {3, 4, 0}, 1, 1), 10.0);
  // (0, 0, 0) and (1, 0, 0) against (0, 0, 0): mean of 0 and 1 one way, 0 the other.
  EXPECT_DOUBLE_EQ(chamfer_distance({0, 0, 0, 1, 0, 0}, 2, {0, 0, 0}, 1, 1), 0.5);
  // The counts are exchanged here, which shows that each direction is averaged over its own number
  // of points.
  EXPECT_DOUBLE_EQ(chamfer_distance({0, 0, 0}, 1, {0, 0, 0, 1, 0, 0}, 2, 1), 0.5);
  // Two clouds of two points each, twelve floats. The last two arguments of a size are the points
  // of the second cloud set and the number of clouds.
  const std::vector<float> a = {0.1F, 0.2F, 0.3F, -1, 0.5F, 2, 0.7F, 0.7F, -0.2F, 1, 1, 1};
  const std::vector<float> b = {0, 0, 0, 1, 0, 0, -1, 1, 2, 0.5F, 0.5F, 0.5F};
  EXPECT_DOUBLE_EQ(chamfer_distance(a, 2, a, 2, 2), 0.0);
  EXPECT_NEAR(chamfer_distance(a, 2, b, 2, 2), chamfer_distance(b, 2, a, 2, 2), 1e-12);
  std::vector<float> grad;
  // The gradient is taken with respect to the first argument only, one value for each of its
  // coordinates.
  chamfer_distance(a, 2, b, 2, 2, &grad);
  for (std::size_t k = 0; k < a.size(); ++k) {
    std::vector<float> up = a, down = a;
    // A central difference: the loss is taken 1e-3 above and 1e-3 below, hence the division by
    // 2e-3. Only one coordinate is moved at a time.
    up[k] += 1e-3F;
    down[k] -= 1e-3F;
    EXPECT_NEAR(grad[k], (chamfer_distance(up, 2, b, 2, 2) - chamfer_distance(down, 2, b, 2, 2)) / 2e-3, 1e-3) << k;
  }
}

TEST(MaskedPretrain, AutoencoderGradientsMatchFiniteDifferences) {
  Rng rng(2);
  std::vector<float> complete, masked;
  for (int i = 0; i < 2 * 5 * 3; ++i) complete.push_back(static_cast<float>(2.0 * uniform01(rng) - 1.0));
  masked = complete;
  // Zeroes the three coordinates of point 1 in the first of the two clouds. The loss still
  // compares with the complete clouds, so the network has to fill the point in.
  std::fill_n(masked.begin() + 3, 3, 0.0F);  // one masked point
  StateDict params = masked_ae_parameters(5, 8, 1);
  StateDict grads = zeros_like(params);
  // Called for the gradients only. The callback below recomputes the loss at changed parameters
  // with the same masked input.
  masked_ae_loss(params, masked, complete, 2, 5, &grads);
  EXPECT_GT(testing::expect_gradients_match(
                params, grads, [&](const StateDict& p) { return masked_ae_loss(p, masked, complete, 2, 5, nullptr); }),
            15);
}

// The test that catches a trainer that learns nothing: revolute rods and
// prismatic slides whose features and clouds differ; a few epochs must score
// the held-out robots' rows far above the one-class answer (half of them).
TEST(PointNetTrainer, SeparatesTwoJointKindsOnHeldOutRobots) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  // 96 rows over 12 robots are eight each, and twelve robots hold out three, which gives the 24
  // test rows expected below.
  const fs::path set = pointcloud_set(dir, "pointclouds.npz", 12, 96, {"--two-kinds"});
  const ProgramRun run = train({"--npz", set.string(), "--out", dir.path().string(), "--width", "16", "--epochs",
                                "25", "--bs", "8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json m = read_json_file(dir / "models" / kPointNetMetricsFile);
  EXPECT_EQ(m["n_test"], 24);
  // With 24 rows this asks for at least 21 right, since 20 would be 0.833. The separate recalls
  // make sure that neither kind is carried by the other.
  EXPECT_GE(m["type_accuracy"].get<double>(), 0.85) << run.out;
  EXPECT_GE(m["type_recall_by_class"]["revolute"]["recall"].get<double>(), 0.7) << run.out;
  EXPECT_GE(m["type_recall_by_class"]["prismatic"]["recall"].get<double>(), 0.7) << run.out;
  EXPECT_GE(m["axis_line_accuracy"].get<double>(), 0.6) << run.out;
}

class PointNetRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
    // Comes after the skip, which returns from SetUp, so Python is not started in a build that
    // cannot write checkpoints. Four robots with ten rows each give the 30 training and 10 test
    // rows in the report.
    set_ = pointcloud_set(dir_, "pointclouds.npz", 4, 40);
  }
  TempDir dir_;
  fs::path set_;
};

TEST_F(PointNetRuns, TrainsWritesFilesTheirConsumersReadAndRepeatsByteForByte) {
  const ProgramRun run = train({"--npz", set_.string(), "--out", (dir_ / "a").string(), "--width", "16", "--epochs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path models = dir_ / "a" / "models";
  const std::vector<std::string> report = lines_of(run.out);
  ASSERT_EQ(report.size(), 6u) << run.out;
  EXPECT_EQ(report[0], "");
  EXPECT_EQ(report[1], "=== TIER-2 PointNet (held-out robots) ===");
  EXPECT_EQ(report[2], "  device=cpu  train=30 test=10");
  // The scores depend on the training, so the lines that carry them are checked by their fixed
  // beginnings: rfind with position 0 matches only at the start.
  EXPECT_EQ(report[3].rfind("  TYPE accuracy:      0.", 0), 0u) << report[3];
  EXPECT_EQ(report[4].rfind("  AXIS line accuracy: ", 0), 0u) << report[4];
  EXPECT_EQ(report[4].substr(report[4].size() - 3), "deg");
  EXPECT_EQ(report[5].rfind("  type recall/class:  {'", 0), 0u) << report[5];

  // PyTorch's safe loader reads the seven entries; strict json the metrics, keys in order.
  const auto py = run_command(
      {"/usr/bin/python3", "-c",
       "import json, sys, torch\n"
       "c = torch.load(sys.argv[1], weights_only=True)\n"
       "assert list(c) == ['state_dict', 'feat_mu', 'feat_sd', 'n_feats', 'width', 'has_axis_reg',\n"
       "                   'type_classes'], list(c)\n"
       "assert c['n_feats'] == 10 and c['width'] == 16, c\n"
       "assert c['type_classes'] == ['fixed', 'revolute', 'continuous', 'prismatic']\n"
       "assert tuple(c['feat_mu'].shape) == (10,) and bool((c['feat_sd'] > 0).all())\n"
       "sd = c['state_dict']\n"
       "assert list(sd) == ['enc.0.weight', 'enc.0.bias', 'enc.2.weight', 'enc.2.bias', 'enc.4.weight',\n"
       "    'enc.4.bias', 'trunk.0.weight', 'trunk.0.bias', 'trunk.3.weight', 'trunk.3.bias', 'type_head.weight',\n"
       "    'type_head.bias', 'axis_head.weight', 'axis_head.bias', 'axis_reg_head.weight', 'axis_reg_head.bias']\n"
       "assert tuple(sd['enc.0.weight'].shape) == (4, 4) and tuple(sd['trunk.0.weight'].shape) == (16, 26)\n"
       "assert all(v.dtype == torch.float32 and v.device.type == 'cpu' for v in sd.values())\n"
       "def strict(token): raise ValueError(token)\n"
       "text = open(sys.argv[2], encoding='utf-8').read()\n"
       "assert not text.endswith('\\n')\n"
       "m = json.loads(text, parse_constant=strict)\n"
       "assert list(m) == ['device', 'epochs', 'n_train', 'n_test', 'type_accuracy', 'type_recall_by_class',\n"
       "    'axis_line_accuracy', 'axis_median_deg', 'axis_within_10deg', 'axis_median_deg_reghead',\n"
       "    'axis_median_deg_classhead', 'axis_head_used'], list(m)\n"
       "assert m['epochs'] == 2 and m['n_train'] + m['n_test'] == 40\n"
       "assert c['has_axis_reg'] == (m['axis_head_used'] == 'regression')\n"
       "print('ok')\n",
       (models / kPointNetModelFile).string(), (models / kPointNetMetricsFile).string()});
  // The script prints ok only after its last assertion has passed. The sizes it demands follow
  // from the options: with width 16 and 10 features the first trunk layer takes 16 + 10 = 26
  // inputs.
  EXPECT_EQ(py.out, "ok\n");
  EXPECT_EQ(py.exit_code, 0);

  // The predictor's loader takes what the trainer wrote.
  const auto loaded = load_pointnet_model(models);
  // Fatal, because the next lines dereference the pointer.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->network.settings().width, 16);
  EXPECT_EQ(loaded->feat_mu.size(), 10u);

  // Same inputs, same bytes; an epoch more, other weights; nothing beside the two files.
  ASSERT_EQ(train({"--npz", set_.string(), "--out", (dir_ / "b").string(), "--width", "16", "--epochs", "2"}).status, 0);
  // The model is binary, so it is compared inside EXPECT_TRUE, which does not print the two files
  // on a mismatch. The metrics are text, and there the printed difference is useful.
  EXPECT_TRUE(read_text_file(models / kPointNetModelFile) == read_text_file(dir_ / "b/models" / kPointNetModelFile));
  EXPECT_EQ(read_text_file(models / kPointNetMetricsFile), read_text_file(dir_ / "b/models" / kPointNetMetricsFile));
  ASSERT_EQ(train({"--npz", set_.string(), "--out", (dir_ / "c").string(), "--width", "16", "--epochs", "3"}).status, 0);
  // Shows that the equality above means something: a trainer that ignored its epochs or wrote
  // constant weights would pass that check but not this one.
  EXPECT_FALSE(read_text_file(models / kPointNetModelFile) == read_text_file(dir_ / "c/models" / kPointNetModelFile));
  std::size_t files = 0;
  // Counts whatever is in the folder, so a temporary file left behind after writing would be
  // noticed.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(models)) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(PointNetRuns, ZeroEpochsAndNoArticulatedHeldOutStillWriteBothFiles) {
  const fs::path fixed = pointcloud_set(dir_, "fixed.npz", 4, 12,
                                        {"a['type'][:] = 0", "a['articulated'][:] = False", "a['axis'][:] = 0"});
  // With no epochs the network keeps its starting weights, but it is still scored on the held-out
  // rows and saved.
  const ProgramRun run = train({"--npz", fixed.string(), "--out", (dir_ / "f").string(), "--width", "8", "--epochs", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json m = read_json_file(dir_ / "f/models" / kPointNetMetricsFile);
  EXPECT_EQ(m["axis_head_used"], "class");
  EXPECT_TRUE(m["axis_median_deg"].is_null());
  EXPECT_EQ(dump_json(m["type_recall_by_class"], JsonStyle::Compact).rfind(R"({"fixed":{"recall":)", 0), 0u);
  EXPECT_NE(run.out.find("   median err: nandeg\n"), std::string::npos) << run.out;
  // The saved flag agrees with the head named in the metrics. The predictor goes by this flag, and
  // takes the axis from the class head when it is false.
  EXPECT_EQ(read_pointnet_checkpoint(dir_ / "f/models" / kPointNetModelFile).has_axis_reg, false);
}

TEST_F(PointNetRuns, RefusalsWriteNothing) {
  const fs::path one = pointcloud_set(dir_, "one.npz", 1, 6);
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string message;
  };
  // Status 2 stands for a command line that cannot be parsed, status 1 for values or data that are
  // refused after parsing.
  const std::vector<Case> cases = {
      {{"--epochs", "two"}, 2, "invalid int value"},
      {{"--bogus"}, 2, "unrecognized arguments"},
      {{"--bs", "0"}, 1, "batch size must be at least 1"},
      {{"--epochs", "-1"}, 1, "epochs must not be negative"},
      {{"--width", "0"}, 1, "width must be at least 1"},
      {{"--npz", one.string()}, 1, "examples of 1 robot; training needs at least 2"},
      {{"--npz", (dir_ / "missing.npz").string()}, 1, "missing.npz"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"--npz", set_.string(), "--out", (dir_ / "out").string(), "--epochs", "1",
                                     "--width", "4"};
    // The case's options come after a valid set of the same options, and the later value replaces
    // the earlier one. Each run thus differs from a working one in a single respect.
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const ProgramRun run = train(argv);
    EXPECT_EQ(run.status, c.status) << c.argv.front();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Not even the output folder may exist, so the checks have to come before anything is created.
    EXPECT_FALSE(fs::exists(dir_ / "out")) << c.argv.front();
  }
}

TEST_F(PointNetRuns, PretrainingWritesAnEncoderPyTorchReads) {
  // Here --out names the file itself, not a folder as it does for training. Neither of its two
  // parent folders exists, so the command must create them.
  const fs::path out = dir_ / "deep/er/pointnet_pretrained.pt";
  const ProgramRun run = pretrain({"--npz", set_.string(), "--out", out.string(), "--epochs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  // All 40 clouds are used, since pretraining holds out no robots. The encoder checked below has 3
  // inputs, so the child flag is not fed to it, and the width of 256 is the command's default.
  EXPECT_EQ(run.out.rfind("[OK] pretrained encoder on 40 clouds, recon_loss=", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" -> " + out.string() + "\n"), std::string::npos) << run.out;
  const auto py = run_command(
      {"/usr/bin/python3", "-c",
       "import math, sys, torch\n"
       "c = torch.load(sys.argv[1], weights_only=True)\n"
       "assert list(c) == ['encoder_state', 'width', 'n_points', 'recon_loss', 'pretext'], list(c)\n"
       "assert c['width'] == 256 and c['n_points'] == 512 and c['pretext'] == 'masked-chamfer', c\n"
       "e = c['encoder_state']\n"
       "assert {k: tuple(v.shape) for k, v in e.items()} == {'0.weight': (64, 3), '0.bias': (64,),\n"
       "    '2.weight': (128, 64), '2.bias': (128,), '4.weight': (256, 128), '4.bias': (256,)}, e.keys()\n"
       "assert math.isfinite(float(c['recon_loss'])) and float(c['recon_loss']) > 0\n"
       "print('ok')\n",
       out.string()});
  EXPECT_EQ(py.out, "ok\n");
  // Same clouds and settings, same bytes.
  ASSERT_EQ(pretrain({"--npz", set_.string(), "--out", (dir_ / "again.pt").string(), "--epochs", "2"}).status, 0);
  EXPECT_TRUE(read_text_file(out) == read_text_file(dir_ / "again.pt"));

  // No epoch: the loss is nan; an archive without clouds names its arrays.
  const ProgramRun none = pretrain({"--npz", set_.string(), "--out", (dir_ / "zero.pt").string(), "--epochs", "0"});
  EXPECT_NE(none.out.find("recon_loss=nan -> "), std::string::npos) << none.out;
  // The statement replaces the whole dictionary, so the archive is readable but has no array of
  // points.
  const fs::path bare = pointcloud_set(dir_, "bare.npz", 2, 4, {"a = {'feats': a['feats'], 'type': a['type']}"});
  const ProgramRun err = pretrain({"--npz", bare.string(), "--out", (dir_ / "no.pt").string()});
  EXPECT_EQ(err.status, 1);
  // This refusal is printed on standard output, whereas the one for a wrong shape below goes to
  // standard error.
  EXPECT_EQ(err.out, "[ERR] no point array in " + bare.string() + " (keys: ['feats', 'type'])\n");
  // The array is renamed to clouds, a name that is also accepted, and cut to two columns. The
  // command therefore gets past the search for an array and fails on the shape.
  const fs::path flat = pointcloud_set(dir_, "flat.npz", 2, 4, {"a['clouds'] = a.pop('points')[:, :, :2]"});
  const ProgramRun bad = pretrain({"--npz", flat.string(), "--out", (dir_ / "no.pt").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("clouds must be (N, P, 3) or (N, P, 4) and non-empty"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "no.pt"));
}

TEST_F(PointNetRuns, ConversionWithTheTrainedModelTakesItsJoints) {
  std::error_code ec;
  // The converter is looked for in the folder of the running test binary, so the test does not
  // depend on the working directory.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path() / "tarvell-urdf";
  if (!fs::exists(program)) GTEST_SKIP() << "tarvell-urdf is not built beside the tests";
  // Arm-like joints (all revolute about the child's long axis): two epochs
  // already make the network surer than the geometric default on some edge.
  const fs::path arm_set = pointcloud_set(dir_, "arm.npz", 4, 40, {"--arm"});
  ASSERT_EQ(train({"--npz", arm_set.string(), "--out", (dir_ / "corpus").string(), "--width", "16", "--epochs", "2"})
                .status,
            0);
  dir_.write("arm.obj", testing::arm_obj());
  // The variables are set for this one command only and do not reach the test process. The single
  // quotes keep paths with spaces whole, and the redirected error output is shown if the
  // conversion fails.
  const std::string command = "cd '" + dir_.path().string() + "' && TARVELL_NO_TELEMETRY=1 KINEMORA_USE_ML=1 " +
                              "KINEMORA_MODEL_DIR='" + (dir_ / "corpus/models").string() + "' '" + program.string() +
                              "' convert arm.obj -o out --no-zip > out.txt 2> err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(dir_ / "err.txt");
  const Json review = read_json_file(dir_ / "out/arm.review.json");
  std::vector<std::string> sources;
  for (const Json& joint : review.at("joints")) sources.push_back(joint.at("source").get<std::string>());
  // One joint taken from the model is enough. The others may come from another source that was
  // surer of its answer.
  EXPECT_NE(std::find(sources.begin(), sources.end(), kPointNetSource), sources.end())
      << dump_json(review.at("joints"), JsonStyle::Compact);
  // The URDF is also parsed by a tool from outside this program, whose exit code of zero means
  // that it accepted the file.
  EXPECT_EQ(run_command({"/usr/bin/check_urdf", (dir_ / "out/arm.urdf").string()}).exit_code, 0);
}

}  // namespace
}  // namespace kinemora::ml
