#include "kinemora/pipeline/convert.hpp"

#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/rotation.hpp"

#include <stdexcept>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/features/geometry_signature.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/preflight.hpp"
#include "kinemora/review/generate.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

std::string record_id_for(const PipelineOptions& o, const std::string& robot_name) {
  return is_unset(o.record_id) ? robot_name : *o.record_id;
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

std::vector<AssemblyPart> load_translated(const fs::path& input, std::vector<Json>& dropped) {
  const std::string file = input.filename().string();
  try {
    return ingest::load_assembly(input, {}, &dropped);
  } catch (const ingest::IngestError& e) {
    throw IngestFailedError("Could not read '" + file + "': " + e.what());
  } catch (const KinemoraError&) {
    throw;
  } catch (const std::exception& e) {
    throw IngestFailedError("Failed to parse '" + file + "' (" + error_type_name(e) + ": " + e.what() +
                            "). The file may be corrupt, non-manifold, or an unsupported variant.");
  }
}

// Log line, upload record and review document: the common end of every entry.
void finish(const std::string& robot_name, const std::string& record_id, const std::optional<std::string>& source,
            const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
            const ConversionResult& result, const fs::path& out_dir, const PipelineOptions& o,
            const Services& services) {
  if (o.log_dataset)
    dataset::log_conversion(record_id, parts, joints, result, out_dir / "dataset" / "conversions.jsonl");
  if (o.collect_uploads) collect_uploads(source.value_or(""), robot_name, parts, joints, services);
  if (o.write_review) {
    const auto calibration = review_calibration(o);
    review::ReviewDocument doc =
        review::build_review(robot_name, record_id, source.value_or(""), joints, result.sim_report.value_or(Json()),
                             calibration ? &*calibration : nullptr, parts, features::signature_key);
    doc.rotation = result.rotation;
    doc.save(review_path_for(out_dir, robot_name));
  }
}

// The shared road of the declared-joint entries after loading.
ConversionResult declared_road(const std::string& robot_name, const std::optional<std::string>& source,
                               std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                               std::vector<PortFrame>* ports, bool actuation_default, const fs::path& out_dir,
                               const PipelineOptions& o, const Services& services) {
  const std::string record_id = record_id_for(o, robot_name);
  if (o.normalize) ingest::normalize_assembly(parts, false, true);
  if (actuation_default && o.default_actuated) default_actuated(joints);
  if (o.ground) orient::ground_assembly(parts, joints, ports);
  ConversionResult result = finalize(robot_name, parts, joints, out_dir, o, nullptr, ports, services);
  finish(robot_name, record_id, source, parts, joints, result, out_dir, o, services);
  return result;
}

}  // namespace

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

std::string loop_joints_line(const std::vector<JointPrediction>& loops) {
  std::string cuts;
  for (std::size_t i = 0; i < loops.size(); ++i) cuts += (i ? ", " : "") + loops[i].parent + "<->" + loops[i].child;
  return "[WARNING] closed-loop mechanism: " + std::to_string(loops.size()) +
         " loop-closing joint(s) cut for the URDF tree (" + cuts + "). Export SDF/MJCF to keep them.";
}

std::optional<joints::Calibration> review_calibration(const PipelineOptions& options) {
  if (!options.calibrate_confidence) return std::nullopt;
  const fs::path path =
      is_unset(options.calibration_path) ? joints::kDefaultCalibration : fs::path(*options.calibration_path);
  return joints::merge_calibration(joints::prior_calibration(), joints::load_calibration(path));
}

void collect_uploads(const std::string& source_input, const std::string& robot_name,
                     const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                     const Services& services) noexcept {
  try {
    if (services.record_upload) services.record_upload(source_input, robot_name, parts, joints);
  } catch (...) {
  }
}

ConversionResult convert(const fs::path& input_path, const fs::path& out_dir, const PipelineOptions& given,
                         const Services& services) {
  check_output_dir(out_dir);
  const std::string robot_name = robot_name_for(given.robot_name, input_path.stem().string());
  const std::string record_id = record_id_for(given, robot_name);

  preflight(input_path, given);
  std::vector<Json> dropped;
  std::vector<AssemblyPart> parts = load_translated(input_path, dropped);
  if (parts.empty()) throw EmptyInputError("'" + input_path.filename().string() + "' yielded no usable parts.");
  // The folder is made once the input has been read, so a refused input
  // leaves no folder behind.
  make_output_dir(out_dir);

  auto [options, resource_warnings] = apply_resource_degradation(parts.size(), given);
  const bool cad = is_brep_file(input_path);
  if (!options.visual_simplify) options.visual_simplify = !cad;
  if (options.normalize && !cad) ingest::normalize_assembly(parts);
  if (options.auto_material_density && services.apply_material_density) services.apply_material_density(parts);
  if (!is_unset(options.material) && services.apply_material) services.apply_material(parts, *options.material);
  if (options.write_original && services.write_parts_as_scene) {
    try {
      services.write_parts_as_scene(parts, out_dir / (robot_name + ".original.glb"));
    } catch (...) {
    }
  }

  JointStageOutputs stage;
  std::vector<JointPrediction> joints;
  std::tie(parts, joints) = run_joint_stage(input_path, std::move(parts), options, stage, services);
  std::vector<JointPrediction>& loops = stage.loops;

  std::optional<Json> turned;  // every turn of the input is reported
  if (options.orient_up && services.orient_assembly) {
    const auto rotation = services.orient_assembly(parts, joints);
    if (rotation) turned = orient::rotation_report(*rotation);
    if (rotation && !loops.empty()) {
      std::vector<AssemblyPart> none;
      orient::apply_rotation(none, loops, *rotation);
    }
  }
  if (options.ground) {
    const auto delta = orient::ground_assembly(parts, joints);
    // ground_assembly moved the tree joints; loop joints take the same shift.
    if (delta) orient::shift_joint_origins(loops, *delta);
  }

  ConversionResult result = finalize(robot_name, parts, joints, out_dir, options, &loops, nullptr, services, turned);
  result.loop_joints = loops;
  if (auto r = merged_reports(stage.vlm_reports)) result.vlm_report = *r;
  if (auto r = merged_reports(stage.schema_reports)) result.schema_report = *r;
  if (!stage.drive_pairs.empty()) {
    if (services.write_diff_drive_config) {
      std::vector<Json> pairs;
      for (const auto& p : stage.drive_pairs) pairs.push_back(to_json(p));
      try {
        services.write_diff_drive_config(out_dir, robot_name, pairs);
        result.drive_pairs = pairs;
      } catch (...) {
      }
    } else {
      stage.warnings.push_back(unavailable_line("differential-drive configuration"));
    }
  }
  auto& w = result.validation_warnings;
  std::vector<std::string> head = resource_warnings;
  head.insert(head.end(), stage.warnings.begin(), stage.warnings.end());
  w.insert(w.begin(), head.begin(), head.end());
  if (!dropped.empty()) {
    result.dropped_parts = dropped;
    w.push_back(dropped_parts_line(dropped));
  }
  if (!loops.empty()) w.push_back(loop_joints_line(loops));

  finish(robot_name, record_id, input_path.string(), parts, joints, result, out_dir, options, services);
  return result;
}

ConversionResult convert_onshape(const std::optional<std::string>& source, const fs::path& out_dir,
                                 const PipelineOptions& o, const Json& onshape_kwargs, const Services& services) {
  make_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.loaders, "onshape", "Onshape ingestion");
  const bool by_id = onshape_kwargs.is_object() && onshape_kwargs.contains("document_id");
  const std::optional<std::string> url = (!by_id && source && !source->empty()) ? source : std::nullopt;
  auto [parts, joints, ports] = loader.load({url, onshape_kwargs, {}});
  if (parts.empty()) throw std::runtime_error("Onshape assembly produced no parts");
  const std::string name = robot_name_for(o.robot_name, parts.front().mesh.name);
  return declared_road(name, source, std::move(parts), std::move(joints), nullptr, false, out_dir, o, services);
}

ConversionResult convert_contract(const fs::path& source, const fs::path& out_dir, const PipelineOptions& o,
                                  const Services& services) {
  make_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.loaders, "contract", "Assembly contract ingestion");
  auto [parts, joints, ports] = loader.load({source.string(), Json::object(), {}});
  if (parts.empty()) throw std::runtime_error("Contract produced no parts");
  const std::string name = robot_name_for(o.robot_name, source.stem().string());
  return declared_road(name, source.string(), std::move(parts), std::move(joints), nullptr, true, out_dir, o, services);
}

ConversionResult convert_sw_graph(const fs::path& pkg_dir, const fs::path& out_dir, const PipelineOptions& o,
                                  const Services& services) {
  make_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.loaders, "exporter_package", "Exporter-package ingestion");
  auto [parts, joints, ports] = loader.load({pkg_dir.string(), Json::object(), {}});
  if (parts.empty()) throw std::runtime_error("pelomark package produced no parts");
  const fs::path trimmed = pkg_dir.filename().empty() ? pkg_dir.parent_path() : pkg_dir;
  const std::string name = robot_name_for(o.robot_name, trimmed.stem().string());
  return declared_road(name, pkg_dir.string(), std::move(parts), std::move(joints), &ports, true, out_dir, o, services);
}

ConversionResult convert_multipose(const fs::path& input_a, const fs::path& input_b, const fs::path& out_dir,
                                   const PipelineOptions& given, const Services& services) {
  make_output_dir(out_dir);
  const InputLoader& loader = loader_for(services.loaders, "two_pose", "Two-pose joint measurement");
  const std::string robot_name = robot_name_for(given.robot_name, input_a.stem().string());
  const std::string record_id = record_id_for(given, robot_name);
  std::vector<AssemblyPart> parts_a = ingest::load_assembly(input_a);
  std::vector<AssemblyPart> parts_b = ingest::load_assembly(input_b);
  PipelineOptions o = given;
  const bool cad = is_brep_file(input_a);
  if (!o.visual_simplify) o.visual_simplify = !cad;
  if (o.normalize && !cad) {
    ingest::normalize_assembly(parts_a);
    ingest::normalize_assembly(parts_b);
  }
  LoadRequest poses;
  poses.poses = {parts_a, parts_b};
  std::vector<JointPrediction> joints = loader.load(poses).joints;
  if (o.default_actuated) default_actuated(joints);
  std::optional<Json> turned;
  if (o.orient_up && services.orient_assembly)
    if (const auto r = services.orient_assembly(parts_a, joints)) turned = orient::rotation_report(*r);
  if (o.ground) orient::ground_assembly(parts_a, joints);
  ConversionResult result = finalize(robot_name, parts_a, joints, out_dir, o, nullptr, nullptr, services, turned);
  result.validation_warnings.push_back(
      unavailable_line("two-pose clean-up passes (fastener demotion, consolidation, coaxial collapse, gear coupling)"));
  finish(robot_name, record_id, input_a.string(), parts_a, joints, result, out_dir, o, services);
  return result;
}

ConversionResult convert_monolith_auto(const fs::path& input_path, const fs::path& out_dir,
                                       const PipelineOptions& options, const Services& services) {
  // Cutting a fused mesh needs the cut proposer and the cutters, which this
  // build does not have: the input converts as loaded, and the result says so.
  ConversionResult result = convert(input_path, out_dir, options, services);
  result.validation_warnings.push_back(unavailable_line("automatic fused-mesh cut"));
  return result;
}

}  // namespace kinemora::pipeline
