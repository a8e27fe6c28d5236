#pragma once
// The joint-derivation stage: loaded, normalised parts in; links and one
// rooted tree of joints between them out, with the loop joints, wheel drive
// pairs and the vision and schema reports handed back through the caller's
// lists.
//
// The stage is one ordered registry of passes (DerivationPasses), walked in
// order by prepare_parts_and_joints. A pass is {name, wanted, run}: its one
// name is its registry key, its switch (options.disabled_passes) and its
// label in reports and timings ("derive/<name>"); `run` calls the functions
// it needs directly. standard_derivation_passes() builds the registry of this
// build from its phases, one file each under pipeline/passes/
// (derive_phases.hpp), each pass one `passes.add({...})` entry there. The
// walk: a pass named in the disabled set is skipped; a pass whose `wanted`
// answers false is skipped; a pass with no `run` (not in this build) is noted
// in out->unavailable by its name (once, in first-reached order); any other
// pass runs on the shared DeriveState, and the walk stops once a pass sets
// `finished`.
//
// The passes of this build, in order, by phase (a name in brackets is the
// pass switch of DerivationOptions that adds the pass to the disabled set):
//  preparation: drop_coincident_duplicates [drop_duplicates];
//    drop_degenerate_solids; summarize_part_names [summarize_names];
//    make_names_unique ("_1", "_2", ... appended, link names must differ);
//    native_mates (for a ".step"/".stp" input, any letter case: the
//    kinematics reader, and the text scanner only when that found none; any
//    other input has no mates); absorb_fasteners [ignore_fasteners];
//    skeleton_transplant [use_schema] (a class name, robot_class present and
//    not blank, and an input that is not STEP or IGES: the best archetype
//    match; when it is confident and its transplant succeeds, the transplant
//    report is appended as {"transplant": report}, its parts and joints are
//    the result and the walk ends; any error falls back to inference).
//  inference: infer_joints (loop contacts gathered always: the passes after
//    it hang the tree by them); detect_rotor_layout, build_rotor_tree [detect_rotors].
//  demotions: part_library (catalogue, axis priors, servo limits)
//    [use_library]; propagate_within_instances [propagate_instances];
//    demote_fasteners, demote_bearings [ignore_fasteners];
//    demote_structural_members [ignore_structural]; contract_servos, then
//    (when it contracted any) a spanning tree whose cuts join the loop joints
//    and, unless part_library is off, servo limits again; demote_servo_cases
//    [both ignore_servo_cases]; demote_sensors [ignore_sensors];
//    demote_multibolt_rigid (the wheel candidates of a vehicle excluded) and
//    bolted_pairs [demote_multibolt]; protect_vehicle_children (on a vehicle:
//    the fork-lift names and the wheel children hanging from non-wheels);
//    carry_finger_hinges (a hinge of one finger's meeting carried to the
//    same meeting of the fingers repeating it); complete_linkage_loops (the pins of planar loops completed along the
//    pins they show, a five-bar finger's spring-held pin frozen).
//  consolidation: gate_subassembly_internal_joints, consolidate_subassemblies
//    [consolidate_subassemblies, bound subassembly_gate_max_confidence];
//    consolidate_rigid_groups [consolidate_rigid]; collapse_coaxial (coaxial
//    and series collapse, the wheel joints of a vehicle held out; when they
//    collapsed any and consolidate_rigid_groups is on, rigid consolidation
//    again) [collapse_coaxial]. After this the parts list is final.
//  mechanisms: detect_gear_mimics [detect_gears], detect_spherical,
//    detect_planar, detect_screw [each its own switch]; slide_quills (a
//    round rod through a short bore at the end of an arm whose hinges all
//    stand parallel to it slides there); slide_on_rods (a carriage on two
//    parallel rods of a longer part slides along them); spin_propellers (a
//    lone flat blade set symmetric under a half turn spins about its normal;
//    wanted only without a rotor layout); couple_gripper_mimics; close_linkages (four-bar loops cut at the
//    coupler's rocker pivot, coupled to their crank; the cut joints join the
//    loops); bolted_pairs_on_links; vehicle (on a vehicle:
//    wheels, reparenting off wheels, fork lift, with the up axis taken before
//    and after the wheels are typed) [detect_wheels]; couple_twin_actuators.
//  priors: apply_semantic_priors, apply_motion_priors (structural roles for a
//    named class, guarded) [use_priors; also options.environment: the
//    environment's prior switches, read with the options].
//  schema_and_vision: apply_schema (a class name; report appended)
//    [use_schema]; repair_serial_topology (a class name and a confident
//    match, guarded; report appended when applied) [use_schema,
//    repair_topology]; vlm_assist (the vision-model opinion: wanted only when
//    options.vlm_assist is true; sends only when the environment opts in,
//    vlm::run_vlm_assist) [vlm_assist false].
//  closing: carry_repeated_hinges (not on a vehicle: a hinge of round
//    evidence carried to the mirrored or copied pair left fixed);
//    ball_boss_pivots (not on a vehicle: a ball end in a concentric socket
//    turned about the line its ball is turned round, joints/ball_bosses.hpp);
//    reclose_linkages (not on a vehicle: a loop the passes before it left
//    one pin short completed and its four-bar closed, as above);
//    collapse_drive_series (two hinges in series about one line
//    through a drive: the lower one fixed) [collapse_coaxial];
//    default_actuated [default_actuated]; mark_actuation
//    [detect_wheels]; calibration (from calibration_path or
//    joints::kDefaultCalibration, nothing when the file is missing)
//    [calibrate_confidence]; spanning_tree (its cuts join the loop joints;
//    when the tree was rebuilt, the wheel passes again on a vehicle);
//    hand_back_drive_pairs (of the last wheel pass); demote_cylinder_bodies
//    [ignore_structural]; hand_back_loops (the loop joints on the links);
//    split_compound_joints (joints::split_compound_joints: the next axes of
//    a compound joint through massless links, which are no parts; each
//    added hinge then asks the motion priors as every joint did, unless
//    apply_motion_priors is off).
// A vehicle: the "vehicle" pass is on, no rotor layout was found and the
// geometric vehicle test answers true (asked afresh at each use).
// The result is (parts, joints): the final links and the tree joints.
//
// Adding a pass: one entry at its place, e.g. in a phase file
//   passes.add({"my_pass", wanted, run});
// or on a registry a caller holds
//   passes.insert_before("couple_twin_actuators", {"my_pass", wanted, run});
//
// disabled_derivation_passes(options): options.disabled_passes plus the names
// each pass switch that is off stands for (the brackets above).
// A name in options.disabled_passes that no pass of the walked registry
// carries is refused with std::invalid_argument naming it.
//
// run_derivation_passes(input, parts, joints, options, passes, names): the
// same walk over the passes of `passes` named in `names` only (registry
// order), on parts and joints an entry already has (declared or measured
// joints); no out-record. The entries without inference use it.
//
// Out-record: written only when given (out not null), and only appended to.
// The loop contacts are gathered either way, so a walk without it builds the
// same tree as one with it; only the handing back is left out.
// Errors: none are caught, except inside the skeleton attempt, the
// structural-role lookup and the topology repair, which fall back silently
// (no transplant, no roles, joints as before the repair). Entries appended
// before a failure stay.
// Deterministic for the same parts, options, input path and passes.
// Renames the given meshes (short names); runs on the caller's thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/inference_services.hpp"
#include "kinemora/joints/native_mate.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/pipeline/derive_stage.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/pipeline/registry.hpp"

namespace kinemora::pipeline {

using Mates = std::vector<joints::NativeMate>;
using joints::RotorLayout;

// The state the passes of one walk share.
// The learned joint models the inference pass may ask (the derivation
// stage's services, DeriveServices::joint_models, wired in the composition root);
// null: that model is not available.
struct JointModels {
  const joints::GraphJointModel* graph = nullptr;
  const joints::EdgeJointModel* pointcloud = nullptr;
  const joints::EdgeJointModel* tier1 = nullptr;
};

struct DeriveState {
  Path input_path;
  const DerivationOptions& options;
  JointStageOutputs* out = nullptr;  // null: nothing handed back
  NameSet disabled;                  // passes switched off (disabled_derivation_passes)
  Parts parts;
  Joints joints;
  Joints raw_loops;  // loop joints in raw part names, handed back at the end
  std::optional<Mates> mates;
  std::optional<RotorLayout> rotor_layout;
  NamePairs bolted_raw;  // in raw part names
  NamePairs bolted;      // the same pairs on the final links
  std::set<std::pair<std::string, std::string>> clamped;  // parts hardware clamps (before absorption)
  NameSet fork_protect;  // children consolidation must not swallow
  std::optional<Joints> pre_gate_joints;
  std::vector<DrivePair> drive_pairs;  // of the last wheel pass
  bool class_named = false;            // has_class_name(options.robot_class)
  std::string class_text;              // robot_class, untrimmed
  bool finished = false;               // a pass made the final result; the walk stops
  JointModels models;                  // the learned joint models of the walk

  // False when the pass `name` is switched off.
  bool enabled(const std::string& name) const { return disabled.count(name) == 0; }
  // Notes `name` as a pass this build lacks (once).
  void note_unavailable(const std::string& name);
};

struct DerivationPass {
  std::string name;                          // registry key, switch name and report label
  std::function<bool(DeriveState&)> wanted;  // empty: always
  std::function<void(DeriveState&)> run;     // empty: not in this build
};
using DerivationPasses = Registry<DerivationPass>;

// The passes of this build, in stage order (a fresh registry at each call).
DerivationPasses standard_derivation_passes();

// True when this build implements the pass `name`.
bool derivation_pass_built(const std::string& name);

NameSet disabled_derivation_passes(const DerivationOptions& options);

std::pair<Parts, Joints> prepare_parts_and_joints(const std::filesystem::path& input_path, Parts parts,
                                                  const DerivationOptions& options, JointStageOutputs* out = nullptr,
                                                  const DerivationPasses& passes = standard_derivation_passes(),
                                                  const JointModels& models = {});

std::pair<Parts, Joints> run_derivation_passes(const std::filesystem::path& input_path, Parts parts, Joints joints,
                                               const DerivationOptions& options, const DerivationPasses& passes,
                                               const std::vector<std::string>& names, const JointModels& models = {});

// The whole joint-derivation stage: (input, parts, options, out) -> (parts, joints).
using JointStage =
    std::function<std::pair<Parts, Joints>(const Path&, Parts, const DerivationOptions&, JointStageOutputs&)>;

// What the joint-derivation stage calls. A default record is the pipeline's
// own passes (a pass this build lacks is a slot without `run`) with no
// learned joint model.
struct DeriveServices {
  DerivationPasses derivation = standard_derivation_passes();
  JointStage joint_stage;  // when set, replaces the whole stage; empty: the derivation passes
  // The learned joint models the inference pass asks when the options'
  // KINEMORA_USE_ML switches learning on; none set: inference runs without them.
  JointModels joint_models;
};

// True when `robot_class` is present and not empty or white space after
// trimming (Unicode white space; ASCII for text that is not UTF-8).
bool has_class_name(const std::optional<std::string>& robot_class);

}  // namespace kinemora::pipeline
