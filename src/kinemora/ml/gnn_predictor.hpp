#pragma once
// The assembly graph network over one assembly: the model directory's
// "joint_gnn.pt" loaded once (ModelCache), the network inputs built from the
// parts, one forward pass, and its outputs turned into joint predictions
// ("ml:gnn") for the tree edges or structure probabilities for part pairs.
//
// Model directory: resolve_model_dir (model_cache.hpp) for the model file,
// resolved at every call.
//
// Fail-soft: no model file, or a build without the LibTorch module, is "no
// model" without a message. A model file that cannot be read or does not fit
// the network is "no model" too, with one line
// "[WARNING] graph network model unavailable: <file>: <reason>" on the error
// stream per version of that file. Every other failure (inputs the features
// cannot be computed for, an edge index that names no part) reaches the
// caller.
//
// Inputs per part: 256 points of the shared sampler (point_sampler.hpp,
// seeded with the conversion seed), centred on their mean and
// divided by the half-diagonal of the part's box (1 when it is 0); the seven
// part features; per edge the three edge features when the network takes
// them, and the child's candidate axis on the child's principal frame when
// the network takes an axis hint.
//
// Calls may come from any thread at once; the loaded network is shared
// read-only and the answers equal those of one thread.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/joints/inference_services.hpp"
#include "kinemora/ml/graph_network.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ml {

inline constexpr const char* kGnnSource = "ml:gnn";
inline constexpr std::size_t kNodePoints = 256;

struct LoadedGraphModel {
  GraphNetwork network;
  bool has_actuated_head = false;
  bool has_axis_reg = false;
};

std::filesystem::path gnn_model_dir();

// The cached model of `model_dir`, null when there is none (see above).
std::shared_ptr<const LoadedGraphModel> load_graph_model(const std::filesystem::path& model_dir);

bool gnn_available(const std::filesystem::path& model_dir = gnn_model_dir());

// kNodePoints x 3 floats, row-major.
std::vector<float> node_cloud(const AssemblyPart& part);

// One prediction per tree edge keyed (parent index, child index), a later
// edge with the same pair replacing the earlier; empty without a model or
// without edges. Articulated kinds carry a unit world axis: the regression
// head's coefficients on the child's principal frame when the model vouches
// for that head and they are not all zero, else the frame column the
// axis-class head names. Actuation (when the model vouches for its head):
// true at a probability of 0.8 or more, false at 0.2 or less, else unset.
// The confidence is the softmax probability of the chosen type.
std::map<joints::PartPair, JointPrediction> predict_graph(const std::vector<AssemblyPart>& parts,
                                                          const std::vector<features::ContactEdge>& edges,
                                                          const std::filesystem::path& model_dir = gnn_model_dir());

// The structure head's probability per candidate pair, keyed as given (the
// last of repeated pairs); empty without a model or without pairs.
std::map<joints::PartPair, double> predict_structure(const std::vector<AssemblyPart>& parts,
                                                     const std::vector<joints::PartPair>& candidate_pairs,
                                                     const std::filesystem::path& model_dir = gnn_model_dir());

// The predictor as joint inference's graph model, for one folder (resolved
// at each call when none is given).
class GnnJointModel : public joints::GraphJointModel {
 public:
  GnnJointModel() = default;
  explicit GnnJointModel(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}
  bool available() const override;
  std::map<joints::PartPair, JointPrediction> predict_graph(
      const std::vector<AssemblyPart>& parts, const std::vector<features::ContactEdge>& edges) const override;
  std::map<joints::PartPair, double> predict_structure(
      const std::vector<AssemblyPart>& parts, const std::vector<joints::PartPair>& candidate_pairs) const override;

 private:
  std::filesystem::path folder() const { return model_dir_ ? *model_dir_ : gnn_model_dir(); }
  std::optional<std::filesystem::path> model_dir_;
};

const joints::GraphJointModel& default_graph_model();

}  // namespace kinemora::ml
