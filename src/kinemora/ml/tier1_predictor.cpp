/*
 * Turns a parent/child pair into one predicted joint by running a type classifier and, for
 * single-axis kinds, an axis classifier on the same feature row. A call goes from the public
 * functions through load_tier1_models to the shared cache, whose loader runs load_one for both
 * files. Problems with a model file end as a null pointer and a warning, so callers test for null
 * and need not catch load errors. Tier1JointModel adds the choice of folder to the free functions.
 */
#include "kinemora/ml/tier1_predictor.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "kinemora/ml/features.hpp"
#include "kinemora/ml/model_cache.hpp"

namespace kinemora::ml {
namespace {

// Never destroyed: the loaded models must not be freed after the learning
// library's own statics at process exit.
ModelCache<Tier1Models>& cache() {
  static auto* c = new ModelCache<Tier1Models>(2);
  return *c;
}

// One model file: null when absent; null plus one warning when unreadable.
std::shared_ptr<const BoostedClassifier> load_one(const std::filesystem::path& path) {
  // The error_code overload keeps exists from throwing, so a path whose status cannot be read
  // counts as absent, without a warning.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nullptr;
  try {
    auto model = BoostedClassifier::load(path);
    // A model over other columns could not read the joint row at any call.
    if (!std::equal(model->feature_names().begin(), model->feature_names().end(), FEATURE_NAMES.begin(),
                    FEATURE_NAMES.end())) {
      // The catch below turns this into the same warning and null as an unreadable file. Order
      // counts as well as names, because the row is passed by position.
      throw BoostedModelError(path.string() + ": its columns are not the joint features");
    }
    return model;
  } catch (const std::exception& e) {
    std::cerr << "[WARNING] tier-1 model unavailable: " << e.what() << "\n";
    return nullptr;
  }
}

struct AxisEntry {
  const char* label;
  Triple vector;
};
constexpr std::array<AxisEntry, 6> kAxisVectors = {{{"+X", {1.0, 0.0, 0.0}},
                                                   {"-X", {-1.0, 0.0, 0.0}},
                                                   {"+Y", {0.0, 1.0, 0.0}},
                                                   {"-Y", {0.0, -1.0, 0.0}},
                                                   {"+Z", {0.0, 0.0, 1.0}},
                                                   {"-Z", {0.0, 0.0, -1.0}}}};
constexpr Triple kDefaultAxis{0.0, 0.0, 1.0};

Triple axis_of_label(const std::string& label) {
  for (const AxisEntry& e : kAxisVectors) {
    if (label == e.label) return e.vector;
  }
  return kDefaultAxis;
}

// (label, probability) of the most probable class; the first on a tie.
std::pair<std::string, double> classify(const BoostedClassifier& model, const std::vector<double>& row) {
  const std::vector<double> proba = model.predict_proba(row);
  std::size_t best = 0;
  // The strict comparison keeps the earlier class: {0.4, 0.4, 0.2} gives index 0.
  for (std::size_t i = 1; i < proba.size(); ++i) {
    if (proba[i] > proba[best]) best = i;
  }
  return {model.classes().at(best), proba.at(best)};
}

}  // namespace

const std::filesystem::path& default_model_dir() {
  static const std::filesystem::path dir = resolve_model_dir(kJointTypeModelFile);
  return dir;
}

Tier1Models load_tier1_models(const std::filesystem::path& model_dir) {
  const auto models = cache().get(model_dir, kJointTypeModelFile, [&](const std::filesystem::path&) {
    return std::make_shared<const Tier1Models>(
        Tier1Models{load_one(model_dir / kJointTypeModelFile), load_one(model_dir / kJointAxisModelFile)});
  });
  return *models;
}

bool models_available(const std::filesystem::path& model_dir) { return load_tier1_models(model_dir).type != nullptr; }

std::optional<JointPrediction> predict_joint(const AssemblyPart& parent, const AssemblyPart& child,
                                             const Triple& interface_xyz, const std::filesystem::path& model_dir) {
  // The local copy shares ownership of both classifiers, so they stay alive through this call even
  // if the cache drops the folder meanwhile.
  const Tier1Models models = load_tier1_models(model_dir);
  if (!models.type) return std::nullopt;
  const std::vector<double> row = feature_row(joint_features(parent, child, interface_xyz));
  const auto [label, confidence] = classify(*models.type, row);
  JointKind kind = JointKind::FIXED;
  try {
    kind = joint_kind_from_string(label);
  } catch (const std::invalid_argument&) {
    // A label that names no joint kind becomes FIXED, yet the confidence stays the probability of
    // that label.
    kind = JointKind::FIXED;
  }
  std::optional<Triple> axis;
  // The axis model is asked only for single-axis kinds: a winning "-Y" gives (0, -1, 0), while a
  // fixed joint keeps an empty optional.
  if (is_single_axis(kind)) axis = models.axis ? axis_of_label(classify(*models.axis, row).first) : kDefaultAxis;

  JointPrediction p;
  p.parent = parent.mesh.name;
  p.child = child.mesh.name;
  p.kind = kind;
  p.axis = axis;
  p.origin_xyz = interface_xyz;
  p.confidence = confidence;
  p.source = kTier1Source;
  return p;
}

bool Tier1JointModel::available() const { return models_available(folder()); }

std::optional<JointPrediction> Tier1JointModel::predict(const AssemblyPart& parent, const AssemblyPart& child,
                                                        const Triple& interface_xyz) const {
  return predict_joint(parent, child, interface_xyz, folder());
}

const joints::EdgeJointModel& default_tier1_model() {
  static const Tier1JointModel model;
  return model;
}

}  // namespace kinemora::ml
