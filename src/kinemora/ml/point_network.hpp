#pragma once
// The point-cloud joint network: a shared per-point encoder over the
// parent-and-child cloud of one joint candidate, max-pooled into one shape
// vector, joined with the standardised joint features, a small trunk, and
// three heads, all raw scores: joint-type logits (TYPE_CLASSES order), axis
// class logits over the child's principal frame columns, and the axis as
// coefficients on that frame.
//
// Layers and parameter names are those of the model file
// (pointnet_checkpoint.hpp), with h1 = width / 4 and h2 = width / 2 (floor):
//   enc.0 4 -> h1, enc.2 h1 -> h2, enc.4 h2 -> width (each followed by ReLU),
//   trunk.0 width + n_feats -> width (ReLU; its dropout passes values through
//   here), trunk.3 width -> h2 (ReLU), type_head h2 -> 4, axis_head h2 -> 3,
//   axis_reg_head h2 -> 3,
// each ".weight" (outputs x inputs) and ".bias". The four input channels of a
// point are x, y, z and the child flag. The forward pass is evaluation mode in
// 32-bit floats with a fixed order of every sum (dense.hpp), so the same
// inputs give bit-identical outputs in every process and on every thread; a
// network is never changed after it is loaded, so threads may share one.
#include <cstdint>
#include <vector>

#include "kinemora/ml/dense.hpp"

namespace kinemora::ml {

inline constexpr std::int64_t kPointChannels = 4;

struct PointNetworkSettings {
  std::int64_t n_feats = 10;
  std::int64_t width = 256;
};

// Per-example outputs: tlog B x 4, alog B x 3, areg B x 3.
struct PointNetworkOutputs {
  std::vector<float> tlog, alog, areg;
};

class PointNetJoint {
 public:
  // Parameters drawn from a generator seeded with `seed` (dense.hpp).
  // GnnModelError for a width below 1 or a negative feature count.
  explicit PointNetJoint(const PointNetworkSettings& settings, std::uint64_t seed = 0);

  const PointNetworkSettings& settings() const { return settings_; }
  const StateDict& state_dict() const { return layers_.state_dict(); }
  // Non-strict: unknown names ignored, missing ones keep their values; a
  // shape that differs is GnnModelError.
  void load_state_dict(const StateDict& state) { layers_.load(state); }

  // `pts`: batch x points x 4, `feats`: batch x n_feats, row-major; points
  // at least 1. std::invalid_argument on inputs of other sizes.
  PointNetworkOutputs forward(const std::vector<float>& pts, const std::vector<float>& feats, std::size_t batch,
                              std::size_t points) const;

 private:
  PointNetworkSettings settings_;
  DenseLayers layers_;
};

}  // namespace kinemora::ml
