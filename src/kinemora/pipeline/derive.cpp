#include "kinemora/pipeline/derive.hpp"

#include <algorithm>
#include <memory>

#include "kinemora/file_kind.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/remap.hpp"
#include "kinemora/pipeline/spanning_tree.hpp"
#include "kinemora/text.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;

bool has_class_name(const std::optional<std::string>& robot_class) {
  if (!robot_class) return false;
  if (const auto decoded = decode_utf8(*robot_class)) return !strip_unicode(*decoded).empty();
  return !strip_ascii_whitespace(*robot_class).empty();
}

NamePair name_pair(const std::string& a, const std::string& b) { return a < b ? NamePair{a, b} : NamePair{b, a}; }

void DeriveState::note_unavailable(const std::string& label) {
  if (!out) return;
  auto& missing = out->unavailable;
  if (std::find(missing.begin(), missing.end(), label) == missing.end()) missing.push_back(label);
}

std::optional<std::pair<Parts, Joints>> try_skeleton_transplant(const Parts& parts, const PipelineOptions& options,
                                                                std::vector<Json>* out_schema_reports,
                                                                const DerivationServices& s) {
  try {
    if (!s.match_archetype || !s.transplant_skeleton) return std::nullopt;
    const auto best = s.match_archetype(options.robot_class.value_or(""));
    if (!best || !best->confident()) return std::nullopt;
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

namespace {

using Services = std::shared_ptr<const DerivationServices>;
using Wanted = std::function<bool(DeriveState&)>;
using Run = std::function<void(DeriveState&)>;

// `run` when the service is there, else empty (the walk then names the pass).
template <class F>
Run when_present(const F& service, Run run) {
  return service ? std::move(run) : Run{};
}

// The simple shape most passes have: joints in, joints out.
DerivationPass joint_pass(const char* name, const char* label, Wanted wanted,
                          const DerivationServices::JointPass& service) {
  return {name, label, std::move(wanted),
          when_present(service, [service](DeriveState& st) { st.joints = service(st.parts, std::move(st.joints)); })};
}

Wanted option(bool PipelineOptions::*flag) {
  return [flag](DeriveState& st) { return st.options.*flag; };
}

// The geometric vehicle test; asked afresh at each use.
bool looks_like_vehicle(DeriveState& st, const DerivationServices& s) {
  return st.have(s.looks_like_vehicle, "wheel and fork-lift passes") && s.looks_like_vehicle(st.parts);
}

bool vehicle(DeriveState& st, const DerivationServices& s) {
  return st.options.detect_wheels && !st.rotor_layout && looks_like_vehicle(st, s);
}

std::optional<Triple> up_axis(const DeriveState& st, const DerivationServices& s) {
  return s.vehicle_up_axis ? s.vehicle_up_axis(st.parts, st.joints) : std::optional<Triple>{};
}

void wheel_pass(DeriveState& st, const DerivationServices& s) {
  if (!st.have(s.detect_wheels, "wheel detection")) return;
  const auto up = up_axis(st, s);  // on the joints as they stand before the wheels are typed
  auto [typed, pairs] = s.detect_wheels(st.parts, std::move(st.joints), up, st.bolted);
  st.joints = std::move(typed);
  st.drive_pairs = std::move(pairs);
}

void reparent_off_wheels(DeriveState& st, const DerivationServices& s) {
  if (st.have(s.reparent_off_wheels, "wheel detection"))
    st.joints = s.reparent_off_wheels(st.parts, std::move(st.joints));
}

void catalog_passes(DeriveState& st, const DerivationServices& s, bool all) {
  const auto& o = st.options;
  if (all && st.have(s.apply_library, "part library"))
    st.joints = s.apply_library(st.parts, std::move(st.joints), o.catalog_path);
  if (all && st.have(s.apply_axis_priors, "part library"))
    st.joints = s.apply_axis_priors(st.parts, std::move(st.joints), o.catalog_path);
  if (st.have(s.apply_servo_limits, "part library"))
    st.joints = s.apply_servo_limits(st.parts, std::move(st.joints), o.catalog_path);
}

void consolidate_rigid(DeriveState& st, const DerivationServices& s) {
  if (!st.have(s.consolidate_rigid_groups, "rigid consolidation")) return;
  std::tie(st.parts, st.joints) =
      s.consolidate_rigid_groups(std::move(st.parts), std::move(st.joints), st.fork_protect);
}

// Cuts the joints down to one rooted tree; the cut joints join the loops.
bool enforce_tree(DeriveState& st) {
  SpanningTree t = enforce_spanning_tree(st.parts, std::move(st.joints));
  st.joints = std::move(t.tree);
  for (auto& c : t.cuts) st.raw_loops.push_back(std::move(c));
  return t.rebuilt;
}

void add_preparation(DerivationPasses& p, const Services& s) {
  p.add({"drop_coincident_duplicates", "duplicate removal", option(&PipelineOptions::drop_duplicates),
         when_present(s->drop_coincident_duplicates,
                      [s](DeriveState& st) { st.parts = s->drop_coincident_duplicates(std::move(st.parts)); })});
  p.add({"drop_degenerate_solids", "degenerate-solid removal", nullptr,
         when_present(s->drop_degenerate_solids,
                      [s](DeriveState& st) { st.parts = s->drop_degenerate_solids(std::move(st.parts)); })});
  p.add({"summarize_part_names", "short names", option(&PipelineOptions::summarize_names),
         when_present(s->summarize_part_names, [s](DeriveState& st) { s->summarize_part_names(st.parts); })});
  p.add({"make_names_unique", "", nullptr, [](DeriveState& st) { make_names_unique(st.parts); }});
  p.add({"native_mates", "", [](DeriveState& st) { return is_step_file(st.input_path); },
         [s](DeriveState& st) {
           Mates found;
           if (st.have(s->scan_step_kinematics, "STEP kinematics reader"))
             found = s->scan_step_kinematics(st.input_path);
           if (found.empty() && st.have(s->scan_step_mates, "STEP mate scanner"))
             found = s->scan_step_mates(st.input_path);
           st.mates = std::move(found);
         }});
  p.add({"absorb_fasteners", "fastener absorption", option(&PipelineOptions::ignore_fasteners),
         when_present(s->absorb_fasteners,
                      [s](DeriveState& st) { st.parts = s->absorb_fasteners(std::move(st.parts)); })});
  p.add({"skeleton_transplant", "",
         [](DeriveState& st) { return st.options.use_schema && st.class_named && !is_brep_file(st.input_path); },
         [s](DeriveState& st) {
           if (!st.have(s->transplant_skeleton, "skeleton transplant") ||
               !st.have(s->match_archetype, "archetype matching"))
             return;
           if (auto tp = try_skeleton_transplant(st.parts, st.options, st.out ? &st.out->schema_reports : nullptr,
                                                 *s)) {
             std::tie(st.parts, st.joints) = std::move(*tp);
             st.finished = true;
           }
         }});
}

void add_inference(DerivationPasses& p, const Services& s) {
  p.add({"infer_joints", "joint inference", nullptr, when_present(s->infer_joints, [s](DeriveState& st) {
           st.joints = s->infer_joints(st.parts, st.mates, st.out ? &st.raw_loops : nullptr);
         })});
  p.add({"detect_rotor_layout", "multirotor detection", option(&PipelineOptions::detect_rotors),
         when_present(s->detect_rotor_layout,
                      [s](DeriveState& st) { st.rotor_layout = s->detect_rotor_layout(st.parts); })});
  p.add({"build_rotor_tree", "rotor tree",
         [](DeriveState& st) { return st.options.detect_rotors && st.rotor_layout.has_value(); },
         when_present(s->build_rotor_tree, [s](DeriveState& st) {
           st.joints = s->build_rotor_tree(st.parts, std::move(st.joints), *st.rotor_layout);
         })});
}

void add_demotions(DerivationPasses& p, const Services& s) {
  using O = PipelineOptions;
  p.add({"part_library", "", option(&O::use_library), [s](DeriveState& st) { catalog_passes(st, *s, true); }});
  p.add(joint_pass("propagate_within_instances", "instance propagation", option(&O::propagate_instances),
                   s->propagate_within_instances));
  p.add(joint_pass("demote_fasteners", "fastener demotion", option(&O::ignore_fasteners), s->demote_fasteners));
  p.add(joint_pass("demote_bearings", "bearing demotion", option(&O::ignore_fasteners), s->demote_bearings));
  p.add(joint_pass("demote_structural_members", "structural-member demotion", option(&O::ignore_structural),
                   s->demote_structural_members));
  p.add({"contract_servos", "servo contraction", option(&O::ignore_servo_cases),
         when_present(s->contract_servos, [s](DeriveState& st) {
           auto [contracted_joints, contracted] = s->contract_servos(st.parts, std::move(st.joints));
           st.joints = std::move(contracted_joints);
           if (contracted.empty()) return;
           enforce_tree(st);
           if (st.options.use_library) catalog_passes(st, *s, false);
         })});
  p.add(joint_pass("demote_servo_cases", "servo-case demotion", option(&O::ignore_servo_cases),
                   s->demote_servo_cases));
  p.add(joint_pass("demote_sensors", "sensor demotion", option(&O::ignore_sensors), s->demote_sensors));
  p.add({"demote_multibolt_rigid", "", option(&O::demote_multibolt), [s](DeriveState& st) {
           NameSet no_weld;
           if (!st.rotor_layout && looks_like_vehicle(st, *s) && s->wheel_protect_names)
             no_weld = s->wheel_protect_names(st.parts);
           if (st.have(s->demote_multibolt_rigid, "multi-bolt demotion"))
             st.joints = s->demote_multibolt_rigid(st.parts, std::move(st.joints),
                                                   {JointKind::REVOLUTE, JointKind::PRISMATIC}, no_weld);
         }});
  p.add({"bolted_pairs", "bolted pairs", option(&O::demote_multibolt),
         when_present(s->bolted_pairs,
                      [s](DeriveState& st) { st.bolted_raw = s->bolted_pairs(st.parts, st.joints); })});
  p.add({"protect_vehicle_children", "", nullptr, [s](DeriveState& st) {
           if (!vehicle(st, *s)) return;
           if (st.have(s->fork_lift_candidate_names, "fork-lift detection"))
             st.fork_protect = s->fork_lift_candidate_names(st.parts);
           if (st.have(s->wheel_protect_names, "wheel detection")) {
             const NameSet wheel_cands = s->wheel_protect_names(st.parts);
             for (const auto& j : st.joints)
               if (wheel_cands.count(j.child) && !wheel_cands.count(j.parent)) st.fork_protect.insert(j.child);
           }
         }});
}

void add_consolidation(DerivationPasses& p, const Services& s) {
  using O = PipelineOptions;
  p.add({"gate_subassembly_internal_joints", "sub-assembly consolidation", option(&O::consolidate_subassemblies),
         when_present(s->gate_subassembly_internal_joints, [s](DeriveState& st) {
           st.pre_gate_joints = st.joints;
           st.joints = s->gate_subassembly_internal_joints(st.parts, std::move(st.joints),
                                                           st.options.subassembly_gate_max_confidence)
                           .first;
         })});
  p.add({"consolidate_rigid_groups", "rigid consolidation", option(&O::consolidate_rigid),
         when_present(s->consolidate_rigid_groups, [s](DeriveState& st) { consolidate_rigid(st, *s); })});
  p.add({"consolidate_subassemblies", "sub-assembly consolidation", option(&O::consolidate_subassemblies),
         when_present(s->consolidate_subassemblies, [s](DeriveState& st) {
           std::tie(st.parts, st.joints) =
               s->consolidate_subassemblies(std::move(st.parts), std::move(st.joints), st.pre_gate_joints,
                                            st.options.subassembly_gate_max_confidence, st.fork_protect);
         })});
  p.add({"collapse_coaxial", "", option(&O::collapse_coaxial), [s](DeriveState& st) {
           // On a vehicle the wheels of one axle share an axis line under one
           // body, and a hub, rim and tyre share one in series: the collapses
           // would freeze all but one of them. The wheel joints are held out
           // and put back at their places for the wheel pass to type.
           std::vector<std::pair<std::size_t, JointPrediction>> held;
           if (vehicle(st, *s) && s->wheel_protect_names) {
             const NameSet wheels = s->wheel_protect_names(st.parts);
             Joints rest;
             for (std::size_t i = 0; i < st.joints.size(); ++i) {
               if (wheels.count(st.joints[i].child)) {
                 held.emplace_back(i, std::move(st.joints[i]));
               } else {
                 rest.push_back(std::move(st.joints[i]));
               }
             }
             st.joints = std::move(rest);
           }
           int collapsed = 0;
           if (st.have(s->collapse_redundant_coaxial, "coaxial collapse"))
             std::tie(st.joints, collapsed) = s->collapse_redundant_coaxial(std::move(st.joints), st.parts);
           if (st.have(s->collapse_series_coaxial, "coaxial collapse")) {
             auto [series_joints, series] = s->collapse_series_coaxial(std::move(st.joints), st.parts);
             st.joints = std::move(series_joints);
             collapsed += series;
           }
           for (auto& [index, joint] : held)
             st.joints.insert(st.joints.begin() + static_cast<std::ptrdiff_t>(std::min(index, st.joints.size())),
                              std::move(joint));
           if (collapsed != 0 && st.options.consolidate_rigid) consolidate_rigid(st, *s);
         }});
}

// Parts are final from here on.
void add_mechanisms(DerivationPasses& p, const Services& s) {
  using O = PipelineOptions;
  p.add(joint_pass("detect_gear_mimics", "gear coupling", option(&O::detect_gears), s->detect_gear_mimics));
  p.add(joint_pass("detect_spherical", "spherical joints", option(&O::detect_spherical), s->detect_spherical));
  p.add(joint_pass("detect_planar", "planar joints", option(&O::detect_planar), s->detect_planar));
  p.add(joint_pass("detect_screw", "screw joints", option(&O::detect_screw), s->detect_screw));
  p.add({"couple_gripper_mimics", "gripper coupling", nullptr,
         when_present(s->couple_gripper_mimics,
                      [s](DeriveState& st) { st.joints = s->couple_gripper_mimics(std::move(st.joints)); })});
  p.add({"bolted_pairs_on_links", "", nullptr,
         [](DeriveState& st) { st.bolted = remap_pairs(st.bolted_raw, st.parts); }});
  p.add({"vehicle", "", nullptr, [s](DeriveState& st) {
           if (!vehicle(st, *s)) return;
           wheel_pass(st, *s);
           reparent_off_wheels(st, *s);
           if (st.have(s->detect_fork_lift, "fork-lift detection")) {
             const auto up = up_axis(st, *s);
             st.joints = s->detect_fork_lift(st.parts, std::move(st.joints), up);
           }
         }});
  p.add(joint_pass("couple_twin_actuators", "twin-actuator coupling", nullptr, s->couple_twin_actuators));
}

// The best archetype for the class text, or none (confident_only: only a
// confident match counts).
std::optional<Archetype> archetype_for(const DeriveState& st, const DerivationServices& s, bool confident_only) {
  const auto best = s.match_archetype ? s.match_archetype(st.class_text) : std::nullopt;
  if (!best || (confident_only && !best->confident()) || !s.get_archetype) return std::nullopt;
  return s.get_archetype(best->archetype.id);
}

void add_priors(DerivationPasses& p, const Services& s) {
  p.add(joint_pass("apply_semantic_priors", "semantic priors",
                   [s](DeriveState& st) {
                     return st.options.use_priors && (!s->priors_enabled || s->priors_enabled());
                   },
                   s->apply_semantic_priors));
  p.add({"apply_motion_priors", "",
         [s](DeriveState& st) {
           return st.options.use_priors && (!s->motion_priors_enabled || s->motion_priors_enabled());
         },
         [s](DeriveState& st) {
           RoleMap roles;
           if (st.class_named) {
             try {
               const auto arch = archetype_for(st, *s, false);
               if (arch && s->assign_roles_structural) roles = s->assign_roles_structural(st.parts, st.joints, *arch);
             } catch (...) {
               roles.clear();  // roles are a hint; the priors run without them
             }
           }
           if (st.have(s->apply_motion_priors, "motion priors"))
             st.joints = s->apply_motion_priors(st.parts, std::move(st.joints), st.options.robot_class, roles);
         }});
}

// Archetype schema, its topology repair, and the vision model's opinion.
void add_schema_and_vision(DerivationPasses& p, const Services& s) {
  auto schema_named = [](DeriveState& st) { return st.options.use_schema && st.class_named; };
  p.add({"apply_schema", "archetype schema", schema_named, when_present(s->apply_schema, [s](DeriveState& st) {
           auto [schema_joints, report] = s->apply_schema(st.parts, std::move(st.joints), st.class_text);
           st.joints = std::move(schema_joints);
           if (st.out) st.out->schema_reports.push_back(std::move(report));
         })});
  p.add({"repair_serial_topology", "serial-topology repair",
         [schema_named](DeriveState& st) { return schema_named(st) && st.options.repair_topology; },
         when_present(s->repair_serial_topology, [s](DeriveState& st) {
           try {
             const auto arch = archetype_for(st, *s, true);
             if (!arch) return;
             auto [repaired, report] = s->repair_serial_topology(st.parts, st.joints, *arch);
             st.joints = std::move(repaired);
             if (st.out && report.is_object() && report.contains("applied") && report["applied"] == true) {
               Json entry = Json::object();
               entry["topology_repair"] = std::move(report);
               st.out->schema_reports.push_back(std::move(entry));
             }
           } catch (...) {
             // A failed repair leaves the joints as they were before it.
           }
         })});
  p.add({"run_vlm_assist", "vision-model opinion",
         [s](DeriveState& st) {
           if (st.options.vlm_assist) return *st.options.vlm_assist;
           try {
             return s->vlm_available && s->vlm_available();
           } catch (...) {
             return false;
           }
         },
         when_present(s->run_vlm_assist, [s](DeriveState& st) {
           auto [seen, report] = s->run_vlm_assist(st.parts, std::move(st.joints), st.options.vlm_model,
                                                   st.input_path.filename().string());
           st.joints = std::move(seen);
           if (st.out && report) st.out->vlm_reports.push_back(std::move(*report));
         })});
}

void add_closing(DerivationPasses& p, const Services& s) {
  using O = PipelineOptions;
  p.add({"default_actuated", "", option(&O::default_actuated), [](DeriveState& st) { default_actuated(st.joints); }});
  p.add({"mark_actuation", "actuation marks", option(&O::detect_wheels),
         when_present(s->mark_actuation, [s](DeriveState& st) { s->mark_actuation(st.joints); })});
  p.add({"calibration", "", [s](DeriveState& st) { return st.options.calibrate_confidence && s->load_calibration; },
         [s](DeriveState& st) {
           const auto& o = st.options;
           const fs::path file =
               is_unset(o.calibration_path) ? joints::kDefaultCalibration : fs::path(*o.calibration_path);
           if (const auto cal = s->load_calibration(file); cal && s->apply_calibration)
             s->apply_calibration(st.joints, *cal);
         }});
  p.add({"spanning_tree", "", nullptr, [s](DeriveState& st) {
           if (enforce_tree(st) && vehicle(st, *s)) {
             wheel_pass(st, *s);
             reparent_off_wheels(st, *s);
           }
         }});
  p.add({"hand_back_drive_pairs", "", nullptr, [](DeriveState& st) {
           if (!st.out) return;
           st.out->drive_pairs.insert(st.out->drive_pairs.end(), st.drive_pairs.begin(), st.drive_pairs.end());
         }});
  p.add(joint_pass("demote_cylinder_bodies", "cylinder-body demotion", option(&O::ignore_structural),
                   s->demote_cylinder_bodies));
  p.add({"hand_back_loops", "", nullptr, [](DeriveState& st) {
           if (!st.out) return;
           for (auto& l : remap_loop_joints(std::move(st.raw_loops), st.parts, st.joints))
             st.out->loops.push_back(std::move(l));
         }});
}

}  // namespace

DerivationPasses derivation_passes(const DerivationServices& services) {
  const auto s = std::make_shared<const DerivationServices>(services);
  DerivationPasses passes;
  add_preparation(passes, s);
  add_inference(passes, s);
  add_demotions(passes, s);
  add_consolidation(passes, s);
  add_mechanisms(passes, s);
  add_priors(passes, s);
  add_schema_and_vision(passes, s);
  add_closing(passes, s);
  return passes;
}

std::pair<Parts, Joints> prepare_parts_and_joints(const fs::path& input_path, Parts parts, const PipelineOptions& o,
                                                  JointStageOutputs* out, const DerivationPasses& passes) {
  DeriveState st{input_path, o, out};
  st.parts = std::move(parts);
  st.class_named = has_class_name(o.robot_class);
  st.class_text = o.robot_class.value_or("");
  for (const auto& pass : passes) {
    if (pass.wanted && !pass.wanted(st)) continue;
    if (!pass.run) {
      st.note_unavailable(pass.label);
      continue;
    }
    {
      const ScopedTiming timing("derive/" + std::string(pass.name));
      pass.run(st);
    }
    if (st.finished) break;
  }
  return {std::move(st.parts), std::move(st.joints)};
}

std::pair<Parts, Joints> prepare_parts_and_joints(const fs::path& input_path, Parts parts, const PipelineOptions& o,
                                                  JointStageOutputs* out, const DerivationServices& services) {
  return prepare_parts_and_joints(input_path, std::move(parts), o, out, derivation_passes(services));
}

}  // namespace kinemora::pipeline
