/*
 * Forwards ingest's calls on the segmentation network to the ml functions and keeps no state of
 * its own. Each call first settles the model folder through one helper, so a folder the caller
 * gives wins everywhere over the predictor's own.
 */
#include "kinemora/pipeline/learned_segmentation.hpp"

#include "kinemora/ml/segment_predictor.hpp"

namespace kinemora::pipeline {
namespace {

std::filesystem::path folder(const std::optional<std::string>& model_dir) {
  return model_dir ? std::filesystem::path(*model_dir) : ml::segment_model_dir();
}

}  // namespace

bool LearnedSegmentNetwork::available(const std::optional<std::string>& model_dir) const {
  return ml::segment_model_available(folder(model_dir));
}

std::map<ingest::FragmentEdge, double> LearnedSegmentNetwork::predict_same_part(
    const std::vector<AssemblyPart>& fragments, const std::vector<ingest::FragmentEdge>& edges,
    const std::optional<std::string>& model_dir) const {
  return ml::predict_same_part(fragments, edges, folder(model_dir));
}

// An empty string means the predictor gave no reason for being unavailable.
std::string LearnedSegmentNetwork::unavailable_reason(const std::optional<std::string>& model_dir) const {
  return ml::segment_model_unavailable(folder(model_dir)).value_or("");
}

const LearnedSegmentNetwork& learned_segment_network() {
  static const LearnedSegmentNetwork network;
  return network;
}

}  // namespace kinemora::pipeline
