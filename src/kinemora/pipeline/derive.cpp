#include "kinemora/pipeline/derive.hpp"

#include <algorithm>
#include <cctype>

#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/remap.hpp"
#include "kinemora/pipeline/spanning_tree.hpp"
#include "kinemora/text.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;

bool has_class_name(const std::optional<std::string>& robot_class) {
  if (!robot_class) return false;
  if (const auto decoded = decode_utf8(*robot_class)) return !strip_unicode(*decoded).empty();
  return !strip_ascii_whitespace(*robot_class).empty();
}

namespace {

std::string lower_suffix(const fs::path& path) {
  std::string s = path.extension().string();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Runs one service call, or records the pass as missing and keeps `fallback`.
class PassRunner {
 public:
  explicit PassRunner(std::vector<std::string>* unavailable) : unavailable_(unavailable) {}

  template <class F>
  bool have(const F& service, const char* label) const {
    if (service) return true;
    if (unavailable_ && std::find(unavailable_->begin(), unavailable_->end(), label) == unavailable_->end())
      unavailable_->push_back(label);
    return false;
  }

 private:
  std::vector<std::string>* unavailable_;
};

}  // namespace

std::optional<std::pair<Parts, Joints>> try_skeleton_transplant(const Parts& parts, const PipelineOptions& options,
                                                                std::vector<Json>* out_schema_reports,
                                                                const DerivationServices& s) {
  try {
    if (!s.match_archetype || !s.transplant_skeleton) return std::nullopt;
    const auto best = s.match_archetype(options.robot_class.value_or(""));
    if (!best || !best->confident) return std::nullopt;
    auto done = s.transplant_skeleton(parts, best->archetype.id);
    if (!done) return std::nullopt;
    if (out_schema_reports) {
      Json entry = Json::object();
      entry["transplant"] = done->report;
      out_schema_reports->push_back(std::move(entry));
    }
    return std::make_pair(std::move(done->parts), std::move(done->joints));
  } catch (...) {
    // Fail-soft by contract: the normal inference runs instead.
    return std::nullopt;
  }
}

std::pair<Parts, Joints> prepare_parts_and_joints(const fs::path& input_path, Parts parts,
                                                  const PipelineOptions& o, const StageOutLists& out,
                                                  const DerivationServices& s) {
  const PassRunner pass(out.unavailable);
  const std::string suffix = lower_suffix(input_path);
  const bool class_named = has_class_name(o.robot_class);
  const std::string class_text = o.robot_class.value_or("");
  Joints raw_loops;  // loop joints in raw part names, handed back at the end

  // ---- Preparation.
  if (o.drop_duplicates && pass.have(s.drop_coincident_duplicates, "duplicate removal"))
    parts = s.drop_coincident_duplicates(std::move(parts));
  if (pass.have(s.drop_degenerate_solids, "degenerate-solid removal"))
    parts = s.drop_degenerate_solids(std::move(parts));
  if (o.summarize_names && pass.have(s.summarize_part_names, "short names")) s.summarize_part_names(parts);
  make_names_unique(parts);

  std::optional<Mates> mates;
  if (suffix == ".step" || suffix == ".stp") {
    Mates found;
    if (pass.have(s.scan_step_kinematics, "STEP kinematics reader")) found = s.scan_step_kinematics(input_path);
    if (found.empty() && pass.have(s.scan_step_mates, "STEP mate scanner")) found = s.scan_step_mates(input_path);
    mates = std::move(found);
  }
  if (o.ignore_fasteners && pass.have(s.absorb_fasteners, "fastener absorption"))
    parts = s.absorb_fasteners(std::move(parts));

  // ---- Skeleton branch.
  const bool brep_input = suffix == ".step" || suffix == ".stp" || suffix == ".iges" || suffix == ".igs";
  if (o.use_schema && class_named && !brep_input) {
    if (pass.have(s.transplant_skeleton, "skeleton transplant") && pass.have(s.match_archetype, "archetype matching")) {
      if (auto tp = try_skeleton_transplant(parts, o, out.schema_reports, s)) return std::move(*tp);
    }
  }

  // ---- First inference and rotors.
  Joints joints;
  if (pass.have(s.infer_joints, "joint inference"))
    joints = s.infer_joints(parts, mates, out.loops ? &raw_loops : nullptr);
  std::optional<RotorLayout> rotor_layout;
  if (o.detect_rotors && pass.have(s.detect_rotor_layout, "multirotor detection")) {
    rotor_layout = s.detect_rotor_layout(parts);
    if (rotor_layout && pass.have(s.build_rotor_tree, "rotor tree"))
      joints = s.build_rotor_tree(parts, std::move(joints), *rotor_layout);
  }
  // The geometric vehicle test; asked afresh at each use.
  auto looks_like_vehicle = [&] {
    return pass.have(s.looks_like_vehicle, "wheel and fork-lift passes") && s.looks_like_vehicle(parts);
  };
  auto vehicle = [&] { return o.detect_wheels && !rotor_layout && looks_like_vehicle(); };

  // ---- Library, instances and demotions.
  auto catalog_passes = [&](bool all) {
    if (all && pass.have(s.apply_library, "part library"))
      joints = s.apply_library(parts, std::move(joints), o.catalog_path);
    if (all && pass.have(s.apply_axis_priors, "part library"))
      joints = s.apply_axis_priors(parts, std::move(joints), o.catalog_path);
    if (pass.have(s.apply_servo_limits, "part library"))
      joints = s.apply_servo_limits(parts, std::move(joints), o.catalog_path);
  };
  if (o.use_library) catalog_passes(true);
  if (o.propagate_instances && pass.have(s.propagate_within_instances, "instance propagation"))
    joints = s.propagate_within_instances(parts, std::move(joints));
  if (o.ignore_fasteners && pass.have(s.demote_fasteners, "fastener demotion"))
    joints = s.demote_fasteners(parts, std::move(joints));
  if (o.ignore_fasteners && pass.have(s.demote_bearings, "bearing demotion"))
    joints = s.demote_bearings(parts, std::move(joints));
  if (o.ignore_structural && pass.have(s.demote_structural_members, "structural-member demotion"))
    joints = s.demote_structural_members(parts, std::move(joints));
  if (o.ignore_servo_cases) {
    if (pass.have(s.contract_servos, "servo contraction")) {
      auto [contracted_joints, contracted] = s.contract_servos(parts, std::move(joints));
      joints = std::move(contracted_joints);
      if (!contracted.empty()) {
        SpanningTree t = enforce_spanning_tree(parts, std::move(joints));
        joints = std::move(t.tree);
        for (auto& c : t.cuts) raw_loops.push_back(std::move(c));
        if (o.use_library) catalog_passes(false);
      }
    }
    if (pass.have(s.demote_servo_cases, "servo-case demotion"))
      joints = s.demote_servo_cases(parts, std::move(joints));
  }
  if (o.ignore_sensors && pass.have(s.demote_sensors, "sensor demotion"))
    joints = s.demote_sensors(parts, std::move(joints));
  if (o.demote_multibolt) {
    NameSet no_weld;
    if (!rotor_layout && looks_like_vehicle() && s.wheel_protect_names) no_weld = s.wheel_protect_names(parts);
    if (pass.have(s.demote_multibolt_rigid, "multi-bolt demotion"))
      joints = s.demote_multibolt_rigid(parts, std::move(joints), {JointKind::REVOLUTE, JointKind::PRISMATIC}, no_weld);
  }
  NamePairs bolted_raw;
  if (o.demote_multibolt && pass.have(s.bolted_pairs, "bolted pairs")) bolted_raw = s.bolted_pairs(parts, joints);
  NameSet fork_protect;
  if (vehicle()) {
    if (pass.have(s.fork_lift_candidate_names, "fork-lift detection"))
      fork_protect = s.fork_lift_candidate_names(parts);
    if (pass.have(s.wheel_protect_names, "wheel detection")) {
      const NameSet wheel_cands = s.wheel_protect_names(parts);
      for (const auto& j : joints)
        if (wheel_cands.count(j.child) && !wheel_cands.count(j.parent)) fork_protect.insert(j.child);
    }
  }

  // ---- Consolidation and collapse.
  const double bound = o.subassembly_gate_max_confidence;
  std::optional<Joints> pre_gate_joints;
  if (o.consolidate_subassemblies && pass.have(s.gate_subassembly_internal_joints, "sub-assembly consolidation")) {
    pre_gate_joints = joints;
    joints = s.gate_subassembly_internal_joints(parts, std::move(joints), bound).first;
  }
  auto consolidate_rigid = [&] {
    if (!pass.have(s.consolidate_rigid_groups, "rigid consolidation")) return;
    std::tie(parts, joints) = s.consolidate_rigid_groups(std::move(parts), std::move(joints), fork_protect);
  };
  if (o.consolidate_rigid) consolidate_rigid();
  if (o.consolidate_subassemblies && pass.have(s.consolidate_subassemblies, "sub-assembly consolidation"))
    std::tie(parts, joints) =
        s.consolidate_subassemblies(std::move(parts), std::move(joints), pre_gate_joints, bound, fork_protect);
  if (o.collapse_coaxial) {
    int collapsed = 0;
    if (pass.have(s.collapse_redundant_coaxial, "coaxial collapse"))
      std::tie(joints, collapsed) = s.collapse_redundant_coaxial(std::move(joints), parts);
    if (pass.have(s.collapse_series_coaxial, "coaxial collapse")) {
      auto [series_joints, series] = s.collapse_series_coaxial(std::move(joints), parts);
      joints = std::move(series_joints);
      collapsed += series;
    }
    if (collapsed != 0 && o.consolidate_rigid) consolidate_rigid();
  }

  // ---- Mechanisms and vehicle (parts are final from here on).
  if (o.detect_gears && pass.have(s.detect_gear_mimics, "gear coupling"))
    joints = s.detect_gear_mimics(parts, std::move(joints));
  if (o.detect_spherical && pass.have(s.detect_spherical, "spherical joints"))
    joints = s.detect_spherical(parts, std::move(joints));
  if (o.detect_planar && pass.have(s.detect_planar, "planar joints"))
    joints = s.detect_planar(parts, std::move(joints));
  if (o.detect_screw && pass.have(s.detect_screw, "screw joints")) joints = s.detect_screw(parts, std::move(joints));
  if (pass.have(s.couple_gripper_mimics, "gripper coupling")) joints = s.couple_gripper_mimics(std::move(joints));
  std::vector<DrivePair> drive_pairs;
  const NamePairs bolted = remap_pairs(bolted_raw, parts);
  auto up_axis = [&] { return s.vehicle_up_axis ? s.vehicle_up_axis(parts, joints) : std::optional<Triple>{}; };
  auto wheel_pass = [&] {
    if (!pass.have(s.detect_wheels, "wheel detection")) return;
    const auto up = up_axis();  // on the joints as they stand before the wheels are typed
    auto [typed, pairs] = s.detect_wheels(parts, std::move(joints), up, bolted);
    joints = std::move(typed);
    drive_pairs = std::move(pairs);
  };
  if (vehicle()) {
    wheel_pass();
    if (pass.have(s.reparent_off_wheels, "wheel detection")) joints = s.reparent_off_wheels(parts, std::move(joints));
    if (pass.have(s.detect_fork_lift, "fork-lift detection")) {
      const auto up = up_axis();
      joints = s.detect_fork_lift(parts, std::move(joints), up);
    }
  }
  if (pass.have(s.couple_twin_actuators, "twin-actuator coupling"))
    joints = s.couple_twin_actuators(parts, std::move(joints));

  // ---- Priors, schema, topology repair and vision.
  if (o.use_priors) {
    if ((!s.priors_enabled || s.priors_enabled()) && pass.have(s.apply_semantic_priors, "semantic priors"))
      joints = s.apply_semantic_priors(parts, std::move(joints));
    if (!s.motion_priors_enabled || s.motion_priors_enabled()) {
      RoleMap motion_roles;
      if (class_named) {
        try {
          const auto best = s.match_archetype ? s.match_archetype(class_text) : std::nullopt;
          const auto arch = best && s.get_archetype ? s.get_archetype(best->archetype.id) : std::nullopt;
          if (arch && s.assign_roles_structural) motion_roles = s.assign_roles_structural(parts, joints, *arch);
        } catch (...) {
          motion_roles.clear();  // roles are a hint; the priors run without them
        }
      }
      if (pass.have(s.apply_motion_priors, "motion priors"))
        joints = s.apply_motion_priors(parts, std::move(joints), o.robot_class, motion_roles);
    }
  }
  if (o.use_schema && class_named) {
    if (pass.have(s.apply_schema, "archetype schema")) {
      auto [schema_joints, report] = s.apply_schema(parts, std::move(joints), class_text);
      joints = std::move(schema_joints);
      if (out.schema_reports) out.schema_reports->push_back(std::move(report));
    }
    if (o.repair_topology && pass.have(s.repair_serial_topology, "serial-topology repair")) {
      try {
        const auto best = s.match_archetype ? s.match_archetype(class_text) : std::nullopt;
        const auto arch =
            best && best->confident && s.get_archetype ? s.get_archetype(best->archetype.id) : std::nullopt;
        if (arch) {
          auto [repaired, report] = s.repair_serial_topology(parts, joints, *arch);
          joints = std::move(repaired);
          if (out.schema_reports && report.is_object() && report.contains("applied") &&
              report["applied"] == true) {
            Json entry = Json::object();
            entry["topology_repair"] = std::move(report);
            out.schema_reports->push_back(std::move(entry));
          }
        }
      } catch (...) {
        // A failed repair leaves the joints as they were before it.
      }
    }
  }
  bool run_vlm = false;
  if (o.vlm_assist) {
    run_vlm = *o.vlm_assist;
  } else {
    try {
      run_vlm = s.vlm_available && s.vlm_available();
    } catch (...) {
      run_vlm = false;
    }
  }
  if (run_vlm && pass.have(s.run_vlm_assist, "vision-model opinion")) {
    auto [seen, report] = s.run_vlm_assist(parts, std::move(joints), o.vlm_model, input_path.filename().string());
    joints = std::move(seen);
    if (out.vlm_reports && report) out.vlm_reports->push_back(std::move(*report));
  }

  // ---- Actuation, calibration and the final tree.
  if (o.default_actuated) default_actuated(joints);
  if (o.detect_wheels && pass.have(s.mark_actuation, "actuation marks")) s.mark_actuation(joints);
  if (o.calibrate_confidence && s.load_calibration) {
    const fs::path file = is_unset(o.calibration_path) ? joints::kDefaultCalibration : fs::path(*o.calibration_path);
    if (const auto cal = s.load_calibration(file); cal && s.apply_calibration) s.apply_calibration(joints, *cal);
  }
  SpanningTree tree = enforce_spanning_tree(parts, std::move(joints));
  joints = std::move(tree.tree);
  for (auto& c : tree.cuts) raw_loops.push_back(std::move(c));
  if (tree.rebuilt && vehicle()) {
    wheel_pass();
    if (pass.have(s.reparent_off_wheels, "wheel detection")) joints = s.reparent_off_wheels(parts, std::move(joints));
  }
  if (out.drive_pairs) out.drive_pairs->insert(out.drive_pairs->end(), drive_pairs.begin(), drive_pairs.end());
  if (o.ignore_structural && pass.have(s.demote_cylinder_bodies, "cylinder-body demotion"))
    joints = s.demote_cylinder_bodies(parts, std::move(joints));
  if (out.loops) {
    for (auto& l : remap_loop_joints(std::move(raw_loops), parts, joints)) out.loops->push_back(std::move(l));
  }
  return {std::move(parts), std::move(joints)};
}

}  // namespace kinemora::pipeline
