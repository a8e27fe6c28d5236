#include "kinemora/pipeline/finalize.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeinfo>

#include "kinemora/collision/decompose.hpp"
#include "kinemora/collision/primitive_fit.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/tokenize.hpp"
#include "kinemora/pipeline/base_link.hpp"
#include "kinemora/pipeline/fallback_box.hpp"
#include "kinemora/pipeline/model_export.hpp"
#include "kinemora/pipeline/package.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/provenance.hpp"
#include "kinemora/pipeline/sim_limits.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

bool has_collision(const PartMesh& m) { return !m.collision_paths.empty() || !m.collision_primitives.empty(); }

bool is_swept_kind(JointKind k) { return k == JointKind::REVOLUTE || k == JointKind::PRISMATIC; }

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The state shared by the stages of one finalize call.
struct Run {
  const std::string& robot_name;
  std::vector<AssemblyPart>& parts;
  const fs::path out_dir;
  const fs::path mesh_dir;
  const PipelineOptions& options;
  const std::vector<PortFrame>* ports;
  const Services& services;
  bool visual_simplify = true;
  std::vector<std::string> collision_warnings;
  ConversionResult result;
  fs::path urdf_path;
  std::vector<fs::path> mesh_files;

  // Builds and writes the model for `joints`; the new record keeps what the
  // earlier stages recorded on the one it replaces.
  std::pair<ConversionResult, fs::path> export_model(const std::vector<JointPrediction>& joints) {
    ExportOptions eo;
    if (ports) eo.ports = *ports;
    eo.user_sensors = options.user_sensors;
    eo.visual_simplify = visual_simplify;
    eo.robot_class = options.robot_class;
    eo.static_base = options.static_base;
    eo.inject_user_sensors = services.inject_user_sensors;
    ExportOutcome out = assemble_and_export(robot_name, parts, joints, out_dir, mesh_dir, eo);
    auto& w = out.result.validation_warnings;
    w.insert(w.begin(), collision_warnings.begin(), collision_warnings.end());
    out.result.sensors = result.sensors;
    out.result.mobility_report = result.mobility_report;
    out.result.rotation = result.rotation;
    mesh_files = std::move(out.mesh_files);
    return {std::move(out.result), std::move(out.urdf_path)};
  }

  void reexport(const std::vector<JointPrediction>& joints) {
    auto [r, p] = export_model(joints);
    result = std::move(r);
    urdf_path = std::move(p);
  }
};

}  // namespace

std::vector<std::string> make_collision_geometry(std::vector<AssemblyPart>& parts, const fs::path& mesh_dir,
                                                 const PipelineOptions& o) {
  std::vector<std::string> warnings;
  std::optional<double> diag;
  if (o.size_gated_collision || o.collision_primitive) diag = assembly_diagonal(parts);
  for (auto& part : parts) {
    PartMesh& mesh = part.mesh;
    if (has_collision(mesh)) continue;
    try {
      if (o.collision_primitive) {
        mesh.collision_primitives = collision::generate_collision_primitives(mesh, diag, o.collision_fast);
      } else {
        collision::CollisionOptions co;
        co.max_pieces = o.max_pieces;
        co.threshold = o.coacd_threshold;
        co.size_gated = o.size_gated_collision;
        co.assembly_diag = diag;
        co.detailed = o.collision_detailed;
        const collision::CollisionResult cr = collision::generate_collision_meshes(mesh, mesh_dir, co);
        mesh.collision_paths.clear();
        for (const auto& p : cr.paths) mesh.collision_paths.push_back(p.string());
        for (const auto& w : cr.warnings) warnings.push_back(w);
      }
    } catch (const std::exception& e) {
      if (!o.partial_on_collision_error) throw;
      const auto box = bbox_primitive(mesh);
      if (box) mesh.collision_primitives = {*box};
      warnings.push_back(
          "[WARNING] collision for '" + mesh.name + "' failed (" + error_type_name(e) + "); " +
          (box ? "used a bounding-box proxy." : "no bounding box could be made; the link has no collision geometry."));
    }
  }
  return warnings;
}

namespace {

void physics_screen(Run& run, std::vector<JointPrediction>& joints) {
  const PipelineOptions& o = run.options;
  std::set<std::string> sweep, clamp;
  if (o.sim_estimate_limits) {
    for (const auto& j : joints) {
      if (!is_swept_kind(j.kind)) continue;
      if (!review::has_authoritative_limits(j)) sweep.insert(j.child);
      if (j.limits && j.limits_source.value_or("").rfind("corpus:motion(", 0) == 0) clamp.insert(j.child);
    }
  }
  std::map<std::string, Limits> widened;
  for (auto& j : joints) {
    if (!sweep.count(j.child) || j.kind != JointKind::REVOLUTE) continue;
    const auto [lo, hi] = j.limits.value_or(std::pair<double, double>{-kPi, kPi});
    const std::pair<double, double> wide{std::min(lo, -kPi), std::max(hi, kPi)};
    if (!j.limits || *j.limits != wide) {
      widened[j.child] = j.limits;
      j.limits = wide;
    }
  }
  if (!widened.empty()) run.reexport(joints);
  std::set<std::string> estimate = sweep;
  estimate.insert(clamp.begin(), clamp.end());
  validate::SimulateOptions so;
  so.estimate_limits_for = estimate;
  validate::SimReport report = validate::simulate_urdf(run.urdf_path, so);
  run.result.sim_report = report.to_dict();

  if (!sweep.empty() || !clamp.empty()) {
    std::map<std::string, std::pair<double, double>> clamp_limits;
    for (const auto& j : joints)
      if (clamp.count(j.child) && j.limits) clamp_limits[j.child] = *j.limits;
    const auto filled = apply_sim_limit_estimates(joints, report, widened, clamp_limits);
    if (!filled.empty() || !widened.empty()) {
      run.reexport(joints);
      report = validate::simulate_urdf(run.urdf_path);
      run.result.sim_report = report.to_dict();
    }
  }

  if ((o.sim_repair || o.sim_demote) && report.available && !report.failed().empty()) {
    if (!run.services.repair_with_sim) {
      run.result.validation_warnings.push_back(unavailable_line("simulation-driven joint repair"));
      return;
    }
    std::optional<std::pair<ConversionResult, fs::path>> latest;
    const auto reexport_fn = [&](const std::vector<JointPrediction>& js) {
      latest = run.export_model(js);
      return latest->second;
    };
    RepairOutcome outcome =
        run.services.repair_with_sim(joints, run.urdf_path, report, reexport_fn, o.sim_repair, run.parts);
    if (outcome.applied) {
      if (latest) {
        run.result = std::move(latest->first);
        run.urdf_path = std::move(latest->second);
      }
      if (outcome.final_report) run.result.sim_report = outcome.final_report->to_dict();
      run.result.sim_repair = outcome.repair;
    }
  }
}

Json role_report(const Run& run) {
  const auto& js = run.result.joints;
  Json rr = run.services.tag_roles(js);
  const std::string user_class = run.options.robot_class.value_or("");
  if (!strip_ascii_whitespace(user_class).empty()) {
    rr["robot_class"] = user_class;
    rr["robot_class_source"] = "user";
    return rr;
  }
  std::vector<std::string> toks;
  for (const auto& p : run.parts)
    for (auto& t : joints::tokenize(p.mesh.name)) toks.push_back(std::move(t));
  for (const auto& j : js)
    for (auto& t : joints::tokenize(j.child)) toks.push_back(std::move(t));
  std::map<JointKind, int> hist;
  for (const auto& j : js) ++hist[j.kind];
  schema::DofSignature dof = {
      {"movable", hist[JointKind::REVOLUTE] + hist[JointKind::CONTINUOUS] + hist[JointKind::PRISMATIC]},
      {"revolute", hist[JointKind::REVOLUTE]},
      {"prismatic", hist[JointKind::PRISMATIC]},
      {"continuous", hist[JointKind::CONTINUOUS]}};
  const schema::RobotClass cls = schema::classify_robot(toks, {}, dof);
  rr["robot_class"] = cls.name;
  rr["robot_class_confidence"] = cls.confidence;
  rr["robot_class_source"] = "auto";
  return rr;
}

void format_stages(Run& run, const std::vector<JointPrediction>& joints, const std::vector<JointPrediction>& loops,
                   WrittenFiles& written) {
  const PipelineOptions& o = run.options;
  const Services& s = run.services;
  ConversionResult& r = run.result;
  auto& warn = r.validation_warnings;
  const fs::path out = run.out_dir;
  const std::string& name = run.robot_name;

  bool want_moveit = false;
  if (o.export_moveit) {
    want_moveit = *o.export_moveit;
  } else {
    const std::string cls = robot_class_of(run.parts, r.joints, o);
    bool has_chain = false;
    if (s.build_planning_groups) {
      for (const auto& g : s.build_planning_groups(r.joints))
        if (g.is_object() && g.contains("name") && text_of(g.at("name")) != "all_joints") has_chain = true;
    } else {
      has_chain = std::any_of(r.joints.begin(), r.joints.end(), [](const auto& j) { return is_single_axis(j.kind); });
    }
    want_moveit = (has_chain || cls == "arm" || cls == "gripper" || cls == "humanoid") && cls != "drone";
  }

  std::optional<fs::path> description_root;
  if (o.export_ros2 || want_moveit) {
    if (s.export_ros2_package) {
      description_root =
          s.export_ros2_package(out, name, run.urdf_path, run.mesh_dir, r.joints, run.parts, o.export_gazebo_control);
      r.ros2_package_path = description_root;
      written.package_dirs.push_back(*description_root);
    } else {
      warn.push_back(unavailable_line("ROS 2 description package"));
    }
  }
  if (want_moveit) {
    if (s.export_moveit_config) {
      std::optional<std::string> final_urdf_text;
      if (description_root) {
        const fs::path copy = *description_root / "urdf" / run.urdf_path.filename();
        if (fs::is_regular_file(copy)) final_urdf_text = read_text_file(copy);
      }
      r.moveit_config_path = s.export_moveit_config(name, r.joints, out, final_urdf_text, run.urdf_path);
      if (r.moveit_config_path) written.package_dirs.push_back(*r.moveit_config_path);
    } else {
      warn.push_back(unavailable_line("MoveIt configuration package"));
    }
  }
  if (o.export_sdf || o.export_world) {
    if (s.export_sdf) {
      r.sdf_path = s.export_sdf(name, run.parts, joints, run.mesh_dir, out / (name + ".sdf"), loops);
    } else {
      warn.push_back(unavailable_line("SDF export"));
    }
  }
  if (o.export_world && r.sdf_path) {
    if (s.export_world) {
      r.world_path = s.export_world(*r.sdf_path, out / (name + ".world.sdf"));
    } else {
      warn.push_back(unavailable_line("Gazebo world export"));
    }
  }
  if (o.export_usd) {
    if (s.export_usd) {
      r.usd_path = s.export_usd(name, run.parts, joints, out / (name + ".usd"), loops);
    } else {
      warn.push_back(unavailable_line("USD export"));
    }
  }
  if (o.export_mjcf) {
    if (s.export_mjcf) {
      try {
        r.mjcf_path = s.export_mjcf(run.urdf_path, out / (name + ".mjcf.xml"), loops);
      } catch (const std::exception& e) {
        warn.push_back(std::string("[WARNING] MJCF export failed: ") + e.what());
      }
    } else {
      warn.push_back(unavailable_line("MJCF export"));
    }
  }
  if (o.export_drake) {
    const auto root = root_link_name(r.joints);
    const bool weld = is_static_base(run.parts, r.joints, o);
    if (s.export_drake) {
      try {
        r.drake_path = s.export_drake(run.urdf_path, out / (name + ".dmd.yaml"), name, root, weld);
      } catch (const std::exception& e) {
        warn.push_back(std::string("[WARNING] Drake export failed: ") + e.what());
      }
    } else {
      warn.push_back(unavailable_line("Drake export"));
    }
  }
  for (const auto& p : {r.sdf_path, r.world_path, r.usd_path, r.mjcf_path, r.drake_path})
    if (p) written.side_files.push_back(*p);

  const bool want_verify = o.verify_roundtrip || r.sdf_path || r.usd_path || r.world_path;
  if (want_verify && s.verify_result) {
    try {
      Json rt = s.verify_result(r, out);
      r.roundtrip = rt;
      if (rt.is_object() && rt.contains("ok") && rt.at("ok") == false) {
        std::string notes;
        if (rt.contains("notes"))
          for (const auto& n : rt.at("notes")) notes += (notes.empty() ? "" : "; ") + text_of(n);
        warn.push_back("[WARNING] export round-trip inconsistency: " + notes);
      }
    } catch (const std::exception&) {
    }
  } else if (o.verify_roundtrip && !s.verify_result) {
    warn.push_back(unavailable_line("export round-trip check"));
  }

  if (o.write_simspec && s.build_simspec) {
    try {
      r.simspec = s.build_simspec(run.parts, joints);
      write_text_atomic(out / (name + ".simspec.json"), dataset::jsonl_text(*r.simspec));
    } catch (const std::exception&) {
    }
  }
  if (s.tag_roles) {
    try {
      r.role_report = role_report(run);
    } catch (const std::exception&) {
    }
  }
  if (s.warm_start) {
    try {
      r.warm_start = s.warm_start(run.parts, r.joints);
    } catch (const std::exception&) {
    }
  }
  if (!is_unset(o.template_id) && s.check_template) {
    try {
      if (auto report = s.check_template(*o.template_id, r.joints)) r.template_report = *report;
    } catch (const std::exception&) {
    }
  }
  if (o.write_provenance) {
    try {
      ProvenanceManifest manifest = build_manifest(name, r.joints);
      manifest.rotation = r.rotation;
      written.side_files.push_back(write_manifest(manifest, out / (name + ".provenance.json")));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

std::string error_type_name(const std::exception& error) {
  if (const auto* k = dynamic_cast<const KinemoraError*>(&error)) return std::string(k->type_name());
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

ConversionResult finalize(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                          std::vector<JointPrediction>& joints, const fs::path& out_dir, const PipelineOptions& options,
                          const std::vector<JointPrediction>* loop_joints, const std::vector<PortFrame>* ports,
                          const Services& services, const std::optional<Json>& rotation) {
  Run run{robot_name, parts, out_dir, out_dir / "meshes", options, ports, services};
  run.result.rotation = rotation;
  make_output_dir(run.mesh_dir);
  run.visual_simplify = options.visual_simplify.value_or(true);

  if (options.simplify_meshes) {
    collision::simplify_part_meshes(parts, options.max_faces);
  } else if (run.visual_simplify) {
    collision::build_display_meshes(parts, options.visual_max_faces);
  }
  if (options.collision) run.collision_warnings = make_collision_geometry(parts, run.mesh_dir, options);

  run.reexport(joints);

  if (services.identify_sensors) {
    try {
      run.result.sensors = services.identify_sensors(parts);
    } catch (const std::exception&) {
      run.result.sensors.clear();
    }
  }
  if (options.compute_mobility && services.compute_mobility) {
    try {
      run.result.mobility_report = services.compute_mobility(parts, joints, loop_joints);
    } catch (const std::exception&) {
      run.result.mobility_report.reset();
    }
  }
  if (options.validate_sim) physics_screen(run, joints);
  run.result.joints = joints;

  const std::vector<JointPrediction> no_loops;
  WrittenFiles written;
  format_stages(run, joints, loop_joints ? *loop_joints : no_loops, written);
  written.mesh_files = run.mesh_files;
  if (options.write_zip) write_package_zip(out_dir, run.urdf_path, run.mesh_dir, robot_name, written);
  return std::move(run.result);
}

}  // namespace kinemora::pipeline
