#pragma once
// The point-cloud joint model's files, side by side in one folder:
//  - "joint_pointnet.pt", a model record (model_record.hpp) with seven
//    entries in this order: "state_dict" (the network's 16 named float
//    tensors, point_network.hpp), "feat_mu" and "feat_sd" (float tensors of
//    "n_feats" values: the training features' mean and standard deviation
//    plus 1e-6), "n_feats", "width", "has_axis_reg" (true when the axis is
//    read from the regression head) and "type_classes" (TYPE_CLASSES);
//  - "pointnet_metrics.json", the held-out scores, a JSON object written with
//    an indent of two (non-finite scores as null).
//
// Reading is non-strict: an absent "width" is 256, an absent "has_axis_reg"
// stays unset (the class head), other unknown entries are ignored. A file
// that is not a model record, or lacks "state_dict" or "n_feats", or holds
// them as another kind of value, is GnnModelError naming what is wrong.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

inline constexpr const char* kPointNetModelFile = "joint_pointnet.pt";
inline constexpr const char* kPointNetMetricsFile = "pointnet_metrics.json";

struct PointNetCheckpoint {
  StateDict state_dict;
  std::vector<float> feat_mu, feat_sd;  // empty when the file has none
  std::int64_t n_feats = 0;
  std::int64_t width = 256;
  std::optional<bool> has_axis_reg;
  std::vector<std::string> type_classes;
};

void write_pointnet_checkpoint(const std::filesystem::path& file, const PointNetCheckpoint& checkpoint);
PointNetCheckpoint read_pointnet_checkpoint(const std::filesystem::path& file);

// A training run's last step: `out_dir`/"models" created with its parents,
// the model file written there, then the metrics file. Each replaces its
// file atomically. Errors of the file system reach the caller.
void save_pointnet_model(const std::filesystem::path& out_dir, const PointNetCheckpoint& checkpoint,
                         const Json& metrics);

}  // namespace kinemora::ml
