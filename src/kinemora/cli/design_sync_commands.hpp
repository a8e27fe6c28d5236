#pragma once
// The commands that convert CAD on the way: project-init, sync and
// rl-export. Their two conversion roads are their services
// (ConversionServices), so the reports can be shown on results a test makes;
// the commands use default_conversion_services().
//
// format_options: the options the shared format switches (--sdf, --usd,
// --mjcf, --drake) ask for, every other field at its default; a switch the
// record lacks counts as off. Callers set further fields on the copy.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/rodudevere/sync.hpp"

namespace kinemora::cli {

struct ConversionServices {
  std::function<pipeline::ConversionResult(const std::filesystem::path& input, const std::filesystem::path& out_dir,
                                           const pipeline::PipelineOptions& options)>
      convert;
  std::function<rodudevere::SyncResult(const std::filesystem::path& project_dir,
                                       const std::optional<std::string>& cad, pipeline::PipelineOptions& options)>
      sync;
};

// pipeline::convert over the stages of `services` and rodudevere::sync over
// rodudevere::sync_services(services).
ConversionServices conversion_services(const pipeline::ApplyServices& services);

// conversion_services over this build's (pipeline::default_apply_services()).
ConversionServices default_conversion_services();

pipeline::PipelineOptions format_options(const Namespace& args);

int cmd_project_init(Namespace& args, Console& console, const ConversionServices& steps);
int cmd_sync(Namespace& args, Console& console, const ConversionServices& steps);
int cmd_rl_export(Namespace& args, Console& console, const ConversionServices& steps);

}  // namespace kinemora::cli
