#pragma once
// The segmentation network (ml/segment_predictor.hpp) behind ingest's network
// interface, so monolith segmentation asks it first when the options' load
// switches ask for it (KINEMORA_USE_ML "1", load_stage.hpp) and a model file
// is present. Ingest sits below the learned models and
// cannot reach them itself: the composition root (default_services) hands
// this network to the conversions' load stage as LoadServices::segment_network.
#include "kinemora/ingest/segment.hpp"

namespace kinemora::pipeline {

class LearnedSegmentNetwork final : public ingest::SegmentNetwork {
 public:
  bool available(const std::optional<std::string>& model_dir) const override;
  std::map<ingest::FragmentEdge, double> predict_same_part(const std::vector<AssemblyPart>& fragments,
                                                           const std::vector<ingest::FragmentEdge>& edges,
                                                           const std::optional<std::string>& model_dir) const override;
  std::string unavailable_reason(const std::optional<std::string>& model_dir) const override;
};

// The one network of this build (stateless, thread-safe).
const LearnedSegmentNetwork& learned_segment_network();

}  // namespace kinemora::pipeline
