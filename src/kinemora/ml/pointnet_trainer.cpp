/*
 * Trains the point-cloud joint network from a file of stored clouds and writes the model with its
 * held-out scores. train_pointnet drives the run: it loads and checks the set, splits it by robot,
 * and derives feature statistics and class weights from the training rows. For each batch it then
 * rotates the clouds, computes the loss with hand-written gradients and takes an Adam step. Last,
 * it scores the held-out rows and picks the axis head to record. Two random streams carry state
 * through the run, one for split and batch order and one for rotations and dropout, so the order
 * of draws affects the result.
 */
#include "kinemora/ml/pointnet_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "kinemora/ml/array_reader.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/joint_classes.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "kinemora/npz.hpp"

namespace kinemora::ml {
namespace {

using Mat = std::vector<float>;

constexpr double kDropout = 0.2;
constexpr double kLearningRate = 0.001, kWeightDecay = 0.0001;
// Rows scored per forward pass of the evaluation (the answers do not depend
// on the batch; this only bounds the memory).
constexpr std::size_t kScoreChunk = 64;

// The same mapping as the predictor's finite_float, so a stored feature that is not finite reaches
// the network as the same number in training and in prediction.
float finite_or_clamped(float v) {
  if (std::isnan(v)) return 0.0F;
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return v;
}

// Row i of a flat n x 3 array: i = 2 reads elements 6, 7 and 8.
Eigen::Vector3d row3(const std::vector<float>& v, std::size_t i) {
  return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

}  // namespace

// The row count comes from "points", and the other arrays are checked against it, because the
// training code indexes them all by the same row without further checks.
PointCloudSet load_pointcloud_set(const std::filesystem::path& file) {
  NpzArrays arrays;
  // Only a format error becomes the trainer's own error type; other exceptions from read_npz pass
  // through unchanged.
  try {
    arrays = read_npz(file);
  } catch (const NpyFormatError& e) {
    throw PointNetTrainingError(e.what());
  }
  const ArrayReader<PointNetTrainingError> r{arrays, file.string()};
  PointCloudSet set;
  const NpyArray& pts = r.required("points");
  r.shape("points", pts, {-1, -1, 4});
  // point_targets takes the second half of each cloud as the child, so the halves must be equal:
  // 512 rows split into 256 and 256.
  if (pts.shape[1] % 2 != 0) r.fail("points", "has an odd number of rows per cloud (parent and child halves)");
  set.rows = static_cast<std::size_t>(pts.shape[0]);
  set.points = static_cast<std::size_t>(pts.shape[1]);
  const auto N = static_cast<std::int64_t>(set.rows);
  set.clouds = r.floats("points", pts);

  const NpyArray& feats = r.required("feats");
  if (feats.shape.size() != 2 || feats.shape[0] != N) r.shape("feats", feats, {N, -1});
  set.n_feats = feats.shape[1];
  // Clouds and axes are read without this relaxation. Features that are not finite are let through
  // and replaced on the next line, so they do not reject the whole set.
  set.feats = r.floats("feats", feats, /*finite=*/false);
  for (float& v : set.feats) v = finite_or_clamped(v);

  const NpyArray& type = r.required("type");
  r.shape("type", type, {N});
  set.type = r.ints("type", type);
  // The type later serves as an index into four-element arrays (class weights, counts, scores), so
  // a value out of range has to stop here.
  for (std::size_t i = 0; i < set.rows; ++i)
    if (set.type[i] < 0 || set.type[i] >= static_cast<std::int64_t>(TYPE_CLASSES.size()))
      r.fail("type", "row " + std::to_string(i) + " is " + std::to_string(set.type[i]) + ", not a type class 0 to 3");

  const NpyArray& axis = r.required("axis");
  r.shape("axis", axis, {N, 3});
  set.axis = r.floats("axis", axis);

  const NpyArray& art = r.required("articulated");
  r.shape("articulated", art, {N});
  set.articulated = r.bools("articulated", art);

  const NpyArray& rid = r.required("robot_id");
  r.shape("robot_id", rid, {N});
  set.robot_id = r.ints("robot_id", rid);
  return set;
}

// Starts a generator of its own. train_pointnet calls the other overload because it goes on
// drawing from the same generator; for equal seeds both give the same split.
RobotSplit split_by_robot(const std::vector<std::int64_t>& robot_id, std::int64_t seed) {
  NumpyGenerator rng(seed);
  return split_by_robot(robot_id, rng);
}

// Whole robots go to one side, so the test rows come from robots the network was not trained on.
// Ids 7, 7, 3, 9 give the list 3, 7, 9; if position 1 is held out, rows 0 and 1 are test and rows
// 2 and 3 are train.
RobotSplit split_by_robot(const std::vector<std::int64_t>& robot_id, NumpyGenerator& rng) {
  std::vector<std::int64_t> robots = robot_id;
  std::sort(robots.begin(), robots.end());
  robots.erase(std::unique(robots.begin(), robots.end()), robots.end());
  // The draw is over positions in the sorted list of distinct ids, so it depends on how many
  // robots there are, not on their ids or the order of the rows.
  const std::vector<std::size_t> held = draw_held_out(robots.size(), rng);
  std::vector<std::int64_t> test_ids;
  for (const std::size_t k : held) test_ids.push_back(robots[k]);
  RobotSplit split;
  // The binary search below needs test_ids in ascending order. The robots list is sorted, so
  // test_ids is ascending when the positions in held are.
  split.test_robots = test_ids.size();
  for (std::size_t i = 0; i < robot_id.size(); ++i)
    (std::binary_search(test_ids.begin(), test_ids.end(), robot_id[i]) ? split.test : split.train).push_back(i);
  return split;
}

// The spread divides by n, not n - 1: values 1 and 3 give mean 2 and spread 1 plus 1e-6. That
// small term keeps the spread of a constant column above zero, which the later division and the
// predictor's check on "feat_sd" both need. With no rows the mean is 0 and the spread 1e-6.
FeatureStats feature_stats(const std::vector<float>& feats, std::size_t k, const std::vector<std::size_t>& rows) {
  FeatureStats s;
  const double n = static_cast<double>(rows.size());
  for (std::size_t c = 0; c < k; ++c) {
    double sum = 0.0;
    for (const std::size_t i : rows) sum += feats[i * k + c];
    const double mean = rows.empty() ? 0.0 : sum / n;
    double ss = 0.0;
    for (const std::size_t i : rows) ss += (feats[i * k + c] - mean) * (feats[i * k + c] - mean);
    s.mu.push_back(static_cast<float>(mean));
    s.sd.push_back(static_cast<float>((rows.empty() ? 0.0 : std::sqrt(ss / n)) + 1e-6));
  }
  return s;
}

// The axis targets are expressed in the child's principal frame, not in world directions. They are
// therefore computed once, from the unrotated clouds, and reused for every randomly rotated batch;
// the frames are kept for scoring.
PointTargets point_targets(const PointCloudSet& set) {
  PointTargets t;
  const std::size_t half = set.points / 2, M = set.points;
  t.V.reserve(set.rows);
  t.axis_cls.resize(set.rows);
  t.axis_reg.resize(3 * set.rows);
  std::vector<std::array<double, 3>> child(M - half);
  for (std::size_t i = 0; i < set.rows; ++i) {
    for (std::size_t p = half; p < M; ++p) {
      const float* src = &set.clouds[(i * M + p) * kPointChannels];
      child[p - half] = {src[0], src[1], src[2]};
    }
    const Eigen::Matrix3d V = principal_axes(child);
    t.V.push_back(V);
    const Eigen::Vector3d axis = row3(set.axis, i);
    t.axis_cls[i] = axis_class(V, axis);
    const Eigen::Vector3d c = axis_coeffs(V, axis);
    for (int k = 0; k < 3; ++k) t.axis_reg[3 * i + static_cast<std::size_t>(k)] = static_cast<float>(c[k]);
  }
  return t;
}

void rotate_cloud(const float* src, std::size_t points, const Eigen::Matrix3d& R, float* dst) {
  for (std::size_t p = 0; p < points; ++p) {
    const Eigen::Vector3d v = R * Eigen::Vector3d(src[4 * p], src[4 * p + 1], src[4 * p + 2]);
    for (int c = 0; c < 3; ++c) dst[4 * p + static_cast<std::size_t>(c)] = static_cast<float>(v[c]);
    // The fourth channel is the child flag, not a coordinate, so it is copied without rotation.
    dst[4 * p + 3] = src[4 * p + 3];
  }
}

// Returns the type loss plus the axis terms. With null grads the work ends after the forward pass;
// otherwise the backward pass fills them, and train_pointnet clears them before each call.
double pointnet_batch_loss(const PointNetworkSettings& s, const StateDict& params, const PointBatch& in,
                           const std::array<float, 4>& cw, Rng* dropout, StateDict* grads) {
  const LayerParams lp(params, grads);
  const std::size_t B = in.rows, M = in.points;
  const auto W = static_cast<std::size_t>(s.width), K = static_cast<std::size_t>(s.n_feats);
  if (B == 0) return 0.0;
  if (in.clouds.size() != B * M * kPointChannels || in.feats.size() != B * K)
    throw PointNetTrainingError("a batch does not fit the network's inputs");

  // ---- forward, keeping what the backward pass needs.
  const PooledPoints enc = encode_pooled(lp, in.clouds, B, M);
  const Mat z0 = join_columns(enc.pooled, W, in.feats, K, B);
  const Mat t0 = dense(z0, B, lp.w("trunk.0"), lp.b("trunk.0"), true);
  // The mask is kept because the backward pass has to scale by the very same numbers.
  const Mat keep = dropout_keep(B * W, kDropout, dropout);
  Mat t0d(B * W);
  for (std::size_t i = 0; i < t0d.size(); ++i) t0d[i] = t0[i] * keep[i];
  const Mat t1 = dense(t0d, B, lp.w("trunk.3"), lp.b("trunk.3"), true);
  const Mat tlog = dense(t1, B, lp.w("type_head"), lp.b("type_head"), false);
  const Mat alog = dense(t1, B, lp.w("axis_head"), lp.b("axis_head"), false);
  const Mat areg = dense(t1, B, lp.w("axis_reg_head"), lp.b("axis_reg_head"), false);

  // ---- losses and their gradients at the heads.
  Mat dt(4 * B, 0.0F), da(3 * B, 0.0F), dr(3 * B, 0.0F);
  double weight_sum = 0.0;
  // The type loss is averaged by class weight, not by row count: two rows of weights 1 and 3 count
  // for a quarter and three quarters. The sum is a divisor, so a batch whose weights add up to
  // zero skips the type term.
  for (std::size_t i = 0; i < B; ++i) weight_sum += cw[static_cast<std::size_t>(in.type[i])];
  double loss = 0.0;
  if (weight_sum > 0.0)
    for (std::size_t i = 0; i < B; ++i) {
      double p[4];
      softmax_into(&tlog[4 * i], 4, p);
      const auto y = static_cast<std::size_t>(in.type[i]);
      // The largest score is subtracted before exp so that big scores cannot overflow. Scores
      // 1000, 1000, 0, 0 give z close to 2 and, for the first class at full weight, a loss of
      // about log 2, where exp(1000) would be infinite.
      double m = tlog[4 * i];
      for (std::size_t c = 1; c < 4; ++c) m = std::max(m, static_cast<double>(tlog[4 * i + c]));
      double z = 0.0;
      for (std::size_t c = 0; c < 4; ++c) z += std::exp(tlog[4 * i + c] - m);
      const double w = cw[y];
      loss += -w * (tlog[4 * i + y] - m - std::log(z)) / weight_sum;
      // The gradient of the cross-entropy at a score is the probability, less 1 for the true
      // class. A true class at 0.7 gets -0.3 times the row's share of the weight, which raises its
      // score in a descent step.
      for (std::size_t c = 0; c < 4; ++c)
        dt[4 * i + c] = static_cast<float>(w * (p[c] - (c == y ? 1.0 : 0.0)) / weight_sum);
    }
  // Only rows marked articulated are handed to the axis terms, while the type loss covers every
  // row.
  std::vector<std::size_t> art;
  for (std::size_t i = 0; i < B; ++i)
    if (in.articulated[i]) art.push_back(i);
  loss += axis_terms(alog, areg, art, in.axis_cls, in.axis_reg, da, dr);
  if (!grads) return loss;

  // ---- backward: the three heads' gradients at the trunk summed in a fixed order.
  const auto h2 = static_cast<std::size_t>(lp.w("trunk.3").shape[0]);
  // All three heads read t1, so its gradient is the sum of theirs. Float addition is not
  // associative, so another order could change the last bits of a run.
  Mat dt1(B * h2, 0.0F);
  for (const auto& [layer, dy] : {std::pair<const char*, Mat*>{"type_head", &dt}, {"axis_head", &da},
                                  {"axis_reg_head", &dr}}) {
    Mat dx;
    // The heads have no ReLU, hence the null where the trunk layers below pass their own output.
    dense_backward(t1, B, lp.w(layer), nullptr, *dy, lp.gw(layer), lp.gb(layer), &dx);
    for (std::size_t i = 0; i < dt1.size(); ++i) dt1[i] += dx[i];
  }
  Mat dt0;
  dense_backward(t0d, B, lp.w("trunk.3"), &t1, dt1, lp.gw("trunk.3"), lp.gb("trunk.3"), &dt0);
  // Dropout sits after trunk.0's ReLU, so on the way back its mask is applied before the gradient
  // enters that layer.
  for (std::size_t i = 0; i < dt0.size(); ++i) dt0[i] *= keep[i];
  Mat dz0;
  dense_backward(z0, B, lp.w("trunk.0"), &t0, dt0, lp.gw("trunk.0"), lp.gb("trunk.0"), &dz0);
  // Rows of z0 hold W pooled values followed by K features. The features are plain inputs with no
  // parameters behind them, so only the first W columns go back to the encoder. With W = 256 and K
  // = 10, row 1 starts at element 266.
  Mat d_pooled(B * W);
  for (std::size_t i = 0; i < B; ++i) std::copy_n(&dz0[i * (W + K)], W, &d_pooled[i * W]);
  encode_pooled_backward(lp, in.clouds, enc, B, M, d_pooled);
  return loss;
}

// Expects feats already standardised with the training statistics. The clouds are used unrotated,
// which matches the frames in tg.V, and both axis heads are scored so that pointnet_metrics can
// choose between them.
PointHeldOut score_pointnet(const PointNetJoint& model, const PointCloudSet& set, const std::vector<float>& feats,
                            const PointTargets& tg, const std::vector<std::size_t>& test_rows) {
  PointHeldOut s;
  s.n_test = test_rows.size();
  const std::size_t M = set.points, K = static_cast<std::size_t>(set.n_feats), stride = M * kPointChannels;
  for (std::size_t from = 0; from < test_rows.size(); from += kScoreChunk) {
    // The last chunk may be shorter: 150 rows are scored as 64, 64 and 22.
    const std::size_t B = std::min(kScoreChunk, test_rows.size() - from);
    Mat pts(B * stride), fv(B * K);
    for (std::size_t b = 0; b < B; ++b) {
      const std::size_t i = test_rows[from + b];
      std::copy_n(&set.clouds[i * stride], stride, &pts[b * stride]);
      std::copy_n(&feats[i * K], K, &fv[b * K]);
    }
    const PointNetworkOutputs out = model.forward(pts, fv, B, M);
    for (std::size_t b = 0; b < B; ++b) {
      const std::size_t i = test_rows[from + b];
      const auto truth = static_cast<std::size_t>(set.type[i]);
      const bool right = first_argmax(&out.tlog[4 * b], 4) == truth;
      // Element 1 counts the examples of a true class and element 0 those that were predicted
      // right; their ratio becomes the recall.
      ++s.per_type[truth][1];
      s.per_type[truth][0] += right;
      s.type_correct += right;
      // The stored flag decides here, not the predicted type, so the axis of an articulated joint
      // is scored even when its type was missed.
      if (!set.articulated[i]) continue;
      score_axis_heads(tg.V[i], &out.alog[3 * b], &out.areg[3 * b], row3(set.axis, i),
                       {s.angs_reg, s.line_hits_reg, s.angs_cls, s.line_hits_cls});
    }
  }
  return s;
}

Json pointnet_metrics(const PointHeldOut& s, const std::string& device, std::int64_t epochs, bool* use_reg_out) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double med_reg = median_of(s.angs_reg), med_cls = median_of(s.angs_cls);
  // NaN on either side (nothing articulated held out) compares false: the class head.
  const bool use_reg = med_reg <= med_cls;
  // The line, median and 10-degree figures below describe the chosen head, on a tie the regression
  // head; the medians of both heads are reported beside them.
  const std::vector<double>& ang = use_reg ? s.angs_reg : s.angs_cls;
  const auto A = static_cast<double>(ang.size());
  const double line = ang.empty() ? nan : static_cast<double>(use_reg ? s.line_hits_reg : s.line_hits_cls) / A;
  const double within = ang.empty() ? nan : static_cast<double>(std::count_if(ang.begin(), ang.end(), [](double a) {
                                                return a <= 10.0;
                                              })) / A;
  Json by_class = Json::object();
  for (std::size_t c = 0; c < 4; ++c) {
    // A class with no held-out example is left out, as its recall would be 0 / 0.
    if (s.per_type[c][1] == 0) continue;
    Json entry = Json::object();
    entry["recall"] = static_cast<double>(s.per_type[c][0]) / static_cast<double>(s.per_type[c][1]);
    entry["n"] = s.per_type[c][1];
    by_class[std::string(TYPE_CLASSES[c])] = entry;
  }
  Json m = Json::object();
  m["device"] = device;
  m["epochs"] = epochs;
  m["n_train"] = s.n_train;
  m["n_test"] = s.n_test;
  m["type_accuracy"] =
      rounded_or_null(s.n_test ? static_cast<double>(s.type_correct) / static_cast<double>(s.n_test) : nan, 4);
  m["type_recall_by_class"] = by_class;
  m["axis_line_accuracy"] = rounded_or_null(line, 4);
  m["axis_median_deg"] = rounded_or_null(use_reg ? med_reg : med_cls, 2);
  m["axis_within_10deg"] = rounded_or_null(within, 4);
  m["axis_median_deg_reghead"] = rounded_or_null(med_reg, 2);
  m["axis_median_deg_classhead"] = rounded_or_null(med_cls, 2);
  m["axis_head_used"] = use_reg ? "regression" : "class";
  // train_pointnet stores this choice in the checkpoint as has_axis_reg, so the predictor reads
  // the axis from the head that scored better here.
  if (use_reg_out) *use_reg_out = use_reg;
  return m;
}

Json train_pointnet(const PointNetTrainSettings& cfg) {
  if (cfg.epochs < 0) throw PointNetTrainingError("the number of epochs must not be negative");
  if (cfg.bs < 1) throw PointNetTrainingError("the batch size must be at least 1");
  if (cfg.width < 1) throw PointNetTrainingError("the network width must be at least 1");
  if (cfg.seed < 0) throw PointNetTrainingError("the seed must not be negative");
  // Checked before any training, so a run that could not write its model ends at once and not
  // after the last epoch.
  if (!torch_io_available())
    throw PointNetTrainingError("the model file cannot be written: the LibTorch module (" + std::string(kTorchIoFile) +
                                ") is not available");

  const PointCloudSet set = load_pointcloud_set(cfg.npz);
  // The split takes the first draws of the run's generator, the batch order the rest.
  NumpyGenerator order_rng(cfg.seed);
  const RobotSplit split = split_by_robot(set.robot_id, order_rng);
  if (split.train.empty())
    throw PointNetTrainingError(cfg.npz.string() + " holds the examples of 1 robot; training needs at least 2 " +
                                "(one to train on, one to hold out)");
  const auto K = static_cast<std::size_t>(set.n_feats), M = set.points, stride = M * kPointChannels;
  // The statistics come from the training rows only but are applied to every row, so the held-out
  // robots do not influence the scaling they are scored with.
  const FeatureStats stats = feature_stats(set.feats, K, split.train);
  std::vector<float> feats = set.feats;
  for (std::size_t i = 0; i < set.rows; ++i)
    for (std::size_t c = 0; c < K; ++c) feats[i * K + c] = (feats[i * K + c] - stats.mu[c]) / stats.sd[c];
  const PointTargets targets = point_targets(set);
  std::array<std::int64_t, 4> counts{};
  for (const std::size_t i : split.train) ++counts[static_cast<std::size_t>(set.type[i])];
  const std::array<float, 4> cw = type_class_weights(counts);

  const PointNetworkSettings net{.n_feats = set.n_feats, .width = cfg.width};
  StateDict params = PointNetJoint(net, static_cast<std::uint64_t>(cfg.seed)).state_dict();
  // Rotations and dropout continue the stream the initial weights came from.
  Rng step_rng(static_cast<std::uint64_t>(cfg.seed));
  // The initial network used its own generator with the same seed. Skipping as many numbers as
  // there are parameters brings this one to the same place, as long as initialisation takes one
  // draw per parameter.
  step_rng.discard(parameter_count(params));

  StateDict grads = zeros_like(params);
  Adam adam(params, kLearningRate, kWeightDecay);
  std::vector<std::size_t> order = split.train;
  const auto bs = static_cast<std::size_t>(cfg.bs);
  // With zero epochs the loop is skipped, and the initial weights are scored and saved.
  for (std::int64_t ep = 0; ep < cfg.epochs; ++ep) {
    // The order is shuffled in place and not reset, so each epoch's order builds on the one
    // before.
    shuffle_positions(order, order_rng);
    for (std::size_t from = 0; from < order.size(); from += bs) {
      PointBatch batch;
      // The last batch takes what is left: 100 rows at batch size 32 give 32, 32, 32 and 4.
      batch.rows = std::min(bs, order.size() - from);
      batch.points = M;
      batch.clouds.resize(batch.rows * stride);
      // Every example gets a new rotation each time it is visited. These draws come before the
      // batch's dropout draws on the same generator, so swapping the two would change the run.
      const std::vector<Eigen::Matrix3d> R = rand_rotations(batch.rows, step_rng);
      for (std::size_t b = 0; b < batch.rows; ++b) {
        const std::size_t i = order[from + b];
        rotate_cloud(&set.clouds[i * stride], M, R[b], &batch.clouds[b * stride]);
        batch.feats.insert(batch.feats.end(), feats.begin() + static_cast<std::ptrdiff_t>(i * K),
                           feats.begin() + static_cast<std::ptrdiff_t>((i + 1) * K));
        batch.type.push_back(set.type[i]);
        batch.axis_cls.push_back(targets.axis_cls[i]);
        batch.axis_reg.insert(batch.axis_reg.end(), &targets.axis_reg[3 * i], &targets.axis_reg[3 * i] + 3);
        batch.articulated.push_back(set.articulated[i]);
      }
      set_zero(grads);
      pointnet_batch_loss(net, params, batch, cw, &step_rng, &grads);
      adam.step(params, grads);
    }
  }

  // Held-out scoring with the network the predictor would build.
  PointNetJoint model(net);
  model.load_state_dict(params);
  PointHeldOut scores = score_pointnet(model, set, feats, targets, split.test);
  scores.n_train = split.train.size();
  bool use_reg = false;
  const Json m = pointnet_metrics(scores, "cpu", cfg.epochs, &use_reg);

  PointNetCheckpoint checkpoint;
  // The last use of params, which is moved from here; scoring is already done.
  checkpoint.state_dict = std::move(params);
  checkpoint.feat_mu = stats.mu;
  checkpoint.feat_sd = stats.sd;
  checkpoint.n_feats = set.n_feats;
  checkpoint.width = cfg.width;
  checkpoint.has_axis_reg = use_reg;
  checkpoint.type_classes.assign(TYPE_CLASSES.begin(), TYPE_CLASSES.end());
  save_pointnet_model(cfg.out_dir, checkpoint, m);
  return m;
}

// Expects the object pointnet_metrics returns, since the keys are read by name; the axis median
// and class recalls have "nan" as their fallback text.
std::string pointnet_training_report(const Json& m) {
  std::string r = "\n=== TIER-2 PointNet (held-out robots) ===\n";
  r += "  device=" + python_value(m.at("device")) + "  train=" + python_value(m.at("n_train")) +
       " test=" + python_value(m.at("n_test")) + "\n";
  r += "  TYPE accuracy:      " + fixed3(m.at("type_accuracy")) + "   (Tier-1 was 0.54)\n";
  r += "  AXIS line accuracy: " + fixed3(m.at("axis_line_accuracy")) +
       "   median err: " + python_value(m.at("axis_median_deg"), "nan") + "deg\n";
  // Spells out the class recalls as Python would print a dictionary. A length above 1 means that
  // an entry already follows the opening brace, so a comma is due.
  std::string classes = "{";
  for (const auto& [name, value] : m.at("type_recall_by_class").items())
    classes += (classes.size() > 1 ? ", '" : "'") + name + "': {'recall': " + python_value(value.at("recall"), "nan") +
               ", 'n': " + python_value(value.at("n")) + "}";
  r += "  type recall/class:  " + classes + "}\n";
  return r;
}

}  // namespace kinemora::ml
