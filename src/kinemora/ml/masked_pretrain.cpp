/*
 * Trains a small autoencoder on point clouds with hidden points and writes its encoder to a model
 * record. The run checks and copies the clouds, draws the parameters, then repeats shuffle, mask,
 * loss, gradient and Adam step on the full set. The loss function chains encoder, decoder and
 * chamfer distance, and walks the same chain backwards when gradients are wanted. Parameters and
 * gradients are dictionaries with the same names, which the loss and the optimiser share. Two
 * random streams start from the same seed, one for the weights and one for shuffling and masking.
 */
#include "kinemora/ml/masked_pretrain.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "kinemora/fs.hpp"
#include "kinemora/ml/model_record.hpp"
#include "kinemora/ml/trainer_support.hpp"
#include "kinemora/numpy_random.hpp"

namespace kinemora::ml {
namespace {

constexpr double kLearningRate = 0.001;
constexpr std::int64_t kDecoderHidden = 512;

// The nearest point of `to` (n of them) from p, the first on a tie.
std::size_t nearest(const float* p, const float* to, std::size_t n, double* dist) {
  std::size_t best = 0;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    const double dx = static_cast<double>(p[0]) - to[3 * j], dy = static_cast<double>(p[1]) - to[3 * j + 1],
                 dz = static_cast<double>(p[2]) - to[3 * j + 2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < best_d2) {
      best_d2 = d2;
      best = j;
    }
  }
  *dist = std::sqrt(best_d2);
  return best;
}

// Adds scale * (a - b) / |a - b| into g (nothing at distance 0).
void add_unit(const float* a, const float* b, double dist, double scale, float* g) {
  if (!(dist > 0.0)) return;
  for (int c = 0; c < 3; ++c) g[c] += static_cast<float>(scale * (static_cast<double>(a[c]) - b[c]) / dist);
}

}  // namespace

// Brute force: every point is compared with every point of its partner cloud, in both directions.
// For a = {(0,0,0)} and b = {(3,4,0), (0,0,0)}, a to b gives 0 and b to a gives (5 + 0) / 2, so
// the result is 2.5. The gradient treats the chosen pairs as fixed.
double chamfer_distance(const std::vector<float>& a, std::size_t pa, const std::vector<float>& b, std::size_t pb,
                        std::size_t batch, std::vector<float>* grad_a) {
  if (a.size() != batch * pa * 3 || b.size() != batch * pb * 3 || pa == 0 || pb == 0)
    throw std::invalid_argument("chamfer distance: point sets of the wrong size");
  // The gradient is overwritten here, while the autoencoder's parameter gradients accumulate.
  if (grad_a) grad_a->assign(a.size(), 0.0F);
  const double na = static_cast<double>(batch * pa), nb = static_cast<double>(batch * pb);
  double a_to_b = 0.0, b_to_a = 0.0;
  for (std::size_t n = 0; n < batch; ++n) {
    const float* A = &a[n * pa * 3];
    const float* Bp = &b[n * pb * 3];
    for (std::size_t i = 0; i < pa; ++i) {
      double d = 0.0;
      const std::size_t j = nearest(&A[3 * i], Bp, pb, &d);
      a_to_b += d;
      if (grad_a) add_unit(&A[3 * i], &Bp[3 * j], d, 1.0 / na, &(*grad_a)[(n * pa + i) * 3]);
    }
    for (std::size_t j = 0; j < pb; ++j) {
      double d = 0.0;
      const std::size_t i = nearest(&Bp[3 * j], A, pa, &d);
      b_to_a += d;
      // The pull lands on the a point that was chosen, so one a point may collect from several b
      // points and another from none. In the example above, a's gradient is (-0.3, -0.4, 0).
      if (grad_a) add_unit(&A[3 * i], &Bp[3 * j], d, 1.0 / nb, &(*grad_a)[(n * pa + i) * 3]);
    }
  }
  return a_to_b / na + b_to_a / nb;
}

// Only the last layer depends on the number of points, so the decoder fits one cloud size while
// the encoder fits any.
StateDict masked_ae_parameters(std::size_t points, std::int64_t width, std::int64_t seed) {
  Rng rng(static_cast<std::uint64_t>(seed));
  DenseLayers layers;
  layers.add("enc.0", 3, 64, rng);
  layers.add("enc.2", 64, 128, rng);
  layers.add("enc.4", 128, width, rng);
  layers.add("dec.0", width, kDecoderHidden, rng);
  layers.add("dec.2", kDecoderHidden, 3 * static_cast<std::int64_t>(points), rng);
  return layers.state_dict();
}

double masked_ae_loss(const StateDict& params, const std::vector<float>& masked, const std::vector<float>& complete,
                      std::size_t clouds, std::size_t points, StateDict* grads) {
  const LayerParams lp(params, grads);
  const PooledPoints enc = encode_pooled(lp, masked, clouds, points);
  const FloatBlock h = dense(enc.pooled, clouds, lp.w("dec.0"), lp.b("dec.0"), true);
  const FloatBlock recon = dense(h, clouds, lp.w("dec.2"), lp.b("dec.2"), false);
  // Parameters drawn for another point count would otherwise surface only as a size error inside
  // the chamfer distance.
  if (recon.size() != complete.size()) throw PretrainError("the decoder is built for another number of points");
  std::vector<float> d_recon;
  const double loss = chamfer_distance(recon, points, complete, points, clouds, grads ? &d_recon : nullptr);
  if (!grads) return loss;
  FloatBlock dh, dcode;
  // Runs from the last layer to the first, each call yielding the gradient that the next one
  // needs. It reuses h and the pooled code from the forward pass, so those must stay unmodified
  // until here.
  dense_backward(h, clouds, lp.w("dec.2"), nullptr, d_recon, lp.gw("dec.2"), lp.gb("dec.2"), &dh);
  dense_backward(enc.pooled, clouds, lp.w("dec.0"), &h, dh, lp.gw("dec.0"), lp.gb("dec.0"), &dcode);
  encode_pooled_backward(lp, masked, enc, clouds, points, dcode);
  return loss;
}

PretrainResult pretrain_encoder_masked(const std::vector<float>& input, const std::vector<std::int64_t>& shape,
                                       const std::filesystem::path& out_path, const PretrainSettings& cfg) {
  // The tests run left to right: the rank is checked before indexing, and the signs before the
  // product, since (-2, -5, 3) would otherwise multiply to a plausible 30.
  if (shape.size() != 3 || (shape[2] != 3 && shape[2] != 4) || shape[0] < 1 || shape[1] < 1 ||
      input.size() != static_cast<std::size_t>(shape[0] * shape[1] * shape[2]))
    throw PretrainError("clouds must be (N, P, 3) or (N, P, 4) and non-empty");
  if (cfg.epochs < 0) throw PretrainError("the number of epochs must not be negative");
  if (cfg.width < 1) throw PretrainError("the code width must be at least 1");
  if (cfg.seed < 0) throw PretrainError("the seed must not be negative");
  // A ratio outside 0 to 1 is accepted: 0 or less masks nothing, 1 or more masks every point. NaN
  // would make the comparison below false and so mask everything.
  if (!std::isfinite(cfg.mask_ratio)) throw PretrainError("the mask ratio must be a finite number");
  if (cfg.device != "cpu")
    throw PretrainError("device '" + cfg.device + "' is not available: pretraining runs on the CPU");
  const auto N = static_cast<std::size_t>(shape[0]), P = static_cast<std::size_t>(shape[1]);
  const auto C = static_cast<std::size_t>(shape[2]);
  std::vector<float> clouds(N * P * 3);
  for (std::size_t q = 0; q < N * P; ++q)
    for (std::size_t c = 0; c < 3; ++c) {
      // The stride C skips the flag channel: with C = 4, point 2 is read from values 8, 9 and 10.
      const float v = input[q * C + c];
      if (!std::isfinite(v)) throw PretrainError("the clouds hold a value that is not finite");
      clouds[q * 3 + c] = v;
    }

  StateDict params = masked_ae_parameters(P, cfg.width, cfg.seed);
  StateDict grads = zeros_like(params);
  Adam adam(params, kLearningRate, 0.0);
  NumpyGenerator mask_rng(cfg.seed);
  double last = std::numeric_limits<double>::quiet_NaN();
  std::vector<float> batch(clouds.size()), masked(clouds.size());
  for (std::int64_t ep = 0; ep < cfg.epochs; ++ep) {
    std::vector<std::size_t> perm(N);
    std::iota(perm.begin(), perm.end(), 0);
    // The shuffle is drawn before the mask numbers, from the same stream. Changing that order or
    // the number of draws changes the written model.
    shuffle_positions(perm, mask_rng);
    for (std::size_t n = 0; n < N; ++n)
      std::copy_n(&clouds[perm[n] * P * 3], P * 3, &batch[n * P * 3]);
    for (std::size_t q = 0; q < N * P; ++q) {
      // One draw per point, outside the coordinate loop, so a point is hidden whole. The complete
      // batch has the same cloud order and serves as the target.
      const bool keep = mask_rng.random() >= cfg.mask_ratio;
      for (std::size_t c = 0; c < 3; ++c) masked[q * 3 + c] = keep ? batch[q * 3 + c] : 0.0F;
    }
    // The loss adds into the gradients, so without this reset each step would also apply those of
    // earlier epochs.
    set_zero(grads);
    last = masked_ae_loss(params, masked, batch, N, P, &grads);
    adam.step(params, grads);
  }

  StateDict encoder;
  // Cutting the four characters of the prefix turns "enc.0.weight" into "0.weight"; the decoder's
  // tensors are left out.
  for (const auto& [name, t] : params)
    if (name.rfind("enc.", 0) == 0) encoder.emplace_back(name.substr(4), t);
  ModelRecord record;
  record.set("encoder_state", encoder);
  record.set("width", cfg.width);
  record.set("n_points", static_cast<std::int64_t>(P));
  // A 0-d float tensor: PyTorch's safe loader here reads no bare reals.
  record.set("recon_loss", ParamTensor{{}, {static_cast<float>(last)}});
  record.set("pretext", std::string(kPretextName));
  // A bare file name has no parent folder to create.
  if (out_path.has_parent_path()) make_directories(out_path.parent_path());
  write_model_record(out_path, record);
  return {static_cast<std::int64_t>(N), static_cast<std::int64_t>(P), last, out_path};
}

}  // namespace kinemora::ml
