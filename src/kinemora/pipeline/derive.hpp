#pragma once
// The joint-derivation stage: loaded, normalised parts in; links and one
// rooted tree of joints between them out, with the loop joints, wheel drive
// pairs and the vision and schema reports handed back through the caller's
// lists.
//
// prepare_parts_and_joints(input_path, parts, options, out, services) runs a
// fixed sequence of passes; each pass calls its service (derive_services.hpp)
// and a pass whose option is off does nothing and calls nothing. In order:
//  Preparation: duplicate removal [drop_duplicates]; degenerate-solid removal
//    (always); short names [summarize_names]; repeated names made unique
//    ("_1", "_2", ... appended; always, link names must differ); native mates
//    for a ".step"/".stp" input, any letter case (the kinematics reader, and
//    the text scanner only when that found none; any other input has no
//    mates); fastener absorption [ignore_fasteners].
//  Skeleton branch: with use_schema, a class name (robot_class present and
//    not blank) and an input that is not STEP or IGES, the skeleton transplant
//    (try_skeleton_transplant); when it succeeds its parts and joints are the
//    result at once, and only out.schema_reports has gained its entry.
//  First inference: infer_joints (loop contacts gathered only when the caller
//    gave out.loops); rotor layout and rotor tree [detect_rotors].
//  Library and demotions: catalogue, axis priors, servo limits [use_library];
//    instance propagation [propagate_instances]; fastener and bearing
//    demotion [ignore_fasteners]; structural members [ignore_structural];
//    servo contraction, then (when it contracted any) a spanning tree whose
//    cuts join the loop joints and, with use_library, servo limits again,
//    then servo cases [ignore_servo_cases]; sensors [ignore_sensors];
//    multi-bolt demotion, with the wheel candidates of a vehicle excluded,
//    and the bolted pairs [demote_multibolt]; on the vehicle branch
//    (detect_wheels, no rotor layout, looks_like_vehicle) the fork-lift names
//    and the wheel children hanging from non-wheels become protected
//    children.
//  Consolidation: sub-assembly gate and sub-assembly fusion
//    [consolidate_subassemblies, bound subassembly_gate_max_confidence];
//    rigid consolidation [consolidate_rigid]; coaxial and series collapse,
//    then, when they collapsed any, rigid consolidation again
//    [collapse_coaxial, and consolidate_rigid for the second merge]. After
//    this the parts list is final.
//  Mechanisms: gears, spherical, planar, screw [detect_*]; gripper coupling
//    (always); bolted pairs remapped onto links; on a vehicle (the test made
//    afresh) wheels, reparenting off wheels and fork lift, with the up axis
//    taken before and after the wheels are typed; twin actuators (always).
//  Priors and schema: semantic priors and motion priors (structural roles
//    for a named class, guarded) [use_priors and the services' own enable
//    queries]; archetype schema, report appended [use_schema and a class
//    name], serial-topology repair for a confident match, guarded, report
//    appended when applied [repair_topology, inside the schema block]; vision
//    opinion [vlm_assist, or when absent the model's availability, guarded],
//    report appended when present.
//  Closing: default actuation [default_actuated]; name marks [detect_wheels];
//    confidence calibration from calibration_path or
//    joints::kDefaultCalibration, nothing when the file is missing
//    [calibrate_confidence]; the spanning tree (always), its cuts joining the
//    loop joints; when the tree was rebuilt, the wheel pass again on a
//    vehicle; the drive pairs of the last wheel pass to out.drive_pairs;
//    cylinder-body demotion [ignore_structural]; the loop joints remapped onto
//    the links to out.loops.
// The result is (parts, joints): the final links and the tree joints.
//
// The passes: each step above is one DerivationPass registered under its
// name in a DerivationPasses registry (derivation_passes(services) builds
// the list above from the typed services), and the stage walks the list in
// order: a pass whose `wanted` answers false is skipped; a pass with no
// implementation (`run` empty) is noted in out->unavailable by its label
// (once, in first-reached order); any other pass runs on the shared
// DeriveState. Passes that call several services note each missing one by
// that service's own label. A new pass plugs in with one line, e.g.
//   passes.insert_before("couple_twin_actuators", {"my_pass", "my pass", wanted, run});
//
// Out-record: written only when given (out not null), and only appended to;
// loop contacts are gathered only then.
// Errors: none are caught, except inside the skeleton attempt, the
// structural-role lookup, the topology repair and the vision availability
// test, which fall back silently (no transplant, no roles, joints as before
// the repair, no vision pass). Entries appended before a failure stay.
// Deterministic for the same parts, options, input path and services.
// Renames the given meshes (short names); runs on the caller's thread.
//
// try_skeleton_transplant(parts, options, out_schema_reports, services):
// the best archetype match of options.robot_class (untrimmed); when it is
// confident, the transplant for its archetype id; on success the report is
// appended as {"transplant": report} and (parts, joints) returned. Absent in
// every other case, including any error (nothing is appended then).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/pipeline/derive_services.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/pipeline/registry.hpp"

namespace kinemora::pipeline {

// The state the passes of one stage run share.
struct DeriveState {
  Path input_path;
  const PipelineOptions& options;
  JointStageOutputs* out = nullptr;  // null: nothing handed back
  Parts parts;
  Joints joints;
  Joints raw_loops;  // loop joints in raw part names, handed back at the end
  std::optional<Mates> mates;
  std::optional<RotorLayout> rotor_layout;
  NamePairs bolted_raw;  // in raw part names
  NamePairs bolted;      // the same pairs on the final links
  NameSet fork_protect;  // children consolidation must not swallow
  std::optional<Joints> pre_gate_joints;
  std::vector<DrivePair> drive_pairs;  // of the last wheel pass
  bool class_named = false;            // has_class_name(options.robot_class)
  std::string class_text;              // robot_class, untrimmed
  bool finished = false;               // a pass made the final result; the walk stops

  // Notes `label` as a pass this build lacks (once).
  void note_unavailable(const std::string& label);
  // True when `service` is set; otherwise notes `label`.
  template <class F>
  bool have(const F& service, const std::string& label) {
    if (service) return true;
    note_unavailable(label);
    return false;
  }
};

struct DerivationPass {
  std::string name;                                // registry key
  std::string label;                               // named in the "not available" line when run is empty
  std::function<bool(DeriveState&)> wanted;        // empty: always
  std::function<void(DeriveState&)> run;           // empty: not in this build
};
using DerivationPasses = Registry<DerivationPass>;

// The stage's passes over `services`, in stage order.
DerivationPasses derivation_passes(const DerivationServices& services);

std::pair<Parts, Joints> prepare_parts_and_joints(const std::filesystem::path& input_path, Parts parts,
                                                  const PipelineOptions& options, JointStageOutputs* out,
                                                  const DerivationPasses& passes);

std::pair<Parts, Joints> prepare_parts_and_joints(const std::filesystem::path& input_path, Parts parts,
                                                  const PipelineOptions& options, JointStageOutputs* out = nullptr,
                                                  const DerivationServices& services = default_derivation_services());

std::optional<std::pair<Parts, Joints>> try_skeleton_transplant(const Parts& parts, const PipelineOptions& options,
                                                                std::vector<Json>* out_schema_reports,
                                                                const DerivationServices& services);

// True when `robot_class` is present and not empty or white space after
// trimming (Unicode white space; ASCII for text that is not UTF-8).
bool has_class_name(const std::optional<std::string>& robot_class);

}  // namespace kinemora::pipeline
