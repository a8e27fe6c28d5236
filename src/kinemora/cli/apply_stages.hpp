#pragma once
// The conversion pipeline's stages for apply, and the `apply` command.
//
// pipeline_apply_stages(services): ingest's load_assembly and
// normalize_assembly, the services' joint-derivation stage (no side outputs
// kept), orientation (when the services have one) and Onshape loader (when
// they have one; else FeatureUnavailableError), the pipeline's grounding,
// rotation and final stage, and the correction log written as one JSON line
// in the dataset log layout.
//
// apply_with_pipeline(review, out_dir, options, log): apply_review with those
// stages for this build's services.
#include <filesystem>
#include <optional>

#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/review/apply.hpp"

namespace kinemora::cli {

review::ApplyStages pipeline_apply_stages(const pipeline::Services& services = pipeline::default_services());

review::ApplyResult apply_with_pipeline(const std::filesystem::path& review_path,
                                        const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                                        const std::optional<pipeline::PipelineOptions>& options = std::nullopt,
                                        bool log = true);

}  // namespace kinemora::cli
