/*
 * Builds the network's eight dense layers in the constructor and runs them in forward, which looks
 * each one up by the text name it was added under. The encoder treats every point as a row of its
 * own, so points meet only in the max-pool and their order does not change the shape vector. After
 * the pool a row is one example, and the three heads all read the same trunk output.
 */
#include "kinemora/ml/point_network.hpp"

#include <algorithm>
#include <stdexcept>

namespace kinemora::ml {

PointNetJoint::PointNetJoint(const PointNetworkSettings& s, std::uint64_t seed) : settings_(s) {
  if (s.width < 1 || s.n_feats < 0) throw GnnModelError("point-cloud network settings out of range");
  // Width 256 gives h1 = 64 and h2 = 128.
  const std::int64_t W = s.width, h1 = W / 4, h2 = W / 2;
  Rng rng(seed);
  // The layers share one generator, so the order of these calls decides which numbers each layer
  // starts from for a given seed.
  layers_.add("enc.0", kPointChannels, h1, rng);
  layers_.add("enc.2", h1, h2, rng);
  layers_.add("enc.4", h2, W, rng);
  layers_.add("trunk.0", W + s.n_feats, W, rng);
  layers_.add("trunk.3", W, h2, rng);
  layers_.add("type_head", h2, 4, rng);
  layers_.add("axis_head", h2, 3, rng);
  layers_.add("axis_reg_head", h2, 3, rng);
}

PointNetworkOutputs PointNetJoint::forward(const std::vector<float>& pts, const std::vector<float>& feats,
                                           std::size_t batch, std::size_t points) const {
  const auto W = static_cast<std::size_t>(settings_.width);
  const auto F = static_cast<std::size_t>(settings_.n_feats);
  if (points == 0 || pts.size() != batch * points * kPointChannels || feats.size() != batch * F)
    throw std::invalid_argument("point-cloud network: inputs of the wrong size");
  // Encoder, max-pooled over each example's points.
  FloatBlock shape(batch * W, 0.0F);
  for (std::size_t b = 0; b < batch; ++b) {
    const auto first = pts.begin() + static_cast<std::ptrdiff_t>(b * points * kPointChannels);
    FloatBlock a(first, first + static_cast<std::ptrdiff_t>(points * kPointChannels));
    a = dense(layers_, "enc.0", a, points, true);
    a = dense(layers_, "enc.2", a, points, true);
    a = dense(layers_, "enc.4", a, points, true);
    float* row = &shape[b * W];
    // Pooling starts from the first point's row, not from zeros; the check on points above
    // guarantees that this row exists.
    std::copy_n(a.begin(), W, row);
    for (std::size_t p = 1; p < points; ++p)
      for (std::size_t c = 0; c < W; ++c) row[c] = std::max(row[c], a[p * W + c]);
  }
  FloatBlock t = dense(layers_, "trunk.0", join_columns(shape, W, feats, F, batch), batch, true);
  t = dense(layers_, "trunk.3", t, batch, true);
  return {dense(layers_, "type_head", t, batch, false), dense(layers_, "axis_head", t, batch, false),
          dense(layers_, "axis_reg_head", t, batch, false)};
}

}  // namespace kinemora::ml
