#pragma once
// The point-cloud joint network's trainer: the point-cloud set
// "pointclouds.npz" in, "models/joint_pointnet.pt" and
// "models/pointnet_metrics.json" under the output folder out
// (pointnet_checkpoint.hpp), and the metrics returned.
//
// The set (N >= 1 joint examples, arrays aligned row for row): "points"
// floats (N, M, 4), M even, rows 0 .. M/2 - 1 on the parent, the rest on the
// child (taken by position), x, y, z and the child flag; "feats" floats
// (N, K), non-finite values read as 0 / the largest finite float32 with its
// sign; "type" integers (N,) in 0 .. 3 (TYPE_CLASSES); "axis" floats (N, 3),
// the world axis or zeros; "articulated" bool (N,); "robot_id" integers
// (N,). Other arrays are ignored. A fault is PointNetTrainingError naming
// the array.
//
// Run, in order:
//  1. settings checked: epochs >= 0, batch size >= 1, width >= 1, seed >= 0;
//     without the LibTorch module (the model file cannot be written) the run
//     stops before anything is read;
//  2. the set is read; per row the child's principal frame (doubles), the
//     axis class and the axis coefficients in it;
//  3. split by robot: a numpy-stream generator seeded with `seed` shuffles
//     the distinct robot ids (ascending first); the first
//     max(1, floor(0.25 R)) are held out; a split that leaves nothing to
//     train on (one robot) is refused;
//  4. feature mean and population deviation (+1e-6) over the training rows,
//     every row standardised with them; type weights S / (4 max(n_c, 1))
//     from the training rows;
//  5. `epochs` passes; each shuffles the training rows (same generator) and
//     takes one Adam step (lr 0.001, L2 weight decay 0.0001) per batch of
//     `bs` rows (the last one shorter), every row under a fresh random
//     rotation about the interface point (the targets unrotated), trunk
//     dropout 0.2: the class-weighted type cross-entropy (sum of w[y] CE over
//     the sum of w[y]) plus, over the articulated rows, the axis-class
//     cross-entropy and the sign-free direction loss 1 - |cos|;
//  6. held-out scoring in evaluation mode on the stored clouds: type
//     accuracy and recall per class, both axis heads' angles (sign-free; a
//     NaN prediction a miss at 90 degrees) and coordinate lines;
//  7. the axis head with the lower median angle ships (regression on a tie,
//     the class head when nothing articulated was held out); the model file
//     is written, then the metrics file (each atomically).
//
// Gradients are written out by hand over the same float32 layers the
// predictor runs (point_network.hpp); every sum has a fixed order and the
// run is single-threaded, so the same seed and data give the same bytes.
//
// Metrics keys, in file order: device, epochs, n_train, n_test (rows),
// type_accuracy, type_recall_by_class ({"recall", "n"} per held-out type,
// TYPE_CLASSES order, recall unrounded), axis_line_accuracy,
// axis_median_deg, axis_within_10deg, axis_median_deg_reghead,
// axis_median_deg_classhead, axis_head_used. Rounded half-even (medians 2
// places, the others 4); a value that does not exist is null.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/determinism.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/point_network.hpp"
#include "kinemora/ml/trainer_support.hpp"

namespace kinemora::ml {

class PointNetTrainingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PointNetTrainSettings {
  std::filesystem::path npz = "out/corpus/pointclouds.npz";
  std::filesystem::path out_dir = "out/corpus";
  std::int64_t epochs = 120;
  std::int64_t seed = 0;
  std::int64_t width = 256;
  std::int64_t bs = 64;
};

Json train_pointnet(const PointNetTrainSettings& settings);

// The title and four report lines (the first starts with a blank line).
std::string pointnet_training_report(const Json& metrics);

// --- pieces of the run, for its tests.

struct PointCloudSet {
  std::size_t rows = 0, points = 0;  // N, M
  std::int64_t n_feats = 0;          // K
  std::vector<float> clouds;         // N x M x 4
  std::vector<float> feats;          // N x K, non-finite values replaced
  std::vector<std::int64_t> type;    // N
  std::vector<float> axis;           // N x 3
  std::vector<char> articulated;     // N
  std::vector<std::int64_t> robot_id;
};
PointCloudSet load_pointcloud_set(const std::filesystem::path& file);

// Held-out and training rows (ascending) of the robot split for `seed`.
struct RobotSplit {
  std::vector<std::size_t> train, test;
  std::size_t test_robots = 0;
};
RobotSplit split_by_robot(const std::vector<std::int64_t>& robot_id, std::int64_t seed);
RobotSplit split_by_robot(const std::vector<std::int64_t>& robot_id, NumpyGenerator& rng);

// Mean and population deviation + 1e-6 of each of K columns over `rows`.
struct FeatureStats {
  std::vector<float> mu, sd;
};
FeatureStats feature_stats(const std::vector<float>& feats, std::size_t k, const std::vector<std::size_t>& rows);

// Per-row targets: the child's principal frame, axis class and coefficients.
struct PointTargets {
  std::vector<Eigen::Matrix3d> V;
  std::vector<int> axis_cls;
  std::vector<float> axis_reg;  // N x 3
};
PointTargets point_targets(const PointCloudSet& set);

// One cloud (points x 4) turned by R about the origin (the interface point):
// x, y, z rotated, the child flag carried over.
void rotate_cloud(const float* src, std::size_t points, const Eigen::Matrix3d& R, float* dst);

// One batch of `rows` examples (clouds B x M x 4 as the step sees them,
// standardised feats B x K, and per-row type, axis class and coefficients,
// articulated flag): the step's loss at `params`, its gradient added into
// `grads` when given. `dropout` null runs the trunk without dropout.
struct PointBatch {
  std::size_t rows = 0, points = 0;
  std::vector<float> clouds, feats;
  std::vector<std::int64_t> type;
  std::vector<int> axis_cls;
  std::vector<float> axis_reg;
  std::vector<char> articulated;
};
double pointnet_batch_loss(const PointNetworkSettings& settings, const StateDict& params, const PointBatch& batch,
                           const std::array<float, 4>& type_weights, Rng* dropout, StateDict* grads);

// The held-out scores of a network (evaluation mode) on the listed rows.
struct PointHeldOut {
  std::size_t n_train = 0, n_test = 0;
  std::array<std::array<std::int64_t, 2>, 4> per_type{};  // per true type: [right, scored]
  std::int64_t type_correct = 0;
  std::vector<double> angs_reg, angs_cls;
  std::int64_t line_hits_reg = 0, line_hits_cls = 0;
};
PointHeldOut score_pointnet(const PointNetJoint& model, const PointCloudSet& set, const std::vector<float>& feats,
                            const PointTargets& targets, const std::vector<std::size_t>& test_rows);

// The metrics dictionary (keys as above) and whether the regression head ships.
Json pointnet_metrics(const PointHeldOut& scores, const std::string& device, std::int64_t epochs, bool* use_reg);

}  // namespace kinemora::ml
