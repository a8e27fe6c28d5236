#pragma once
// Masked-point pretraining of a point encoder: an autoencoder whose encoder
// ("enc.0" 3 -> 64, "enc.2" 64 -> 128, "enc.4" 128 -> width, each with ReLU,
// then the maximum of every channel over the cloud) gives one shape code and
// whose decoder ("dec.0" width -> 512 with ReLU, "dec.2" 512 -> 3 P) gives
// P points back. It learns by reconstructing whole clouds of which random
// points were set to the origin, scored with the symmetric chamfer distance
// against the complete clouds; only the encoder is kept.
//
// The checkpoint "pointnet_pretrained.pt" is a model record
// (model_record.hpp) of five entries in this order: "encoder_state" (the
// encoder's six tensors "0.weight" ... "4.bias"), "width", "n_points",
// "recon_loss" (the last epoch's loss before its update, a 0-d float
// tensor; NaN when no epoch ran) and "pretext" ("masked-chamfer"). Nothing in the system loads it.
//
// A run: weights drawn from a generator seeded with `seed`; then per epoch
// (one Adam step, lr 0.001, over the whole set as one batch) a numpy-stream
// generator seeded with `seed` draws a permutation of the clouds and a
// uniform number per point (masked where it is below `mask_ratio`). Gradients
// are written out by hand, single-threaded, so the same clouds and settings
// give the same bytes.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/ml/dense.hpp"

namespace kinemora::ml {

inline constexpr const char* kPretrainedFile = "pointnet_pretrained.pt";
inline constexpr const char* kPretextName = "masked-chamfer";

class PretrainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The symmetric chamfer distance of `batch` pairs of point sets (a: batch x
// pa x 3, b: batch x pb x 3): the mean over every point of a of its distance
// (not squared) to the nearest point of b, plus the same from b to a. With
// `grad_a`, its gradient with respect to a (batch x pa x 3; a point at
// distance 0 from its nearest gets none).
double chamfer_distance(const std::vector<float>& a, std::size_t pa, const std::vector<float>& b, std::size_t pb,
                        std::size_t batch, std::vector<float>* grad_a = nullptr);

struct PretrainSettings {
  std::int64_t epochs = 30;
  double mask_ratio = 0.4;
  std::int64_t width = 256;
  std::int64_t seed = 0;
  std::string device = "cpu";
};

struct PretrainResult {
  std::int64_t n_clouds = 0, n_points = 0;
  double recon_loss = 0.0;
  std::filesystem::path out;
};

// `clouds`: shape (N, P, 3), or (N, P, 4) with a part flag in the last
// channel (dropped), N >= 1 and P >= 1, values finite. PretrainError for
// another shape, a non-finite value, a negative epoch count, a width below 1,
// a negative seed, a mask ratio that is not finite or a device other than
// "cpu"; nothing is written then. The file's folder is created with its
// parents; the file is replaced atomically.
PretrainResult pretrain_encoder_masked(const std::vector<float>& clouds, const std::vector<std::int64_t>& shape,
                                       const std::filesystem::path& out_path, const PretrainSettings& settings);

// The autoencoder's loss for clouds already masked (`masked`) against the
// complete ones, at `params`, with its gradient added into `grads` when
// given; for the tests of the gradients.
double masked_ae_loss(const StateDict& params, const std::vector<float>& masked, const std::vector<float>& complete,
                      std::size_t clouds, std::size_t points, StateDict* grads);
// The autoencoder's parameters for `points` points, drawn from `seed`.
StateDict masked_ae_parameters(std::size_t points, std::int64_t width, std::int64_t seed);

}  // namespace kinemora::ml
