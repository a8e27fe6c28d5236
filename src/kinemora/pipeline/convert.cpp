#include "kinemora/pipeline/convert.hpp"

#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/rotation.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/features/geometry_signature.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/ingest/boundary_paint.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/loading.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/output_lock.hpp"
#include "kinemora/pipeline/preflight.hpp"
#include "kinemora/pipeline/progress.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/review/generate.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

std::string record_id_for(const RecordOptions& o, const std::string& robot_name) {
  return is_unset(o.record_id) ? robot_name : *o.record_id;
}

// The options as the conversion ran them, for its review document: the load
// stage's decisions in place of the fields they stand for.
PipelineOptions as_run(const PipelineOptions& given, const LoadPlan& plan) {
  return with(given, [&](PipelineOptions& o) {
    o.collision.collision_primitive = plan.collision_primitive;
    o.collision.collision_fast = plan.collision_fast;
    o.collision.visual_simplify = plan.visual_simplify;
  });
}

// The review document's record of the options: their JSON form; a
// conversion that switches no pass off by name keeps the document it always had.
Json recorded_options(const PipelineOptions& options) {
  Json recorded = to_json(options);
  if (options.derivation.disabled_passes.empty()) recorded.erase("disabled_passes");
  return recorded;
}

// Later entries add their members to (or replace those of) earlier ones, so
// every entry a stage reported reaches the result.
std::optional<Json> merged_reports(const std::vector<Json>& reports) {
  if (reports.empty()) return std::nullopt;
  if (reports.size() == 1) return reports.front();
  Json merged = Json::object();
  for (const auto& r : reports) {
    if (r.is_object()) {
      for (auto it = r.begin(); it != r.end(); ++it) merged[it.key()] = it.value();
    }
  }
  return merged;
}

// The monolith segmenter the load stage's switches ask for, with the
// services' learned network.
ingest::MonolithSegmenter segmenter_for(const LoadSwitches& switches, const LoadServices& services) {
  return ingest::MonolithSegmenter(services.segment_network,
                                   switches.mono_same_threshold.value_or(std::numeric_limits<double>::quiet_NaN()));
}

std::vector<AssemblyPart> load_translated(const fs::path& input, std::vector<Json>& dropped,
                                          const InputOptions& options, const LoadServices& services,
                                          std::vector<std::string>* warnings = nullptr) {
  const std::string file = input.filename().string();
  const ingest::MonolithSegmenter segmenter = segmenter_for(options.environment, services);
  try {
    return ingest::load_assembly(input, load_options(options.environment, &segmenter, warnings), &dropped);
  } catch (const ingest::IngestError& e) {
    // The reader's own "Cannot read '<file>': " names the file already; the
    // message keeps one prefix.
    std::string reason = e.what();
    const std::string named = "Cannot read '" + file + "': ";
    if (reason.starts_with(named)) reason.erase(0, named.size());
    throw IngestFailedError("Could not read '" + file + "': " + reason);
  } catch (const KinemoraError&) {
    throw;
  } catch (const std::exception& e) {
    throw IngestFailedError("Failed to parse '" + file + "' (" + error_type_name(e) + ": " + e.what() +
                            "). The file may be corrupt, non-manifold, or an unsupported variant.");
  }
}

// Where each part's mass comes from, decided before the joints are derived
// (merged links sum their members' masses, so this covers the final links).
enum class MassRule { Fallback, GivenMass, GivenDensity, Catalog, Material };

bool usable(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; }

// The rules of the parts as loaded: a usable mass or density of their own, or none yet.
std::vector<MassRule> given_mass_rules(const std::vector<AssemblyPart>& parts) {
  std::vector<MassRule> rules;
  rules.reserve(parts.size());
  for (const auto& p : parts)
    rules.push_back(usable(p.mesh.mass)      ? MassRule::GivenMass
                    : usable(p.mesh.density) ? MassRule::GivenDensity
                                             : MassRule::Fallback);
  return rules;
}

// Parts still on the fallback that a density rule has just given a density.
void mark_newly_dense(const std::vector<AssemblyPart>& parts, std::vector<MassRule>& rules, MassRule rule) {
  for (std::size_t i = 0; i < parts.size() && i < rules.size(); ++i)
    if (rules[i] == MassRule::Fallback && usable(parts[i].mesh.density)) rules[i] = rule;
}

// {"parts", "given_mass", "given_density", "catalog", "material" (and
// "material_name", "material_density" when it set any), "default",
// "default_density"}: how many loaded parts each rule weighed.
Json density_report(const std::vector<AssemblyPart>& parts, const std::vector<MassRule>& rules,
                    const std::optional<std::string>& material) {
  int count[5] = {0, 0, 0, 0, 0};
  std::optional<double> material_density;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    ++count[static_cast<int>(rules[i])];
    if (rules[i] == MassRule::Material && !material_density) material_density = parts[i].mesh.density;
  }
  Json r = Json::object();
  r["parts"] = rules.size();
  r["given_mass"] = count[static_cast<int>(MassRule::GivenMass)];
  r["given_density"] = count[static_cast<int>(MassRule::GivenDensity)];
  r["catalog"] = count[static_cast<int>(MassRule::Catalog)];
  r["material"] = count[static_cast<int>(MassRule::Material)];
  if (material_density && material) {
    r["material_name"] = *material;
    r["material_density"] = *material_density;
  }
  r["default"] = count[static_cast<int>(MassRule::Fallback)];
  r["default_density"] = inertia::DEFAULT_DENSITY;
  return r;
}

// The density rules join the mass the URDF states.
void add_density_report(ConversionResult& result, Json density) {
  const Json* mass = result.report("mass");
  if (mass == nullptr || !mass->is_object()) return;
  Json merged = *mass;
  merged["density"] = std::move(density);
  result.reports.set("mass", std::move(merged));
}

// The record stage, the common end of every entry: review document, log line
// and upload record. The review is written first: it is the user's output,
// the two logs are training signal that must never cost it. `calibration`
// is the derivation's (review_calibration), `options` the options as run;
// `loops` (the loop joints finalize was given) and the result's drive pairs
// travel in the review, so apply gives the simulator formats the same loops
// and the ROS package the same drive.
void finish(const std::string& robot_name, const std::optional<std::string>& source,
            const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
            ConversionResult& result, const fs::path& out_dir, const RecordOptions& o,
            const std::optional<joints::Calibration>& calibration, const Json& options, const RecordServices& services,
            const Progress& progress, const std::vector<JointPrediction>& loops = {}) {
  const std::string record_id = record_id_for(o, robot_name);
  const std::string stored = stored_source(source.value_or(""));
  const Json sim_report = result.reports.get("physics_screen").value_or(Json());
  result.gate = review::gate_joints(joints, review::kAutoAcceptThreshold, sim_report,
                                    calibration ? &*calibration : nullptr);
  if (o.write_review) {
    const Section timing(progress, "review");
    review::ReviewDocument doc = review::build_review(robot_name, record_id, stored, joints, sim_report,
                                                      calibration ? &*calibration : nullptr, parts,
                                                      features::signature_key);
    doc.rotation = result.reports.get("orient");
    doc.transform = result.reports.get("transform");
    doc.options = options;
    doc.loops = loops;
    for (const auto& pair : result.drive_pairs) doc.drive_pairs.push_back(joints::drive_pair_from_json(pair));
    doc.save(review_path_for(out_dir, robot_name));
  }
  // A log that cannot be written (a full disk, a folder linked elsewhere)
  // costs a warning, never the package.
  const ScopedTiming timing("dataset-log");
  if (o.log_dataset) try {
      const dataset::ConversionOutcome logged{result.robot_name, result.num_links, result.num_joints,
                                              result.validation_warnings};
      dataset::log_conversion(record_id, parts, joints, logged, out_dir / "dataset" / "conversions.jsonl");
    } catch (const std::exception& e) {
      result.validation_warnings.push_back(std::string("[WARNING] dataset log not written: ") + e.what());
    }
  // The corpus lies outside the output folder: the result says what was added where.
  if (o.collect_uploads)
    result.reports.set("upload_corpus",
                       collect_uploads(upload_source(stored, o), robot_name, parts, joints,
                                       result.reports.get("transform").value_or(Json()), services));
  const ScopedTiming flushing("flush");
  flush_output_folder(out_dir);
}

// The shared road of the declared-joint entries after loading.
ConversionResult declared_road(const std::string& robot_name, const std::optional<std::string>& source,
                               std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                               std::vector<PortFrame>* ports, bool actuation_default, const fs::path& out_dir,
                               const PipelineOptions& o, const Services& services,
                               const std::vector<std::string>& load_warnings = {}) {
  if (o.input.normalize) ingest::normalize_assembly(parts, false, true);
  if (actuation_default)
    std::tie(parts, joints) = run_derivation_passes(source.value_or(""), std::move(parts), std::move(joints),
                                                    o.derivation, services.derive.derivation, {"default_actuated"},
                                                    services.derive.joint_models);
  Json densities = density_report(parts, given_mass_rules(parts), std::nullopt);
  std::optional<Eigen::Vector3d> delta;
  if (o.orient.grounds()) delta = orient::ground_assembly(parts, joints, ports);
  ConversionResult result =
      finalize(robot_name, parts, joints, out_dir, o.finalize_options(), nullptr, ports, services.finalize,
               std::nullopt, orient::placement_report(std::nullopt, delta), {}, services.progress);
  add_density_report(result, std::move(densities));
  auto& w = result.validation_warnings;
  w.insert(w.begin(), load_warnings.begin(), load_warnings.end());
  finish(robot_name, source, parts, joints, result, out_dir, o.record, review_calibration(o.derivation),
         recorded_options(o), services.record, services.progress);
  return result;
}

// The parts scene (<robot>.original.glb) is the input as loaded; nothing
// later reads it. It is written before the joints are derived, from the
// parts in place: a copy kept for writing it beside the joint stage would
// hold the meshes twice over while that stage holds its own working set.
// A failed scene costs a warning line, never the conversion.
std::optional<std::string> write_scene(const OutputOptions& options, const std::string& robot_name,
                                       const Parts& parts, const fs::path& out_dir, const FinalizeServices& services) {
  if (!options.write_original) return std::nullopt;
  const fs::path path = out_dir / (robot_name + ".original.glb");
  const std::string scene = path.filename().string();
  if (!services.write_parts_as_scene)
    return "[INFO] " + scene + ": not written (write_original is on, but this build has no scene-file writer).";
  try {
    const ScopedTiming timing("parts-scene");
    services.write_parts_as_scene(parts, path);
    return std::nullopt;
  } catch (const std::exception& e) {
    return "[WARNING] " + scene + ": not written (" + error_type_name(e) + ": " + e.what() +
           "); the conversion went on without it.";
  } catch (...) {
    return "[WARNING] " + scene + ": not written; the conversion went on without it.";
  }
}

}  // namespace

ingest::LoadOptions load_options(const LoadSwitches& switches, const ingest::MonolithSegmenter* segmenter,
                                 std::vector<std::string>* warnings) {
  ingest::LoadOptions load;
  load.warnings = warnings;
  load.segmenter = segmenter;
  load.learned_segmentation = switches.learned_segmentation;
  load.deterministic_segmentation = switches.deterministic_segmentation;
  return load;
}

std::string dropped_parts_line(const std::vector<Json>& dropped) {
  std::string names;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    const Json& d = dropped[i];
    std::string n;
    if (d.is_object() && d.contains("name"))
      n = d.at("name").is_string() ? d.at("name").get<std::string>() : d.at("name").dump();
    names += (i ? ", " : "") + n;
  }
  return "[WARNING] " + std::to_string(dropped.size()) + " part(s) dropped during tessellation: " + names;
}

namespace {

std::string loop_names(const std::vector<JointPrediction>& loops) {
  std::string names;
  for (std::size_t i = 0; i < loops.size(); ++i) names += (i ? ", " : "") + loops[i].parent + "<->" + loops[i].child;
  return names;
}

}  // namespace

std::string loop_joints_line(const std::vector<JointPrediction>& loops, const std::vector<JointPrediction>& kept) {
  const std::string head = "[WARNING] closed-loop mechanism: " + std::to_string(loops.size()) +
                           " loop-closing joint(s) cut for the URDF tree (" + loop_names(loops) + "). ";
  if (kept.size() >= loops.size()) return head + "Export SDF/MJCF to keep them.";
  if (kept.empty()) return head + "None closes a chain that can still move, so no format keeps them.";
  return head + "Export SDF/MJCF to keep the " + std::to_string(kept.size()) +
         " that close a chain that can still move (" + loop_names(kept) + "); no format keeps the other " +
         std::to_string(loops.size() - kept.size()) + ".";
}

std::optional<joints::Calibration> review_calibration(const DerivationOptions& options) {
  if (!options.calibrate_confidence) return std::nullopt;
  const fs::path path =
      is_unset(options.calibration_path) ? joints::kDefaultCalibration : fs::path(*options.calibration_path);
  return joints::merge_calibration(joints::prior_calibration(), joints::load_calibration(path));
}

std::string upload_source(const std::string& stored, const RecordOptions& options) {
  if (options.upload_full_paths || stored.empty() || is_onshape_source(stored)) return stored;
  return fs::path(stored).filename().string();
}

std::optional<Json> collect_uploads(const std::string& source_input, const std::string& robot_name,
                                    const std::vector<AssemblyPart>& parts,
                                    const std::vector<JointPrediction>& joints, const Json& transform,
                                    const RecordServices& services) noexcept {
  try {
    if (!services.record_upload) return std::nullopt;
    const UploadRecord written =
        services.record_upload(source_input, robot_name, parts, joints, orient::transform_rotation(transform));
    if (written.rows <= 0) return std::nullopt;
    Json report = Json::object();
    report["path"] = written.corpus.string();
    report["rows"] = written.rows;
    return report;
  } catch (...) {
    return std::nullopt;
  }
}

ConversionResult convert(const fs::path& input_path, const fs::path& out_dir, const PipelineOptions& given,
                         const Services& services) {
  check_output_dir(out_dir);
  const std::string robot_name = robot_name_for(given.output.robot_name, input_path.stem().string());

  check_option_values(given.physics, given.output);
  preflight(input_path, given.input);
  std::vector<Json> dropped;
  std::vector<std::string> load_warnings;
  const ScopedTiming whole("convert");
  std::vector<AssemblyPart> parts;
  {
    const Section timing(services.progress, "load");
    parts = load_translated(input_path, dropped, given.input, services.load, &load_warnings);
  }
  if (parts.empty()) throw EmptyInputError("'" + input_path.filename().string() + "' yielded no usable parts.");
  // The folder is made once the input has been read, so a refused input
  // leaves no folder behind.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);

  auto [plan, resource_warnings] = apply_resource_degradation(parts.size(), given.input, given.collision);
  resource_warnings.insert(resource_warnings.begin(), load_warnings.begin(), load_warnings.end());
  const bool cad = is_brep_file(input_path);
  plan.visual_simplify = given.collision.visual_simplify.value_or(!cad);
  if (given.input.normalize && !cad) {
    // The rescale line tells the user the sizes in the output are not the file's numbers.
    const ScopedTiming timing("normalize");
    const auto report = ingest::normalize_assembly(parts);
    resource_warnings.insert(resource_warnings.end(), report.warnings.begin(), report.warnings.end());
  }
  std::vector<MassRule> mass_rules = given_mass_rules(parts);
  const PhysicsOptions& physics = given.physics;
  if (physics.auto_material_density && services.load.apply_material_density) {
    services.load.apply_material_density(parts);
    mark_newly_dense(parts, mass_rules, MassRule::Catalog);
  }
  if (!is_unset(physics.material) && services.load.apply_material) {
    services.load.apply_material(parts, *physics.material);
    mark_newly_dense(parts, mass_rules, MassRule::Material);
  }
  Json densities = density_report(parts, mass_rules, physics.material);
  const std::optional<std::string> scene_line =
      write_scene(given.output, robot_name, parts, out_dir, services.finalize);

  JointStageOutputs stage;
  std::vector<JointPrediction> joints;
  {
    const Section timing(services.progress, "joint-stage");
    std::tie(parts, joints) = run_joint_stage(input_path, std::move(parts), given.derivation, stage, services.derive);
  }
  std::vector<JointPrediction>& loops = stage.loops;

  std::optional<Json> turned;  // every turn of the input is reported
  std::optional<Eigen::Matrix3d> rotation;
  if (given.orient.turns() && services.orient.orient_assembly) {
    const Section timing(services.progress, "orient");
    rotation = services.orient.orient_assembly(parts, joints);
    if (rotation) turned = orient::rotation_report(*rotation);
    if (rotation && !loops.empty()) {
      std::vector<AssemblyPart> none;
      orient::apply_rotation(none, loops, *rotation);
    }
  }
  std::optional<Eigen::Vector3d> delta;
  if (given.orient.grounds()) {
    delta = orient::ground_assembly(parts, joints);
    // ground_assembly moved the tree joints; loop joints take the same shift.
    if (delta) orient::shift_joint_origins(loops, *delta);
  }
  const std::optional<Json> placed = orient::placement_report(rotation, delta);

  std::vector<Json> drive_pairs;
  for (const auto& p : stage.drive_pairs) drive_pairs.push_back(to_json(p));
  std::optional<ScopedTiming> finalizing(std::in_place, "finalize");
  ConversionResult result =
      finalize(robot_name, parts, joints, out_dir, given.finalize_options(plan), &loops, nullptr, services.finalize,
               turned, placed, drive_pairs, services.progress);
  finalizing.reset();
  add_density_report(result, std::move(densities));
  if (scene_line) resource_warnings.push_back(*scene_line);
  result.loop_joints = loops;
  result.reports.set("vlm", merged_reports(stage.vlm_reports));
  result.reports.set("schema", merged_reports(stage.schema_reports));
  auto& w = result.validation_warnings;
  std::vector<std::string> head = resource_warnings;
  head.insert(head.end(), stage.warnings.begin(), stage.warnings.end());
  w.insert(w.begin(), head.begin(), head.end());
  if (!dropped.empty()) {
    result.dropped_parts = dropped;
    w.push_back(dropped_parts_line(dropped));
  }
  if (!loops.empty()) w.push_back(loop_joints_line(loops, closing_loops(joints, loops)));

  finish(robot_name, input_path.string(), parts, joints, result, out_dir, given.record,
         review_calibration(given.derivation), recorded_options(as_run(given, plan)), services.record,
         services.progress, loops);
  return result;
}

ConversionResult convert_onshape(const std::optional<std::string>& source, const fs::path& out_dir,
                                 const PipelineOptions& o, const Json& onshape_kwargs, const Services& services) {
  check_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.load.loaders, "onshape", "Onshape ingestion");
  const bool by_id = onshape_kwargs.is_object() && onshape_kwargs.contains("document_id");
  const std::optional<std::string> url = (!by_id && source && !source->empty()) ? source : std::nullopt;
  auto [parts, joints, ports, warnings] = loader.load({url, onshape_kwargs, {}});
  if (parts.empty()) throw std::runtime_error("Onshape assembly produced no parts");
  // As in convert: the folder is made once the input has been read, so a
  // refused input leaves no folder behind.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  const std::string name = robot_name_for(o.output.robot_name, parts.front().mesh.name);
  return declared_road(name, source, std::move(parts), std::move(joints), nullptr, false, out_dir, o, services,
                       warnings);
}

ConversionResult convert_contract(const fs::path& source, const fs::path& out_dir, const PipelineOptions& o,
                                  const Services& services) {
  check_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.load.loaders, "contract", "Assembly contract ingestion");
  auto [parts, joints, ports, warnings] = loader.load({source.string(), Json::object(), {}});
  if (parts.empty()) throw std::runtime_error("Contract produced no parts");
  // As in convert: the folder is made once the input has been read, so a
  // refused input leaves no folder behind.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  const std::string name = robot_name_for(o.output.robot_name, source.stem().string());
  return declared_road(name, source.string(), std::move(parts), std::move(joints), nullptr, true, out_dir, o, services,
                       warnings);
}

ConversionResult convert_sw_graph(const fs::path& pkg_dir, const fs::path& out_dir, const PipelineOptions& o,
                                  const Services& services) {
  check_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.load.loaders, "exporter_package", "Exporter-package ingestion");
  auto [parts, joints, ports, warnings] = loader.load({pkg_dir.string(), Json::object(), {}});
  if (parts.empty()) throw std::runtime_error("pelomark package produced no parts");
  // As in convert: the folder is made once the input has been read, so a
  // refused input leaves no folder behind.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  const fs::path trimmed = pkg_dir.filename().empty() ? pkg_dir.parent_path() : pkg_dir;
  const std::string name = robot_name_for(o.output.robot_name, trimmed.stem().string());
  return declared_road(name, pkg_dir.string(), std::move(parts), std::move(joints), &ports, true, out_dir, o, services,
                       warnings);
}

ConversionResult convert_multipose(const fs::path& input_a, const fs::path& input_b, const fs::path& out_dir,
                                   const PipelineOptions& given, const Services& services) {
  std::error_code same_ec;
  if (fs::equivalent(input_a, input_b, same_ec))
    throw std::invalid_argument("pose A and pose B are the same file ('" + input_a.string() +
                                "'): nothing can move between them; give the assembly in two poses");
  check_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.load.loaders, "two_pose", "Two-pose joint measurement");
  const std::string robot_name = robot_name_for(given.output.robot_name, input_a.stem().string());
  std::vector<Json> dropped;
  std::vector<AssemblyPart> parts_a = load_translated(input_a, dropped, given.input, services.load);
  std::vector<AssemblyPart> parts_b = load_translated(input_b, dropped, given.input, services.load);
  const PipelineOptions& o = given;
  const bool cad = is_brep_file(input_a);
  LoadPlan plan = o.plan_as_given();
  plan.visual_simplify = o.collision.visual_simplify.value_or(!cad);
  std::vector<std::string> scale_lines;
  if (o.input.normalize && !cad) {
    // One unit factor for both poses: each pose's own diagonal could pick
    // another unit, and the measured travel would then mix two scales.
    const auto report_a = ingest::normalize_assembly(parts_a);
    scale_lines = report_a.warnings;
    const double factor = report_a.scale_factor;
    for (auto& p : parts_b) p.mesh.vertices *= factor;
    ingest::normalize_assembly(parts_b, false, true);
  }
  const Json densities = density_report(parts_a, given_mass_rules(parts_a), std::nullopt);
  LoadRequest poses;
  poses.poses = {parts_a, parts_b};
  LoadedAssembly loaded = loader.load(poses);
  if (!loaded.parts.empty()) parts_a = std::move(loaded.parts);
  // As in convert: the folder is made once the input has been read, so a
  // refused input leaves no folder behind.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  std::vector<JointPrediction> joints = std::move(loaded.joints);
  // Fastener names demote only what the measurement did not settle: measured
  // joints carry a declared source, which the demotion leaves alone. Rigidly
  // joined parts (demoted hardware among them) become one link.
  std::tie(parts_a, joints) = run_derivation_passes(
      input_a, std::move(parts_a), std::move(joints), o.derivation, services.derive.derivation,
      {"demote_fasteners", "consolidate_rigid_groups", "collapse_coaxial", "detect_gear_mimics", "default_actuated"},
      services.derive.joint_models);
  std::optional<Json> turned;
  std::optional<Eigen::Matrix3d> rotation;
  if (o.orient.turns() && services.orient.orient_assembly)
    if ((rotation = services.orient.orient_assembly(parts_a, joints))) turned = orient::rotation_report(*rotation);
  std::optional<Eigen::Vector3d> delta;
  if (o.orient.grounds()) delta = orient::ground_assembly(parts_a, joints);
  ConversionResult result =
      finalize(robot_name, parts_a, joints, out_dir, o.finalize_options(plan), nullptr, nullptr, services.finalize,
               turned, orient::placement_report(rotation, delta), {}, services.progress);
  add_density_report(result, densities);
  auto& w = result.validation_warnings;
  w.insert(w.begin(), scale_lines.begin(), scale_lines.end());
  if (parts_a.size() > 1 && std::none_of(joints.begin(), joints.end(), [](const auto& j) { return is_movable(j.kind); }))
    w.push_back("[WARNING] no part moved between the two poses: every joint is fixed. Check that pose B is the "
                "same assembly articulated.");
  finish(robot_name, input_a.string(), parts_a, joints, result, out_dir, o.record, review_calibration(o.derivation),
         recorded_options(as_run(o, plan)), services.record, services.progress);
  return result;
}

ConversionResult convert_boundary_painted(const fs::path& input_path, const fs::path& out_dir,
                                          const PipelineOptions& options,
                                          const std::optional<std::vector<std::int64_t>>& labels,
                                          const std::optional<std::vector<Json>>& planes, const Services& services) {
  if (labels.has_value() == planes.has_value())
    throw std::invalid_argument("provide exactly one of labels= or planes=");
  const std::string robot_name = robot_name_for(options.output.robot_name, input_path.stem().string());
  const geometry::TriMesh mesh =
      labels ? ingest::read_combined_mesh(input_path, false) : ingest::read_combined_mesh(input_path);
  if (mesh.empty())
    throw IngestFailedError("'" + input_path.filename().string() + "' did not load as a single mesh to paint");
  const std::vector<Json> world = planes ? ingest::resolve_planes(*planes, mesh) : std::vector<Json>{};
  std::vector<AssemblyPart> parts = labels ? ingest::parts_from_labels(robot_name, mesh.vertices, mesh.faces, *labels)
                                           : ingest::parts_from_planes(robot_name, mesh, world);
  if (parts.size() < 2) throw std::invalid_argument("boundary painting produced < 2 parts; nothing to articulate");
  // The output folder is made only once the painting holds: a refused one leaves no empty folder.
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  const fs::path scene = out_dir / (robot_name + ".painted.glb");
  ingest::write_parts_as_scene(parts, scene);
  PipelineOptions inner = options;
  inner.output.robot_name = robot_name;
  ConversionResult result = convert(scene, out_dir, inner, services);
  if (planes) result.cut_planes = ingest::enrich_planes(world, mesh);
  return result;
}

ConversionResult convert_confirmed_segmentation(const fs::path& input_path, const ingest::SegmentationPlan& plan,
                                                const fs::path& out_dir, const PipelineOptions& options,
                                                const Services& services) {
  make_output_dir(out_dir);
  const OutputFolderLock folder_lock(out_dir);
  std::vector<std::string> load_warnings;
  const ingest::MonolithSegmenter segmenter = segmenter_for(options.input.environment, services.load);
  const std::vector<AssemblyPart> proposed =
      ingest::load_assembly(input_path, load_options(options.input.environment, &segmenter, &load_warnings));
  std::vector<AssemblyPart> parts = ingest::apply_segmentation_plan(proposed, plan);
  if (options.input.normalize) ingest::normalize_assembly(parts, false, true);
  const std::string robot_name = robot_name_for(options.output.robot_name, input_path.stem().string());
  const fs::path scene = out_dir / (robot_name + ".confirmed.glb");
  ingest::write_parts_as_scene(parts, scene);
  PipelineOptions inner = options;
  inner.input.normalize = false;
  inner.orient.orient_up = false;
  inner.output.robot_name = robot_name;
  ConversionResult result = convert(scene, out_dir, inner, services);
  auto& w = result.validation_warnings;
  w.insert(w.begin(), load_warnings.begin(), load_warnings.end());
  return result;
}

ConversionResult convert_monolith_auto(const fs::path& input_path, const fs::path& out_dir,
                                       const PipelineOptions& options, const Services& services, int max_cuts) {
  std::vector<Json> planes;
  try {
    const geometry::TriMesh mesh = ingest::read_combined_mesh(input_path);
    if (!mesh.empty() && geometry::component_faces(mesh).size() == 1)
      planes = ingest::propose_cut_planes(mesh, max_cuts);
  } catch (const std::exception&) {
    planes.clear();
  }
  if (!planes.empty()) {
    try {
      return convert_boundary_painted(input_path, out_dir, options, std::nullopt, planes, services);
    } catch (const std::invalid_argument&) {
      // No usable cut: the input converts as it is.
    }
  }
  ConversionResult result = convert(input_path, out_dir, options, services);
  result.cut_planes.clear();
  return result;
}

}  // namespace kinemora::pipeline
