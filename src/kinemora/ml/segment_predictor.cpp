/*
 * Turns fragments and their pairs into network inputs and the resulting logits into probabilities
 * per pair. The predict functions obtain the network through load_segment_model, which asks a
 * process-wide cache that calls load_file when it needs to read the model. A null network means
 * that none is usable; prediction then returns an empty map, and segment_model_unavailable works
 * out the reason for the user.
 */
#include "kinemora/ml/segment_predictor.hpp"

#include <cmath>
#include <stdexcept>

#include "kinemora/ml/features.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/model_cache.hpp"

namespace kinemora::ml {
namespace {

// A local static is initialised once even when the first calls race.
ModelCache<SegmentGNN>& cache() {
  // Never destroyed: threads may still predict while the process exits.
  static auto* c = new ModelCache<SegmentGNN>(2);
  return *c;
}

// Turns load failures into null, so callers test one pointer. The error_code overload keeps a
// failing file query from throwing.
std::shared_ptr<const SegmentGNN> load_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || !torch_io_available()) return nullptr;
  try {
    return std::make_shared<const SegmentGNN>(segment_network_from_checkpoint(read_segment_checkpoint(file)));
  } catch (const std::exception& e) {
    warn_model_unavailable("segmentation network model", file, e.what());
    return nullptr;
  }
}

}  // namespace

std::filesystem::path segment_model_dir() { return resolve_model_dir(kSegmentModelFile); }

std::shared_ptr<const SegmentGNN> load_segment_model(const std::filesystem::path& model_dir) {
  return cache().get(model_dir, kSegmentModelFile, &load_file);
}

bool segment_model_available(const std::filesystem::path& model_dir) {
  return load_segment_model(model_dir) != nullptr;
}

std::optional<std::string> segment_model_unavailable(const std::filesystem::path& model_dir) {
  // Repeats the tests of load_file in the same order; what remains when both pass is a file that
  // exists but could not be loaded.
  if (segment_model_available(model_dir)) return std::nullopt;
  const std::filesystem::path file = model_dir / kSegmentModelFile;
  std::error_code ec;
  std::string why;
  if (!std::filesystem::is_regular_file(file, ec))
    why = "there is no segmentation network at " + file.string();
  else if (!torch_io_available())
    why = std::string("the LibTorch module (") + kTorchIoFile + ") that reads " + file.string() + " is not available";
  else
    why = file.string() + " cannot be read";
  return "learned segmentation is unavailable: " + why + "; the shell was left to the geometric segmenter.";
}

std::map<FragmentPair, double> predict_same_part(const std::vector<AssemblyPart>& fragments,
                                                 const std::vector<FragmentPair>& edges,
                                                 const std::filesystem::path& model_dir) {
  const auto net = load_segment_model(model_dir);
  if (!net || edges.empty()) return {};
  SegmentInputs in;
  in.nodes = static_cast<std::int64_t>(fragments.size());
  in.points = static_cast<std::int64_t>(kNodePoints);
  for (const AssemblyPart& f : fragments) {
    const std::vector<float> cloud = node_cloud(f);
    in.node_pts.insert(in.node_pts.end(), cloud.begin(), cloud.end());
    const FeatureMap features = part_features(f);
    // PART_FEATURE_NAMES sets the column order, which must be the one used in training. Another
    // number of names fails the size check in forward, but a reordering would go unnoticed.
    for (const auto name : PART_FEATURE_NAMES) in.node_feats.push_back(static_cast<float>(feature_value(features, name)));
  }
  for (const auto& [a, b] : edges) {
    // Has to precede edge_features below, which indexes the fragments with these numbers
    // unchecked.
    if (a < 0 || b < 0 || a >= in.nodes || b >= in.nodes)
      throw std::out_of_range("segmentation network: pair (" + std::to_string(a) + ", " + std::to_string(b) +
                              ") names no fragment");
    in.edges.push_back(a);
    in.edges.push_back(b);
  }
  if (net->settings().n_edge_feats != 0) {
    std::vector<float> ef;
    // Rows follow the order of edges, as forward matches features to pairs by position.
    for (const auto& [a, b] : edges)
      for (const double v : edge_features(fragments[static_cast<std::size_t>(a)], fragments[static_cast<std::size_t>(b)]))
        ef.push_back(static_cast<float>(v));
    in.edge_feats = std::move(ef);
  }
  const std::vector<float> logits = net->forward(in);
  std::map<FragmentPair, double> out;
  for (std::size_t k = 0; k < edges.size(); ++k)
    out[edges[k]] = 1.0 / (1.0 + std::exp(-static_cast<double>(logits[k])));
  return out;
}

std::map<FragmentPair, double> predict_cut_boundary(const std::vector<AssemblyPart>& fragments,
                                                    const std::vector<FragmentPair>& edges,
                                                    const std::filesystem::path& model_dir) {
  std::map<FragmentPair, double> out = predict_same_part(fragments, edges, model_dir);
  // An empty map stays empty, so a missing network is not mistaken for certain cuts.
  for (auto& [pair, p] : out) p = 1.0 - p;
  return out;
}

}  // namespace kinemora::ml
