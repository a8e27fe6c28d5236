// The part library, instance propagation and the demotions: hardware,
// structural members, servo cases (and the servo outputs and round forks
// the joints left rigid show), sensors and multi-bolt joints; then the
// children a vehicle's consolidation must keep; last, the hinges of
// repeated finger chains carried to the fingers that repeat them, the pins of planar
// closed loops completed and a five-bar finger's spring-held pin frozen,
// before consolidation merges what that freezes.
#include "kinemora/features/instance_vote.hpp"
#include "kinemora/joints/chain_vote.hpp"
#include "kinemora/joints/collared_tube.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/joints/fork.hpp"
#include "kinemora/joints/fork_rims.hpp"
#include "kinemora/joints/line_contact.hpp"
#include "kinemora/joints/linkage_pins.hpp"
#include "kinemora/joints/multibolt.hpp"
#include "kinemora/joints/ring_covers.hpp"
#include "kinemora/joints/servo_boss.hpp"
#include "kinemora/joints/servos.hpp"
#include "kinemora/joints/structural.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/library/catalog_joints.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/pipeline/derive_phases.hpp"

namespace kinemora::pipeline {
namespace {

// The part catalogue's joint passes (all: the catalogue and axis priors
// before the servo limits).
void catalog_passes(DeriveState& st, bool all) {
  std::optional<std::filesystem::path> catalog;
  if (st.options.catalog_path) catalog = std::filesystem::path(*st.options.catalog_path);
  if (all) {
    library::apply_library(st.parts, st.joints, catalog);
    library::apply_axis_priors(st.parts, st.joints, catalog);
  }
  library::apply_servo_limits(st.parts, st.joints, catalog);
}

// The links of the part catalogue's sensors; any error counts as none.
NameSet catalog_sensor_links(const Parts& parts) {
  NameSet links;
  try {
    for (const auto& hit : library::identify_sensors(parts)) links.insert(hit.link);
  } catch (const std::exception&) {
    links.clear();
  }
  return links;
}

}  // namespace

void add_demotions_passes(DerivationPasses& passes) {
  passes.add({"part_library", nullptr, [](DeriveState& st) { catalog_passes(st, true); }});
  passes.add({"propagate_within_instances", nullptr,
              [](DeriveState& st) { features::propagate_within_instances(st.parts, st.joints); }});
  passes.add({"demote_fasteners", nullptr, [](DeriveState& st) {
                joints::demote_fasteners(st.parts, st.joints);
                joints::demote_clamped(st.joints, st.clamped);
              }});
  passes.add({"demote_bearings", nullptr, [](DeriveState& st) { joints::demote_bearings(st.joints); }});
  passes.add({"demote_structural_members", nullptr,
              [](DeriveState& st) { joints::demote_structural_members(st.joints); }});
  passes.add({"demote_collared_tubes", nullptr,
              [](DeriveState& st) { joints::demote_collared_tubes(st.parts, st.joints); }});
  passes.add({"contract_servos", nullptr, [](DeriveState& st) {
                auto contracted = joints::contract_servos(st.parts, st.joints);
                st.joints = std::move(contracted.joints);
                if (contracted.contracted.empty()) return;
                enforce_tree(st);
                if (st.enabled("part_library")) catalog_passes(st, false);
              }});
  passes.add({"demote_servo_cases", nullptr, [](DeriveState& st) { joints::demote_servo_cases(st.joints); }});
  passes.add({"servo_boss_axes", nullptr, [](DeriveState& st) {
                // A part the tree hung on a horn it only rests on beside the
                // servo's body does not turn with it (joints/ring_covers.hpp).
                const std::vector<std::size_t> turned = joints::turn_on_servo_bosses(st.parts, st.joints);
                joints::hang_horn_loads(st.parts, turned, st.joints, st.raw_loops);
              }});
  passes.add({"round_fork_pivots", nullptr, [](DeriveState& st) { joints::turn_in_round_forks(st.parts, st.joints); }});
  passes.add({"line_contact_hinges", nullptr,
              [](DeriveState& st) { joints::turn_on_line_contacts(st.parts, st.joints); }});
  passes.add({"demote_sensors", nullptr,
              [](DeriveState& st) { joints::demote_sensors(st.joints, catalog_sensor_links(st.parts), st.parts); }});
  passes.add({"demote_multibolt_rigid", nullptr, [](DeriveState& st) {
                NameSet no_weld;
                if (!st.rotor_layout && orient::looks_like_vehicle(st.parts))
                  no_weld = joints::wheel_protect_names(st.parts);
                joints::demote_multibolt_rigid(st.parts, st.joints, {JointKind::REVOLUTE, JointKind::PRISMATIC},
                                               no_weld);
              }});
  passes.add({"bolted_pairs", nullptr,
              [](DeriveState& st) { st.bolted_raw = joints::bolted_pairs(st.parts, st.joints); }});
  passes.add({"protect_vehicle_children", nullptr, [](DeriveState& st) {
                if (!on_vehicle(st)) return;
                st.fork_protect = joints::fork_lift_candidate_names(st.parts);
                const NameSet wheel_cands = joints::wheel_protect_names(st.parts);
                for (const auto& j : st.joints)
                  if (wheel_cands.count(j.child) && !wheel_cands.count(j.parent)) st.fork_protect.insert(j.child);
              }});
  passes.add({"carry_finger_hinges", nullptr,
              [](DeriveState& st) { joints::carry_finger_hinges(st.parts, st.joints); }});
  passes.add({"complete_linkage_loops", nullptr,
              [](DeriveState& st) { joints::complete_linkage_loops(st.parts, st.joints, st.raw_loops); }});
}

}  // namespace kinemora::pipeline
