/*
 * Settles on one URDF file for the mission, passes it through the doctor and reads joints and
 * drive geometry back from the repaired copy. source_of picks the file together with its mesh
 * folders and provenance, and run_model_stage does the rest in a fixed order, since each step
 * needs the file the one before it produced. Failures that are reported put their event in the
 * shared list before the exception leaves, so a progress callback hears of them first. All outside
 * work goes through the WorkflowServices table.
 */
#include "kinemora/workflow/model_stage.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/workflow/mission_tokens.hpp"

namespace kinemora::workflow {
namespace {
namespace fs = std::filesystem;

// Where the stage's callees write, under the run's output directory.
constexpr const char* kModelFolder = "_model";
constexpr const char* kRetrievedFolder = "_retrieved";
constexpr const char* kComposedFolder = "_composed";
// The generated workspace keeps its controller parameters in <robot>_control.
constexpr const char* kControllersPackageSuffix = "control";

// A null or otherwise non-text value reads as empty, so a mission without a reference fails the
// !reference.empty() tests in source_of.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The folder of a file; a bare name lies in the working directory.
fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// For "bots/arm/urdf/arm.urdf" this gives "bots/arm/urdf" and "bots/arm". For a bare "arm.urdf"
// both entries are ".", because "." has no parent path either.
std::vector<fs::path> file_and_parent_folders(const fs::path& file) {
  const fs::path folder = folder_of(file);
  return {folder, folder_of(folder)};
}

// What source_of found. An empty file means that no branch matched, which run_model_stage turns
// into the "no geometry" failure; provenance is set only for retrieved and composed robots.
struct Source {
  std::optional<fs::path> file;
  std::vector<fs::path> mesh_search_paths;
  std::optional<Json> provenance;
};

// Runs `step`; an error of type E is reported as the stage's failure and
// raised again unchanged.
template <class E, class F>
auto reported(std::vector<StageEvent>& events, const ProgressCallback& on_progress, F&& step) {
  // Only E gets an event; other exceptions pass straight through. The bare throw re-raises the
  // original object, so a type derived from E is not sliced.
  try {
    return step();
  } catch (const E& e) {
    emit(events, on_progress, "model", "failed", e.what());
    throw;
  }
}

Source retrieved_source(const ros2::MissionSpec& mission, const fs::path& model_dir, std::vector<StageEvent>& events,
                        const ProgressCallback& on_progress, const WorkflowServices& services) {
  const ros2::RobotSpec& robot = mission.robot;
  const CorpusQuery q = corpus_query(mission);
  const std::vector<Json> candidates = services.retrieve_candidates(q.robot_cls, q.drive, q.dims, q.tokens);
  if (candidates.empty()) {
    emit(events, on_progress, "model", "failed", kNoCandidateEvent);
    throw ros2::SchemaValidationError(
        "retrieval found no permissively-licensed corpus robot matching robot.cls=" + ros2::literal(robot.cls) +
        " robot.drive=" + ros2::literal(robot.drive) +
        " -- upload a URDF (robot.source='upload_urdf') or pick a known template (robot.source='template') "
        "instead.");
  }
  // Candidates are not ranked here: the first one wins, so the order in which the service returns
  // them decides which robot is adapted.
  const Json& best = candidates.front();
  Source s;
  s.file = services.adapt_retrieved_urdf(best, robot, model_dir / kRetrievedFolder);
  // The corpus file's folder, next to its meshes: the adapted copy has none.
  const auto resolved = best.find("resolved_path");
  // A row without a text "resolved_path" leaves the search paths empty, and the doctor is then
  // handed no mesh folder.
  if (resolved != best.end() && resolved->is_string())
    s.mesh_search_paths = file_and_parent_folders(fs::path(resolved->get<std::string>()));
  Json provenance = best;
  const auto drive_type = best.find("drive_type");
  // A row with no "drive_type" counts as not Ackermann. An "ackermann" mission gives true for a
  // "diff_drive" row and false for an "ackermann" row; a mission with another drive gives false
  // whatever the row says.
  provenance["steering_synthesized"] =
      robot.drive == "ackermann" && (drive_type == best.end() || *drive_type != "ackermann");
  s.provenance = std::move(provenance);
  return s;
}

Source source_of(const ros2::MissionSpec& mission, const fs::path& model_dir, std::vector<StageEvent>& events,
                 const ProgressCallback& on_progress, const WorkflowServices& services) {
  const ros2::RobotSpec& robot = mission.robot;
  const std::string reference = text_of(robot.reference);
  Source s;
  // The reference is part of the condition, so "upload_urdf" or "template" with an empty one
  // matches no later branch either and leaves s.file unset.
  if (robot.source == "upload_urdf" && !reference.empty()) {
    s.file = fs::path(reference);
    s.mesh_search_paths = file_and_parent_folders(*s.file);
  } else if (robot.source == "template" && !reference.empty()) {
    s.file = reported<ros2::ModelFromUrdfError>(events, on_progress,
                                                [&] { return services.resolve_template_urdf(reference); });
    s.mesh_search_paths = file_and_parent_folders(*s.file);
  } else if (robot.source == "retrieved") {
    s = retrieved_source(mission, model_dir, events, on_progress, services);
  } else if (robot.source == "describe") {
    // The composer writes under the model folder and returns the path it chose; that path, not a
    // fixed name, is used below.
    const ros2::compose::Composed composed = reported<ros2::compose::ComposeError>(
        events, on_progress, [&] { return services.compose_from_mission(mission, model_dir / kComposedFolder); });
    s.file = composed.urdf_path;
    s.mesh_search_paths = {folder_of(composed.urdf_path)};
    s.provenance = Json{{"source", "composed"}, {"modules", "chassis+drivetrain+sensors"}};
  }
  return s;
}

}  // namespace

ModelStageResult run_model_stage(const ros2::MissionSpec& mission, const fs::path& out_dir,
                                 std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                                 const WorkflowServices& services) {
  const ros2::RobotSpec& robot = mission.robot;
  const fs::path model_dir = out_dir / kModelFolder;
  Source source = source_of(mission, model_dir, events, on_progress, services);
  // This has to come before the doctor step, which dereferences source.file.
  if (!source.file) {
    emit(events, on_progress, "model", "failed", kNoGeometryEvent);
    throw NotImplementedError(
        "Deriving a robot model for robot.source=" + ros2::literal(robot.source) +
        " needs real geometry: pass robot.source='upload_urdf' with a reference path, robot.source='template' with "
        "a known template name, or robot.source='retrieved' to search the dataset corpus. Inferring geometry from "
        "'describe'/'cad' with no reference is the CAD pipeline's job (out of scope here) -- or pass an "
        "already-resolved StackPlan directly.");
  }

  ModelStageResult out;
  // Preparation and repair share one wrapper, so a ModelFromUrdfError from either gives a single
  // "failed" event. The search paths still come from the source file's location, not from the
  // prepared path.
  out.report = reported<ros2::ModelFromUrdfError>(events, on_progress, [&] {
    const fs::path prepared = services.prepare_urdf_for_doctor(*source.file, model_dir);
    ros2::doctor::DoctorOptions options;
    options.mesh_search_paths = source.mesh_search_paths;
    options.distro = text_of(mission.targets.distro);
    options.sim = text_of(mission.targets.sim);
    options.controllers_pkg_suffix = kControllersPackageSuffix;
    return services.run_doctor(prepared, model_dir, options);
  });
  // This failure arrives inside the report and not as an exception. A present but empty text is
  // not treated as an error and falls through to the check for a repaired file.
  if (out.report.xacro_error && !out.report.xacro_error->empty()) {
    emit(events, on_progress, "model", "failed", *out.report.xacro_error);
    throw ros2::SchemaValidationError("model derivation failed: " + *out.report.xacro_error);
  }
  // Guards the dereference below. This error is raised without a "failed" event.
  if (!out.report.fixed_urdf_path)
    throw std::runtime_error("the URDF doctor wrote no repaired file for " + source.file->string());

  out.fixed_urdf = *out.report.fixed_urdf_path;
  // Only the mesh paths are moved out here; source.file is still needed for the closing event and
  // source.provenance for the result.
  out.mesh_search_paths = std::move(source.mesh_search_paths);
  const formats::XmlElement root = formats::parse_xml(read_text_file(out.fixed_urdf), out.fixed_urdf.string());
  out.joints = services.joints_from_urdf(root);
  // The drive is a JSON value compared with text, so a null drive equals neither name and both
  // optionals stay empty. The detectors take the joints just read, which is why joints_from_urdf
  // runs first.
  if (robot.drive == "diff_drive") out.diff_drive_wheels = services.detect_diff_drive_wheels(root, out.joints);
  if (robot.drive == "ackermann") out.ackermann_axles = services.detect_ackermann_axles(root, out.joints);
  out.retrieval_provenance = std::move(source.provenance);
  emit(events, on_progress, "model", "completed",
       std::to_string(out.joints.size()) + " joint(s) from " + source.file->filename().string());
  return out;
}

}  // namespace kinemora::workflow
