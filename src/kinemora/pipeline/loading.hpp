#pragma once
// The ingest load the load stage's switches ask for (load_stage.hpp), for the
// entry points that read an input themselves.
#include <string>
#include <vector>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/segment.hpp"
#include "kinemora/pipeline/load_stage.hpp"

namespace kinemora::pipeline {

// ingest::LoadOptions with the switches' learned_segmentation and
// deterministic_segmentation, the segmenter given (null: ingest's default)
// and the list that receives the load's lines (may be null).
ingest::LoadOptions load_options(const LoadSwitches& switches, const ingest::MonolithSegmenter* segmenter = nullptr,
                                 std::vector<std::string>* warnings = nullptr);

}  // namespace kinemora::pipeline
