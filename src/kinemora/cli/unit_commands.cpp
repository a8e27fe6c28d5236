// `unit-create`, `unit-rebuild` and `unit-list`: the fleet's per-unit twins
// built, re-derived from the current master, and listed with their
// staleness (derived from a master version below the project's).
#include <exception>

#include "kinemora/cli/design_sync_commands.hpp"
#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/fleet/twins.hpp"
#include "kinemora/rodudevere/project.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

namespace {

// The options of a unit's re-export: the format switches, no review
// document, no conversion log line.
pipeline::PipelineOptions unit_export_options(const Namespace& args) {
  // Starts from the shared format switches and then overrides the two record settings, so those
  // stay off whatever format_options returned.
  pipeline::PipelineOptions options = format_options(args);
  options.record.write_review = false;
  options.record.log_dataset = false;
  return options;
}

}  // namespace

// Builds one unit and prints what was applied. The no_export flag is inverted on the way in,
// because build_unit takes a switch for exporting, not for skipping it.
int cmd_unit_create(Namespace& args, Console& console) {
  fleet::UnitBuild build;
  try {
    build = fleet::build_unit(args.text("project_dir"), fs::path(args.text("calibration")), args.opt_text("serial"),
                              unit_export_options(args), !args.flag("no_export"));
  } catch (const std::exception& e) {
    console.err << "error: unit-create failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  out << "[OK] " << build.summary() << "\n"
      << "  dir:    " << build.directory.string() << "\n"
      << "  review: " << build.review_path.filename().string() << "\n";
  for (const std::string& entry : build.applied) out << "  calibrated " << entry << "\n";
  // A calibration that matches nothing still counts as a successful build; the note is the user's
  // only hint here, and the status remains 0.
  if (build.applied.empty())
    out << "  note: the calibration matched no joint in the master (check the 'joints' keys: 'parent->child' or the "
           "child link name).\n";
  return 0;
}

// Rebuilds through one call that returns a build per unit reported below, using the same export
// options as unit-create so both commands treat outputs alike.
int cmd_unit_rebuild(Namespace& args, Console& console) {
  std::vector<fleet::UnitBuild> builds;
  try {
    builds = fleet::rebuild_units(args.text("project_dir"), unit_export_options(args), !args.flag("no_export"));
  } catch (const std::exception& e) {
    console.err << "error: unit-rebuild failed: " << e.what() << "\n";
    return 1;
  }
  // An empty list is a normal outcome, not an error, so it returns 0.
  if (builds.empty()) {
    console.out << "No units to rebuild.\n";
    return 0;
  }
  console.out << "[OK] rebuilt " << builds.size() << " unit(s) from the current master:\n";
  for (const fleet::UnitBuild& b : builds) console.out << "  " << b.summary() << "\n";
  return 0;
}

int cmd_unit_list(Namespace& args, Console& console) {
  // Declared outside the try block because the listing below still needs its name, version and
  // directory.
  rodudevere::SyncProject project;
  try {
    project = rodudevere::SyncProject::load(args.text("project_dir"));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  // The registry is looked up by the directory and name of the loaded project, so the project has
  // to be loaded first.
  const fleet::Fleet registry = fleet::Fleet::load(project.directory, project.name);
  auto& out = console.out;
  if (registry.units.empty()) {
    out << "No units registered for '" << project.name << "' (v" << project.version
        << "). Add one with 'unit-create'.\n";
    return 0;
  }
  out << "Fleet of '" << project.name << "' \u2014 master v" << project.version << ", " << registry.units.size()
      << " unit(s):\n";
  for (const fleet::UnitRecord& u : registry.units) {
    // Staleness is a strict comparison: a unit from master v3 is marked when the project is at v5,
    // while one from v5 is not. It is only displayed and does not change the status.
    out << "  " << ljust(u.serial, 16) << " from master v" << u.master_version << "  " << u.calibrated_joints
        << " calibrated joint(s)  " << u.updated
        << (u.master_version < project.version ? " STALE (run 'unit-rebuild')" : "") << "\n";
  }
  return 0;
}

}  // namespace kinemora::cli
