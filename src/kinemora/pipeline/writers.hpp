#pragma once
// The two seams of finalize's later stages: format writers (Exporter) and
// informative stages (InformativeStage). Both are registered by name in an
// ordered Registry (registry.hpp) that finalize walks; both see one
// StageContext.
//
// Exporter: `wanted(plan)` decides from finalize's plan alone (the MoveIt
// choice and the formats resolved, finalize_stage.hpp); without `wanted`, the
// exporter runs when its name is in plan.formats; `ready`,
// when set, is an input another writer must have made (the Gazebo world
// needs the SDF file); `write(context)` writes (a single-file writer to
// context.target, <out_dir>/<robot><file_suffix>) and returns the path it made,
// which finalize records in the result's outputs under the exporter's name
// and lists as a side file or a package folder of the zip. A slot without `write` is a writer this build
// lacks: when wanted (and ready) it adds unavailable_line(label). An error
// of `write` ends the run, unless `failure_is_warning`, which turns it into
// "[WARNING] <label> failed: <error text>".
//
// InformativeStage: runs at its moment (after the robot model is first
// written, or after the writers) when wanted (from finalize's options); a stage without `run` is
// skipped silently; any std::exception a stage throws is swallowed by the
// walk (walk_informative) and leaves the result as the stage left it.
//
// standard_exporters() and standard_informative_stages() declare the slots
// of this build, in walk order, without implementations, but for the
// round-trip slot, whose stand-in says it is missing when asked for, and the
// provenance manifest, which is the pipeline's own. An
// implementation fills its slot with one line, e.g.
//   services.finalize.exporters.at(formats::kSdf).write = my_sdf_writer;
//   services.finalize.informative.at("simspec").run = simspec_stage(build_simspec);
// and a new writer or stage is one `add` (appended) or `insert_before`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/finalize_stage.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/package.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/pipeline/registry.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::pipeline {

// What finalize's writers and informative stages see of one run.
struct StageContext {
  const std::string& robot_name;
  const Parts& parts;
  const Joints& joints;        // the joints finalize holds (final once the physics screen ran)
  const Joints* loops;         // loop-closing joints; null when the entry has none
  const Path& out_dir;
  const Path& mesh_dir;
  const Path& urdf_path;       // the URDF as last written
  const FinalizeOptions& options;
  // What finalize has decided: the base from the start; the MoveIt choice
  // and the formats once the writers are reached (before that, the formats
  // asked for and no MoveIt package).
  const FinalizePlan& plan;
  ConversionResult& result;
  WrittenFiles& written;
  Path target = {};  // for a writer with a file_suffix: <out_dir>/<robot><file_suffix>

  // The loop joints, or an empty list.
  const Joints& loop_joints() const;
  // The loop joints a simulator format writes: closing_loops(joints, loop_joints()).
  Joints closing_loop_joints() const;
  void warn(std::string line) { result.validation_warnings.push_back(std::move(line)); }
  // The text of the URDF copy inside the ROS 2 description package, when
  // one was written and holds it.
  std::optional<std::string> description_urdf_text() const;
};

// The loops that close a chain of the tree and leave it moving: a loop whose
// two ends are one rigid body (joined by fixed joints only) closes nothing,
// and one whose cycle with the tree's movable joints between its ends counts
// no freedom by Grübler's formula (planar when the hinges are parallel and
// the slides square to them, spatial otherwise) locks that cycle: a second
// pivot beside one joint, or a contact across two crossing hinges. A
// simulator holding it would weld the bodies again or hold the joints still,
// so the written model would not move as the URDF does. A loop whose ends no
// path of the tree joins is kept. The kept loops keep their order.
Joints closing_loops(const Joints& tree, const Joints& loops);

enum class Output { SideFile, PackageDir };

struct Exporter {
  std::string name;   // registry key
  std::string label;  // "SDF export"
  std::function<bool(const FinalizePlan&)> wanted;          // empty: its name in plan.formats
  std::function<std::optional<Path>(StageContext&)> write;  // empty: not in this build
  Output output = Output::SideFile;
  std::function<bool(const StageContext&)> ready;  // empty: always ready
  bool failure_is_warning = false;
  std::string file_suffix;  // the file it writes, as context.target; empty: it names its own (folders)
};
using Exporters = Registry<Exporter>;

enum class StageMoment { AfterModel, AfterWriters };

struct InformativeStage {
  std::string name;  // registry key
  StageMoment when = StageMoment::AfterWriters;
  std::function<bool(const FinalizeOptions&)> wanted;  // empty: always
  std::function<void(StageContext&)> run;              // empty: not in this build (skipped)
};
using InformativeStages = Registry<InformativeStage>;
using StageRun = std::function<void(StageContext&)>;

// ros2, moveit, diff_drive (always wanted, ready with drive pairs), sdf, mjcf, usd, drake, world.
Exporters standard_exporters();
// sensors, mobility (after the model); roundtrip, simspec, roles,
// similar_robots, template_check, provenance (<robot>.provenance.json,
// write_provenance; a side file of the zip) after the writers.
InformativeStages standard_informative_stages();

void walk_exporters(const Exporters& exporters, StageContext& context);
void walk_informative(const InformativeStages& stages, StageMoment moment, StageContext& context);

// The pipeline's half of three informative stages, around the service that
// does the work:
//  - roundtrip_stage(verify): when verify_roundtrip is set or an SDF, USD or
//    world file was written, report "roundtrip" = verify(result, out_dir); an
//    answer with "ok" false adds "[WARNING] export round-trip inconsistency:
//    <notes joined by '; '>";
//  - simspec_stage(build): report "simspec" = build(parts, joints) with the
//    link masses of the URDF as last written (take_model_masses), written as
//    one compact line to <out_dir>/<robot>.simspec.json;
//  - roles_stage(tag): report "roles" = tag(result.joints) with the
//    robot class: the user's (verbatim, source "user") when robot_class is
//    not blank, else the class vote over part and joint names and the joint
//    kinds (with its confidence, source "auto").
StageRun roundtrip_stage(std::function<Json(const ConversionResult&, const Path& out_dir)> verify);
StageRun simspec_stage(std::function<Json(const Parts&, const Joints&)> build);
StageRun roles_stage(std::function<Json(const Joints&)> tag);

}  // namespace kinemora::pipeline
