/*
 * Derives joints by running an ordered list of named passes over one shared DeriveState, which
 * carries the parts, the joints and the intermediate findings from pass to pass. start validates
 * the options and fills the state, then walk runs the passes that are switched on and wanted.
 * prepare_parts_and_joints walks the whole list from an empty joint set, while
 * run_derivation_passes walks a named subset on joints the caller already has. The small functions
 * on DeriveState are steps that work on that shared state, so their results depend on what ran
 * before them.
 */
#include "kinemora/pipeline/derive.hpp"

#include <algorithm>
#include <stdexcept>

#include "kinemora/allocator.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/orient/vehicle_up.hpp"
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/pipeline/spanning_tree.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/text.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;

// A name of whitespace alone counts as none. Text that is not valid UTF-8 cannot be checked for
// Unicode spaces, so only ASCII whitespace is stripped from it.
bool has_class_name(const std::optional<std::string>& robot_class) {
  if (!robot_class) return false;
  if (const auto decoded = decode_utf8(*robot_class)) return !strip_unicode(*decoded).empty();
  return !strip_ascii_whitespace(*robot_class).empty();
}

// Does nothing when the caller gave no outputs record. A name is listed once, in the order first
// met.
void DeriveState::note_unavailable(const std::string& name) {
  if (!out) return;
  auto& missing = out->unavailable;
  if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
}

// The geometric test comes last, so it is skipped when the pass is off or a rotor layout was
// found.
bool on_vehicle(const DeriveState& st) {
  return st.enabled("vehicle") && !st.rotor_layout && orient::looks_like_vehicle(st.parts);
}

std::optional<Triple> vehicle_up(const DeriveState& st) {
  const auto up = orient::vehicle_up_axis(st.parts, st.joints);
  if (!up) return std::nullopt;
  return Triple{(*up)(0), (*up)(1), (*up)(2)};
}

// Detection reads st.bolted as it stands now, so bolted pairs found later have no effect here.
// Reparenting comes second because it works on the joints as detection left them.
void type_wheels(DeriveState& st) {
  const auto up = vehicle_up(st);  // on the joints as they stand before the wheels are typed
  st.drive_pairs = joints::detect_wheels(st.parts, st.joints, {.up_axis = up, .rigid_pairs = &st.bolted});
  joints::reparent_off_wheels(st.parts, st.joints);
}

// Replaces the joints with a spanning tree. The cut joints are appended to raw_loops, not
// assigned, so repeated calls keep the loops cut earlier. Returns the rebuilt flag of the tree
// step.
bool enforce_tree(DeriveState& st) {
  SpanningTree t = enforce_spanning_tree(st.parts, std::move(st.joints));
  st.joints = std::move(t.tree);
  for (auto& c : t.cuts) st.raw_loops.push_back(std::move(c));
  return t.rebuilt;
}

// With confident_only set, a best match that is not confident counts as no match.
std::optional<schema::Archetype> archetype_for(const DeriveState& st, bool confident_only) {
  const auto best = schema::match_archetype(st.class_text).first;
  if (!best || (confident_only && !best->confident())) return std::nullopt;
  return schema::get_archetype(best->archetype.id);
}

DerivationPasses standard_derivation_passes() {
  DerivationPasses passes;
#define KINEMORA_ADD_PHASE(phase) add_##phase##_passes(passes);
  // Expands to one add_<phase>_passes(passes) call per listed phase, so each phase needs a
  // function of that name. The order of the phases is the order in which walk runs their passes.
  KINEMORA_DERIVATION_PHASES(KINEMORA_ADD_PHASE)
#undef KINEMORA_ADD_PHASE
  return passes;
}

// False both for an unknown name and for a pass that is listed without a run function.
bool derivation_pass_built(const std::string& name) {
  const DerivationPasses passes = standard_derivation_passes();
  const DerivationPass* pass = passes.find(name);
  return pass != nullptr && static_cast<bool>(pass->run);
}

// Collects names by union: a switch can only add to the set, so a pass named in disabled_passes
// stays off even when its switch is on.
NameSet disabled_derivation_passes(const DerivationOptions& o) {
  NameSet off(o.disabled_passes.begin(), o.disabled_passes.end());
  // Each pass switch stands for the passes it has always turned off.
  const std::pair<bool DerivationOptions::*, std::vector<const char*>> switches[] = {
      {&DerivationOptions::drop_duplicates, {"drop_coincident_duplicates"}},
      {&DerivationOptions::summarize_names, {"summarize_part_names"}},
      {&DerivationOptions::ignore_fasteners, {"absorb_fasteners", "demote_fasteners", "demote_bearings"}},
      {&DerivationOptions::use_schema, {"skeleton_transplant", "apply_schema", "repair_serial_topology"}},
      {&DerivationOptions::repair_topology, {"repair_serial_topology"}},
      {&DerivationOptions::detect_rotors, {"detect_rotor_layout", "build_rotor_tree"}},
      {&DerivationOptions::use_library, {"part_library"}},
      {&DerivationOptions::propagate_instances, {"propagate_within_instances"}},
      {&DerivationOptions::ignore_structural, {"demote_structural_members", "demote_cylinder_bodies"}},
      {&DerivationOptions::ignore_servo_cases, {"contract_servos", "demote_servo_cases", "servo_boss_axes"}},
      {&DerivationOptions::ignore_sensors, {"demote_sensors"}},
      {&DerivationOptions::demote_multibolt, {"demote_multibolt_rigid", "bolted_pairs"}},
      {&DerivationOptions::consolidate_subassemblies,
       {"gate_subassembly_internal_joints", "consolidate_subassemblies"}},
      {&DerivationOptions::consolidate_rigid, {"consolidate_rigid_groups"}},
      {&DerivationOptions::collapse_coaxial, {"collapse_coaxial", "collapse_drive_series"}},
      {&DerivationOptions::detect_gears, {"detect_gear_mimics"}},
      {&DerivationOptions::detect_spherical, {"detect_spherical"}},
      {&DerivationOptions::detect_planar, {"detect_planar"}},
      {&DerivationOptions::detect_screw, {"detect_screw"}},
      {&DerivationOptions::detect_wheels, {"vehicle", "mark_actuation"}},
      {&DerivationOptions::use_priors, {"apply_semantic_priors", "apply_motion_priors"}},
      {&DerivationOptions::calibrate_confidence, {"calibration"}},
      {&DerivationOptions::default_actuated, {"default_actuated"}},
  };
  // A pass listed under two switches needs both on: repair_serial_topology is off when either
  // use_schema or repair_topology is false.
  for (const auto& [flag, names] : switches)
    if (!(o.*flag)) off.insert(names.begin(), names.end());
  if (o.vlm_assist == false) off.insert("vlm_assist");
  if (!o.environment.priors) off.insert({"apply_semantic_priors", "apply_motion_priors"});
  if (!o.environment.motion_priors) off.insert("apply_motion_priors");
  return off;
}

namespace {

DeriveState start(const fs::path& input_path, const DerivationOptions& o, JointStageOutputs* out,
                  const DerivationPasses& passes, const JointModels& models) {
  // A misspelt name would otherwise switch nothing off without notice, so it is refused before any
  // pass runs. Names are checked against the list passed in, not the standard one.
  for (const auto& name : o.disabled_passes)
    if (!passes.find(name)) throw std::invalid_argument("disabled_passes: no derivation pass is named '" + name + "'");
  DeriveState st{input_path, o, out, disabled_derivation_passes(o)};
  st.class_named = has_class_name(o.robot_class);
  st.class_text = o.robot_class.value_or("");
  st.models = models;
  return st;
}

// The order of execution comes from passes; `only` just filters, so the order of its names does
// not matter and a name that is not in the list is ignored.
void walk(DeriveState& st, const DerivationPasses& passes, const std::vector<std::string>* only) {
  for (const auto& pass : passes) {
    if (only && std::find(only->begin(), only->end(), pass.name) == only->end()) continue;
    if (!st.enabled(pass.name)) continue;
    // Asked just before the pass would run, so the answer can depend on what earlier passes left
    // in the state.
    if (pass.wanted && !pass.wanted(st)) continue;
    // Reached only by a pass that is enabled and wanted, so a missing one is not reported when it
    // would have been skipped anyway.
    if (!pass.run) {
      st.note_unavailable(pass.name);
      continue;
    }
    {
      // The inner block ends the timing before memory is released, so that cost is not charged to
      // the pass.
      const ScopedTiming timing("derive/" + pass.name);
      pass.run(st);
    }
    // A pass's scratch, freed by many threads, leaves free pages among the
    // heaps' live blocks that stay resident; handed back after each pass, the
    // next pass's scratch is not stacked on the last one's.
    release_freed_memory();
    // Checked after the run, so the pass that sets finished completes and the later ones are
    // skipped.
    if (st.finished) break;
  }
}

}  // namespace

std::pair<Parts, Joints> prepare_parts_and_joints(const fs::path& input_path, Parts parts, const DerivationOptions& o,
                                                  JointStageOutputs* out, const DerivationPasses& passes,
                                                  const JointModels& models) {
  DeriveState st = start(input_path, o, out, passes, models);
  st.parts = std::move(parts);
  walk(st, passes, nullptr);
  return {std::move(st.parts), std::move(st.joints)};
}

std::pair<Parts, Joints> run_derivation_passes(const fs::path& input_path, Parts parts, Joints joints,
                                               const DerivationOptions& o, const DerivationPasses& passes,
                                               const std::vector<std::string>& names, const JointModels& models) {
  // With no outputs record, a requested pass that has no run function is skipped without being
  // reported. Only parts and joints are handed back; anything else the passes leave in the state
  // ends with this call.
  DeriveState st = start(input_path, o, nullptr, passes, models);
  st.parts = std::move(parts);
  st.joints = std::move(joints);
  walk(st, passes, &names);
  return {std::move(st.parts), std::move(st.joints)};
}

}  // namespace kinemora::pipeline
