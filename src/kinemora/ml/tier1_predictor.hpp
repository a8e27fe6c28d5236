#pragma once
// The tier-1 joint predictor: two gradient-boosted classifiers over the joint
// feature row (features.hpp), joint type and canonical axis, turned into one
// JointPrediction tagged "ml:tier1" for a parent/child candidate.
//
// Model folder: "joint_type.xgb.json" (the type model) and
// "joint_axis.xgb.json" (the axis model), written by the tier-1 trainer
// (tier1_trainer.hpp). The default folder is resolve_model_dir's for the
// type model (model_cache.hpp), read once at the first use in the process.
//
// Fail-soft: a folder without a usable type model is "unavailable":
// models_available is false, predict_joint gives nullopt, and joint inference
// goes on with its geometric sources. A model file that exists but cannot be
// read (corrupt, classes that disagree with its trees, columns that are not
// FEATURE_NAMES) counts as absent too, and one
// warning line "[WARNING] tier-1 model unavailable: <reason>" goes to the
// error stream when that folder is loaded. Without an axis model the
// articulated kinds get the axis (0, 0, 1).
//
// Cache: the loaded pair of one folder is kept in a ModelCache
// (model_cache.hpp) keyed by the folder text and the type model's
// modification time, at most two folders, least recently used dropped; a
// type model written, replaced or removed is seen at the next call. A mutex
// guards the cache and each classifier, so any number of threads may predict
// at once and get the answers one thread would get.
//
// Nothing is thresholded: a low-confidence prediction is returned like any
// other and the caller's reconciliation decides.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kinemora/joints/inference_services.hpp"
#include "kinemora/ml/boosted_classifier.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ml {

inline constexpr const char* kJointTypeModelFile = "joint_type.xgb.json";
inline constexpr const char* kJointAxisModelFile = "joint_axis.xgb.json";
inline constexpr const char* kTier1Source = "ml:tier1";

// resolve_model_dir(kJointTypeModelFile), read at the first call.
const std::filesystem::path& default_model_dir();

struct Tier1Models {
  std::shared_ptr<const BoostedClassifier> type;  // null when unavailable
  std::shared_ptr<const BoostedClassifier> axis;  // null when unavailable
};

// The cached pair of `model_dir` (loaded on first use).
Tier1Models load_tier1_models(const std::filesystem::path& model_dir);

// True when a joint-type model is loaded for the folder.
bool models_available(const std::filesystem::path& model_dir = default_model_dir());

// The model's joint for (parent, child) meeting at interface_xyz (world frame,
// metres), or nullopt when no type model is available. The kind is the type
// label's JointKind (FIXED for a label that is none), its confidence the
// label's probability; REVOLUTE, CONTINUOUS and PRISMATIC carry the axis
// model's unit axis ("+X" .. "-Z"; (0, 0, 1) without an axis model or for
// any other label), other kinds none. origin_xyz is the interface point.
// Ties between classes go to the first class in the model's class list.
// Errors of the feature computation reach the caller.
std::optional<JointPrediction> predict_joint(const AssemblyPart& parent, const AssemblyPart& child,
                                             const Triple& interface_xyz,
                                             const std::filesystem::path& model_dir = default_model_dir());

// The predictor as joint inference's per-edge model, for one folder (the
// default folder when none is given).
class Tier1JointModel : public joints::EdgeJointModel {
 public:
  Tier1JointModel() = default;
  explicit Tier1JointModel(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}
  bool available() const override;
  std::optional<JointPrediction> predict(const AssemblyPart& parent, const AssemblyPart& child,
                                         const Triple& interface_xyz) const override;

 private:
  const std::filesystem::path& folder() const { return model_dir_ ? *model_dir_ : default_model_dir(); }
  std::optional<std::filesystem::path> model_dir_;
};

// One process-wide instance over the default folder.
const joints::EdgeJointModel& default_tier1_model();

}  // namespace kinemora::ml
