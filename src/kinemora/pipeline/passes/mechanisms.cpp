// Mechanisms on the final links: gears, spherical, planar and screw joints,
// quills at the end of an arm, carriages on rods, lone propellers,
// gripper coupling, the vehicle's wheels and fork lift, twin actuators.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "kinemora/joints/fork.hpp"
#include "kinemora/joints/gears.hpp"
#include "kinemora/joints/gripper.hpp"
#include "kinemora/joints/jaw_slides.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/joints/planar.hpp"
#include "kinemora/joints/propellers.hpp"
#include "kinemora/joints/quill.hpp"
#include "kinemora/joints/ring_covers.hpp"
#include "kinemora/joints/rod_guides.hpp"
#include "kinemora/joints/screw.hpp"
#include "kinemora/joints/spherical.hpp"
#include "kinemora/joints/twin_actuators.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/pipeline/remap.hpp"

namespace kinemora::pipeline {

void add_mechanisms_passes(DerivationPasses& passes) {
  passes.add({"detect_gear_mimics", nullptr, [](DeriveState& st) { joints::detect_gear_mimics(st.parts, st.joints); }});
  passes.add({"detect_spherical", nullptr, [](DeriveState& st) { joints::detect_spherical(st.parts, st.joints); }});
  passes.add({"detect_planar", nullptr, [](DeriveState& st) { joints::detect_planar(st.parts, st.joints); }});
  passes.add({"detect_screw", nullptr, [](DeriveState& st) { joints::detect_screw(st.parts, st.joints); }});
  passes.add({"slide_quills", nullptr, [](DeriveState& st) { joints::slide_quills(st.parts, st.joints); }});
  passes.add({"slide_on_rods", nullptr, [](DeriveState& st) { joints::slide_on_rods(st.parts, st.joints); }});
  passes.add({"spin_propellers", [](DeriveState& st) { return !st.rotor_layout.has_value(); },
              [](DeriveState& st) {
                std::vector<char> turning(st.joints.size());
                for (std::size_t j = 0; j < st.joints.size(); ++j) turning[j] = is_movable(st.joints[j].kind);
                joints::spin_propellers(st.parts, st.joints);
                // A servo horn named like a propeller turns now: a part the
                // tree hung on it that only rests on it beside the servo's
                // body does not turn with it (joints/ring_covers.hpp).
                std::vector<std::size_t> turned;
                for (std::size_t j = 0; j < st.joints.size(); ++j)
                  if (!turning[j] && is_movable(st.joints[j].kind)) turned.push_back(j);
                if (turned.empty() || st.raw_loops.empty()) return;
                LoopsTaken taken = remap_loop_joints_in_place(st.raw_loops, st.parts, st.joints, true);
                const std::vector<std::size_t> swapped =
                    joints::hang_horn_loads(st.parts, turned, st.joints, st.raw_loops);
                // A loop that now holds a load's old joint keeps that joint's own ends.
                std::erase_if(taken.changed, [&](const LoopsTaken::Ends& e) {
                  return std::find(swapped.begin(), swapped.end(), e.kept) != swapped.end();
                });
                put_back_loop_joints(st.raw_loops, std::move(taken));
              }});
  passes.add({"couple_jaw_slides", nullptr,
              [](DeriveState& st) { joints::couple_jaw_slides(st.parts, st.joints); }});
  passes.add({"couple_gripper_mimics", nullptr, [](DeriveState& st) { joints::couple_gripper_mimics(st.joints); }});
  passes.add({"close_linkages", nullptr, [](DeriveState& st) {
                const Joints loops = remap_loop_joints(st.raw_loops, st.parts, st.joints);
                for (auto& cut : joints::close_four_bars(st.parts, st.joints, loops)) st.raw_loops.push_back(std::move(cut));
              }});
  passes.add({"bolted_pairs_on_links", nullptr,
              [](DeriveState& st) { st.bolted = remap_pairs(st.bolted_raw, st.parts); }});
  // On a vehicle the wheel pass tells its wheels from the feet of legs; on
  // any other robot a round part at a leg's end is still its foot.
  passes.add({"vehicle", nullptr, [](DeriveState& st) {
                if (!on_vehicle(st)) {
                  joints::fix_feet(st.parts, st.joints);
                  return;
                }
                type_wheels(st);
                const auto up = vehicle_up(st);  // with the wheels typed
                joints::detect_fork_lift(st.parts, st.joints, up);
              }});
  passes.add({"couple_twin_actuators", nullptr,
              [](DeriveState& st) { joints::couple_twin_actuators(st.parts, st.joints); }});
}

}  // namespace kinemora::pipeline
