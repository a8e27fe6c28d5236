#pragma once
// What the joint-derivation stage (derive.hpp) asks of other subsystems,
// gathered in one replaceable record: one std::function per service, in the
// order the stage first calls them.
//
// An empty member means "not available in this build". The stage then takes
// that service's own fallback, so every pass keeps its place, switch and
// report and a later subsystem only fills its member:
//   - a joint pass (and absorb_fasteners, the consolidations, the rotor tree,
//     mark_actuation, the topology repair) changes nothing;
//   - a query of names or pairs gives an empty set, a count gives 0,
//     contract_servos contracts nothing;
//   - the rotor layout, the archetype match, the archetype, the skeleton
//     transplant, the vehicle up axis and the calibration are absent;
//   - the vehicle test and the vision model's availability answer false;
//     priors_enabled and motion_priors_enabled answer true (their own
//     default: on unless switched off), so the prior passes are reached and
//     reported as missing;
//   - apply_schema gives no report and run_vlm_assist no report;
//   - scan_step_kinematics and scan_step_mates find no mates;
//   - infer_joints gives no joints (default_derivation_services wires it).
// The stage notes each pass it reached without a service
// (JointStageOutputs::unavailable).
//
// Passing convention: joint lists go in by value and come back as the new
// list (move them in); the stage never shares one list between two calls.
// Members are called on the caller's thread, one at a time.
//
// default_derivation_services() (composition.cpp): a fresh record with the
// services this build has: duplicate and degenerate removal, short names (ingest/), the STEP
// kinematics and text mate scanners (ingest/step/), joint inference over the
// contact tree (joints/infer.hpp; KINEMORA_USE_ML is read at each call) with
// the B-rep joint classifier (features/brep_classify.hpp),
// the part catalog's three joint passes (library/catalog_joints.hpp),
// instance propagation (features/instance_vote.hpp), fastener absorption and
// the hardware demotions by name (joints/fasteners.hpp; the sensor demotion
// also fixes the part catalog's sensors), the multi-bolt demotion and bolted
// pairs (joints/multibolt.hpp), the sub-assembly gate
// (joints/subassembly_gate.hpp), rigid-group and sub-assembly consolidation
// (joints/consolidate.hpp), the cylinder-body grounding
// (joints/linear_actuators.hpp),
// servo contraction (joints/servos.hpp), the structural-member demotion
// (joints/structural.hpp), the coaxial collapses (joints/collapse.hpp), gear
// and gripper mimics (joints/gears.hpp, joints/gripper.hpp), the fork-lift
// names and slides (joints/fork.hpp), the wheel passes and the wheel
// protection set (joints/wheels.hpp), the rotor layout and tree
// (joints/rotors.hpp), planar, spherical and screw re-typing
// (joints/planar.hpp, joints/spherical.hpp, joints/screw.hpp), twin-actuator
// coupling (joints/twin_actuators.hpp), the vehicle test and up axis
// (orient/) and the confidence calibration file (joints/calibration.hpp).
// The archetype match, lookup and schema stage (schema/match.hpp, schema/stage.hpp).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/joints/native_mate.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::pipeline {

// An unordered pair of part (or link) names, held with the smaller name first.
using NamePair = std::pair<std::string, std::string>;
using NamePairs = std::set<NamePair>;
using NameSet = std::set<std::string>;
using Mates = std::vector<joints::NativeMate>;
using RoleMap = std::map<std::string, std::string>;  // part name -> structural role

// {a, b} as a NamePair (smaller name first).
NamePair name_pair(const std::string& a, const std::string& b);

// The domain records the services trade in live with the areas that own
// them; the stage only passes them along.
using joints::RotorLayout;
using schema::Archetype;
using schema::ArchetypeMatch;
using schema::SkeletonTransplant;

struct DerivationServices {
  // Preparation.
  std::function<Parts(Parts)> drop_coincident_duplicates;
  std::function<Parts(Parts)> drop_degenerate_solids;
  std::function<void(Parts&)> summarize_part_names;  // renames meshes in place
  std::function<Mates(const Path&)> scan_step_kinematics;
  std::function<Mates(const Path&)> scan_step_mates;
  std::function<Parts(Parts)> absorb_fasteners;
  // Skeleton branch and archetype lookups (class text passed untrimmed).
  std::function<std::optional<ArchetypeMatch>(const std::string& robot_class)> match_archetype;
  std::function<std::optional<Archetype>(const std::string& archetype_id)> get_archetype;
  std::function<std::optional<SkeletonTransplant>(const Parts&, const std::string& archetype_id)>
      transplant_skeleton;
  // First inference: appends loop-closing joints (is_loop) to out_loops when
  // it is given, else makes none.
  std::function<Joints(Parts&, const std::optional<Mates>& mates, Joints* out_loops)> infer_joints;
  std::function<std::optional<RotorLayout>(const Parts&)> detect_rotor_layout;
  std::function<Joints(const Parts&, Joints, const RotorLayout&)> build_rotor_tree;

  // Library, instances and demotions.
  using JointPass = std::function<Joints(const Parts&, Joints)>;
  using CatalogPass = std::function<Joints(const Parts&, Joints, const std::optional<std::string>& catalog_path)>;
  CatalogPass apply_library;
  CatalogPass apply_axis_priors;
  CatalogPass apply_servo_limits;
  JointPass propagate_within_instances;
  JointPass demote_fasteners;
  JointPass demote_bearings;
  JointPass demote_structural_members;
  // (joints, names of the contracted servo instances)
  std::function<std::pair<Joints, std::vector<std::string>>(const Parts&, Joints)> contract_servos;
  JointPass demote_servo_cases;
  JointPass demote_sensors;
  std::function<bool(const Parts&)> looks_like_vehicle;
  std::function<NameSet(const Parts&)> wheel_protect_names;
  std::function<Joints(const Parts&, Joints, const std::vector<JointKind>& kinds, const NameSet& exclude)>
      demote_multibolt_rigid;
  std::function<NamePairs(const Parts&, const Joints&)> bolted_pairs;
  std::function<NameSet(const Parts&)> fork_lift_candidate_names;

  // Consolidation and collapse.
  std::function<std::pair<Joints, int>(const Parts&, Joints, double max_confidence)>
      gate_subassembly_internal_joints;
  std::function<std::pair<Parts, Joints>(Parts, Joints, const NameSet& protect_children)> consolidate_rigid_groups;
  std::function<std::pair<Parts, Joints>(Parts, Joints, const std::optional<Joints>& pre_gate_joints,
                                         double max_confidence, const NameSet& protect_children)>
      consolidate_subassemblies;
  std::function<std::pair<Joints, int>(Joints, const Parts&)> collapse_redundant_coaxial;
  std::function<std::pair<Joints, int>(Joints, const Parts&)> collapse_series_coaxial;

  // Mechanisms and vehicles.
  JointPass detect_gear_mimics;
  JointPass detect_spherical;
  JointPass detect_planar;
  JointPass detect_screw;
  std::function<Joints(Joints)> couple_gripper_mimics;
  std::function<std::optional<Triple>(const Parts&, const Joints&)> vehicle_up_axis;
  std::function<std::pair<Joints, std::vector<DrivePair>>(const Parts&, Joints, const std::optional<Triple>& up_axis,
                                                          const NamePairs& rigid_pairs)>
      detect_wheels;
  JointPass reparent_off_wheels;
  std::function<Joints(const Parts&, Joints, const std::optional<Triple>& up_axis)> detect_fork_lift;
  JointPass couple_twin_actuators;

  // Priors, schema and vision.
  std::function<bool()> priors_enabled;
  std::function<bool()> motion_priors_enabled;
  JointPass apply_semantic_priors;
  std::function<RoleMap(const Parts&, const Joints&, const Archetype&)> assign_roles_structural;
  std::function<Joints(const Parts&, Joints, const std::optional<std::string>& robot_class, const RoleMap& roles)>
      apply_motion_priors;
  std::function<std::pair<Joints, Json>(const Parts&, Joints, const std::string& robot_class)> apply_schema;
  std::function<std::pair<Joints, Json>(const Parts&, Joints, const Archetype&)> repair_serial_topology;
  std::function<bool()> vlm_available;
  std::function<std::pair<Joints, std::optional<Json>>(const Parts&, Joints, const std::optional<std::string>& model,
                                                       const std::string& source_name)>
      run_vlm_assist;

  // Actuation, calibration and closing.
  std::function<void(Joints&)> mark_actuation;  // sets `actuated` in place
  std::function<std::optional<joints::Calibration>(const Path&)> load_calibration;
  std::function<void(Joints&, const joints::Calibration&)> apply_calibration;
  JointPass demote_cylinder_bodies;
};

DerivationServices default_derivation_services();

}  // namespace kinemora::pipeline
