// `project-init` and `sync`: a CAD file put under design-sync, and one sync
// cycle with its report. A folder that already holds a project is refused
// before anything is converted into it, so its review decisions stay.
#include <exception>
#include <utility>

#include "kinemora/cli/design_sync_commands.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/rodudevere/project.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

// Binds the pipeline and sync calls to the given services, so the command handlers call the steps
// without knowing which stages run behind them; default_conversion_services() passes the standard
// set.
ConversionServices conversion_services(const pipeline::ApplyServices& services) {
  ConversionServices s;
  // The closure holds its own copy of the stages, since services is a reference that may be gone
  // when the step runs.
  s.convert = [stages = services.stages](const fs::path& input, const fs::path& out_dir,
                                         const pipeline::PipelineOptions& options) {
    return pipeline::convert(input, out_dir, options, stages);
  };
  s.sync = [sync = rodudevere::sync_services(services)](const fs::path& project_dir,
                                                         const std::optional<std::string>& cad,
                                                         pipeline::PipelineOptions& options) {
    // The caller's own options object is handed on by address, not a copy.
    return rodudevere::sync(project_dir, cad, &options, sync);
  };
  return s;
}

ConversionServices default_conversion_services() { return conversion_services(pipeline::default_apply_services()); }

// Starts from the default options and adds the formats whose flags are set; the fallback for a
// flag is off.
pipeline::PipelineOptions format_options(const Namespace& args) {
  pipeline::PipelineOptions options;
  for (const char* name : {formats::kSdf, formats::kUsd, formats::kMjcf, formats::kDrake})
    if (args.flag_or(name, false)) options.output.formats.insert(name);
  return options;
}

int cmd_project_init(Namespace& args, Console& console, const ConversionServices& steps) {
  const fs::path out_dir = args.text("output");
  pipeline::PipelineOptions options = format_options(args);
  options.derivation.robot_class = args.opt_text("robot_class");
  pipeline::ConversionResult result;
  try {
    // Throws for a folder that already holds a project, which skips convert() and ends in the
    // catch below.
    rodudevere::check_no_project(out_dir);
    result = steps.convert(args.text("input"), out_dir, options);
  } catch (const std::exception& e) {
    console.err << "error: project init failed: " << e.what() << "\n";
    return 1;
  }
  // The review path is built from the robot name in the result, so the project can be set up only
  // after the conversion has succeeded.
  const rodudevere::SyncProject project =
      rodudevere::SyncProject::init(out_dir, pipeline::review_path_for(out_dir, result.robot_name));
  console.out << "[OK] RodudeVere project '" << project.name << "' initialized (v" << project.version << ")\n"
              << "  dir:    " << project.directory.string() << "\n"
              << "  source: " << project.source_input << "\n"
              << "  review: " << project.review_path().filename().string()
              << "  (edit limits/intent, then re-run 'sync')\n";
  return 0;
}

namespace {

// Takes a joint in JSON form, as the diff and dropped lists hold it; py_str prints text bare, so
// parent a and child b give a->b.
std::string pair_text(const Json& joint) { return py_str(joint.at("parent")) + "->" + py_str(joint.at("child")); }

}  // namespace

int cmd_sync(Namespace& args, Console& console, const ConversionServices& steps) {
  pipeline::PipelineOptions options = format_options(args);
  rodudevere::SyncResult r;
  try {
    // Without a cad argument the optional stays empty, and choosing the input is left to sync.
    r = steps.sync(args.text("project_dir"), args.opt_text("cad"), options);
  } catch (const std::exception& e) {
    console.err << "error: sync failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  out << "[OK] " << r.summary() << "\n";
  for (const Json& j : r.diff.added) out << "  + added   " << pair_text(j) << " (" << py_str(j.at("kind")) << ")\n";
  for (const Json& j : r.diff.removed) out << "  - removed " << pair_text(j) << " (" << py_str(j.at("kind")) << ")\n";
  // Modified joints arrive as structs with parent and child as members, unlike the JSON joints
  // above, so pair_text does not apply.
  for (const rodudevere::JointChange& c : r.diff.modified) {
    std::string fields;
    // Lists the names of the changed fields without their values: fields x and y print as "x, y".
    for (const auto& [key, _] : c.fields.items()) fields += (fields.empty() ? "" : ", ") + key;
    out << "  ~ changed " << c.parent << "->" << c.child << ": " << fields << "\n";
  }
  if (!r.dropped.empty()) {
    out << "  ! " << r.dropped.size() << " review decision(s) dropped (their joint no longer exists):\n";
    for (const Json& d : r.dropped) out << "      " << pair_text(d) << "\n";
  }
  return 0;
}

}  // namespace kinemora::cli
