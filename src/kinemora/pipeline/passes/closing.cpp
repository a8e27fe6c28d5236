// Closing: hinges carried to repeated limbs, one hinge per drive, cosmetic parts fixed, actuation, calibration, mimic followers' ranges
// following their leaders, the one rooted tree,
// the evidence caps, and what the stage hands back (drive pairs, loop joints
// on the links).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kinemora/joints/actuation.hpp"
#include "kinemora/joints/apart_coaxial.hpp"
#include "kinemora/joints/ball_bosses.hpp"
#include "kinemora/joints/band_symmetry.hpp"
#include "kinemora/joints/bored_fork.hpp"
#include "kinemora/joints/boss_rims.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/joints/clevis_lugs.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/cosmetic.hpp"
#include "kinemora/joints/cross_axis.hpp"
#include "kinemora/joints/drive_series.hpp"
#include "kinemora/joints/evidence_calibration.hpp"
#include "kinemora/joints/hinge_stops.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/linear_actuators.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/joints/linkage_pins.hpp"
#include "kinemora/joints/middle_piece.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "kinemora/joints/opening_rims.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "kinemora/joints/round_seat.hpp"
#include "kinemora/joints/seat_skirt.hpp"
#include "kinemora/joints/shaft_ends.hpp"
#include "kinemora/joints/shell_rims.hpp"
#include "kinemora/joints/slide_stops.hpp"
#include "kinemora/joints/wrist_point.hpp"
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/remap.hpp"
#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {

namespace {

// The robot's class the motion priors read: the one asked for, else the one
// voted over the joints as they stand.
std::optional<std::string> prior_class(const DeriveState& st) {
  std::optional<std::string> robot_class = st.options.robot_class;
  if (robot_class.value_or("").empty()) robot_class = priors::auto_class(st.parts, st.joints);
  return robot_class;
}

// The motion priors asked again for the hinges `only` names (by child), which
// a pass after them turned: the rest keep what they have.
void ask_motion_priors(DeriveState& st, const std::set<std::string>& only,
                       const std::optional<std::string>& robot_class) {
  st.joints = priors::motion_prior_pass(st.parts, std::move(st.joints), robot_class, {}, &only);
}

// The hinges `turn` reads after the motion priors ran (a joint it turns or
// gives a new reading, by child) ask them as every joint did before it: a
// copied finger or a seated housing comes with a full turn, which says
// nothing of the travel its twin or its kind has.
template <typename Turn>
void turn_then_ask_priors(DeriveState& st, Turn turn) {
  std::map<std::string, std::pair<JointKind, std::string>> before;
  for (const JointPrediction& j : st.joints) before[j.child] = {j.kind, j.source};
  if (turn() == 0 || !st.enabled("apply_motion_priors")) return;
  std::set<std::string> turned;
  for (const JointPrediction& j : st.joints) {
    const auto b = before.find(j.child);
    if (j.kind == JointKind::REVOLUTE && (b == before.end() || b->second != std::pair{j.kind, j.source}))
      turned.insert(j.child);
  }
  if (!turned.empty()) ask_motion_priors(st, turned, prior_class(st));
}

}  // namespace

void add_closing_passes(DerivationPasses& passes) {
  // After the priors and the schema, which turn fixed joints into hinges.
  // Not on a vehicle, whose wheels and axles the vehicle pass decides.
  passes.add({"seat_round_housings", nullptr, [](DeriveState& st) {
                if (on_vehicle(st)) return;
                turn_then_ask_priors(st, [&st] { return joints::seat_round_housings(st.parts, st.joints); });
              }});
  passes.add({"carry_repeated_hinges", nullptr, [](DeriveState& st) {
                if (on_vehicle(st)) return;
                turn_then_ask_priors(st, [&st] { return joints::carry_repeated_hinges(st.parts, st.joints); });
              }});
  // After the carry, which reads a twin's hinge onto its repeat first: a
  // ball end in a concentric socket turns about the line it is turned round.
  passes.add({"ball_boss_pivots", nullptr, [](DeriveState& st) {
                if (!on_vehicle(st)) joints::turn_on_bossed_balls(st.parts, st.joints);
              }});
  // A skirt on a flat seat turns, so do a shaft held round at both ends, a
  // fork bored for a pin, a part over a clevis's round-eyed lugs, and the
  // middle piece of a wrist whose axes before and after it meet square; then
  // a fourth axis through a wrist's point, however it was read, is the flange
  // bolted there; last, the middle piece of two crossing axes that the
  // contact tree hung as a leaf of the part after it is hung between.
  passes.add({"skirts_and_wrist_points", nullptr, [](DeriveState& st) {
                if (on_vehicle(st)) return;
                // Each reading timed on its own: most of them measure every tree pair.
                std::optional<ScopedTiming> step(std::in_place, "derive/skirts_and_wrist_points/skirts");
                joints::turn_skirts_on_seats(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/shell-rims");
                joints::turn_shell_rims(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/shafts");
                joints::turn_shafts_held_at_both_ends(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/bored-forks");
                joints::turn_bored_forks(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/clevis-lugs");
                joints::turn_clevis_lugs(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/wrist-middles");
                joints::turn_wrist_middles(st.parts, st.joints);
                joints::fix_fourth_wrist_axes(st.parts, st.joints);
                step.emplace("derive/skirts_and_wrist_points/middle-pieces");
                const Joints loops = remap_loop_joints(st.raw_loops, st.parts, st.joints);
                // The open loops are only looked at: remapped where they lie, not copied.
                LoopsTaken taken = remap_loop_joints_in_place(st.raw_loops, st.parts, st.joints, true);
                joints::hang_middle_pieces(st.parts, st.joints, &loops, &st.raw_loops);
                put_back_loop_joints(st.raw_loops, std::move(taken));
                // Last of all, a link inside the chain that nothing above moved,
                // read from its own band alone.
                step.emplace("derive/skirts_and_wrist_points/band-symmetry");
                // A part whose name the priors would turn is read only where they
                // are on.
                const bool names = st.options.use_priors && st.options.environment.priors;
                joints::turn_symmetric_bands(st.parts, st.joints,
                                             names ? joints::NamedToTurn([](std::string_view name) {
                                               return priors::name_would_turn(name);
                                             })
                                                   : joints::NamedToTurn());
              }});
  // A coarse export's round walls, drawn as a few broad flat sides, are
  // read for a pin last, on the pairs every reading above left fixed.
  passes.add({"coarse_knuckles", nullptr, [](DeriveState& st) {
                if (!on_vehicle(st)) joints::turn_coarse_knuckles(st.parts, st.joints);
              }});
  // A hinge drawn slid along its own line, off its pin (an exploded view),
  // shows no pin where its parts meet: read with the child seated back
  // along that line, on the pairs every reading above left fixed. Each
  // hinge it turns asks the motion priors as every joint did before it.
  passes.add({"apart_coaxial", nullptr, [](DeriveState& st) {
                if (on_vehicle(st)) return;
                std::vector<JointPrediction> read = st.joints;
                if (joints::turn_apart_coaxial(st.parts, read) == 0) return;
                // A trunk and a limb round about crossing lines with nothing
                // drawn between them are the bare-socket reading's, asked last:
                // seated back along the first line, they would hide the second.
                // Each pair is read on its own, so leaving those pairs as they
                // were after the reading is the reading without them; the
                // bare sockets are only asked where it turned something.
                std::vector<JointPrediction> bare = st.joints;
                std::set<std::string> held;
                if (joints::hinge_bare_sockets(st.parts, bare) > 0)
                  for (const JointPrediction& j : bare)
                    if (j.kind != JointKind::FIXED) held.insert(j.child);
                std::size_t kept = 0;
                for (std::size_t i = 0; i < read.size(); ++i) {
                  if (read[i].source != joints::kSourceApartCoaxial || st.joints[i].source == joints::kSourceApartCoaxial ||
                      held.count(read[i].child))
                    continue;
                  st.joints[i] = std::move(read[i]);
                  ++kept;
                }
                if (kept == 0) return;
                if (!st.enabled("apply_motion_priors")) return;
                std::set<std::string> turned;
                for (const JointPrediction& j : st.joints)
                  if (j.source == joints::kSourceApartCoaxial) turned.insert(j.child);
                ask_motion_priors(st, turned, prior_class(st));
              }});
  // The passes above read pins a linkage's loop did not show when its loops
  // were first completed (a knuckle missed where the parts stand apart): a
  // loop they leave one pin short is completed and closed again. Only where
  // that completes a pin, so every other tree stays as it was; one pin short
  // only, since its three known pins then say where the fourth must lie.
  passes.add({"reclose_linkages", nullptr, [](DeriveState& st) {
                if (on_vehicle(st)) return;
                // Remapped where they lie, not copied: the remapped list stays once a
                // pin is completed and is put back as it was when none is.
                LoopsTaken taken = remap_loop_joints_in_place(st.raw_loops, st.parts, st.joints, true);
                if (joints::complete_linkage_loops(st.parts, st.joints, st.raw_loops, 1) == 0) {
                  put_back_loop_joints(st.raw_loops, std::move(taken));
                  return;
                }
                const Joints hinged = remap_loop_joints(st.raw_loops, st.parts, st.joints);
                for (auto& cut : joints::close_four_bars(st.parts, st.joints, hinged)) st.raw_loops.push_back(std::move(cut));
              }});
  passes.add({"collapse_drive_series", nullptr,
              [](DeriveState& st) { joints::collapse_drive_series(st.parts, st.joints); }});
  passes.add({"fix_cosmetic_parts", nullptr, [](DeriveState& st) { joints::fix_cosmetic_joints(st.parts, st.joints); }});
  passes.add({"default_actuated", nullptr, [](DeriveState& st) { default_actuated(st.joints); }});
  passes.add({"mark_actuation", nullptr, [](DeriveState& st) { joints::mark_actuation(st.joints); }});
  passes.add({"calibration", nullptr, [](DeriveState& st) {
                const auto& path = st.options.calibration_path;
                const Path file = is_unset(path) ? joints::kDefaultCalibration : Path(*path);
                if (const auto cal = joints::load_calibration(file)) joints::apply_calibration(st.joints, *cal);
              }});
  // A borrowed one-sided range goes on the side that closes a finger, before
  // the followers take their ranges from their leaders.
  passes.add({"fingers_closing_side", nullptr,
              [](DeriveState& st) { joints::put_fingers_on_closing_side(st.parts, st.joints); }});
  // A borrowed two-sided range of a part drawn against its stop one way
  // goes on the side it is free to turn to.
  passes.add({"hinges_against_stops", nullptr,
              [](DeriveState& st) { joints::put_hinges_against_stops(st.parts, st.joints); }});
  // A slide drawn at one end of its guide runs only toward the other.
  passes.add({"slides_against_stops", nullptr,
              [](DeriveState& st) { joints::put_slides_against_stops(st.parts, st.joints); }});
  // After every pass that sets limits, so no follower's range stops its leader.
  passes.add({"follow_leader_limits", nullptr, [](DeriveState& st) { joints::follow_leader_limits(st.joints); }});
  passes.add({"spanning_tree", nullptr, [](DeriveState& st) {
                if (enforce_tree(st) && on_vehicle(st)) type_wheels(st);
              }});
  // After the tree, so the caps change no choice between joints.
  passes.add({"calibrate_evidence", nullptr, [](DeriveState& st) { joints::calibrate_to_evidence(st.joints); }});
  // Only the line moves, after every choice of tree and confidence: a boss's
  // exact line would otherwise read as one drive's two hinges in series.
  passes.add({"boss_rim_seats", nullptr, [](DeriveState& st) { joints::seat_hinges_on_bosses(st.parts, st.joints); }});
  passes.add({"opening_rim_seats", nullptr,
              [](DeriveState& st) { joints::reseat_hinges_in_openings(st.parts, st.joints); }});
  passes.add({"hand_back_drive_pairs", nullptr, [](DeriveState& st) {
                if (!st.out) return;
                st.out->drive_pairs.insert(st.out->drive_pairs.end(), st.drive_pairs.begin(), st.drive_pairs.end());
              }});
  passes.add({"demote_cylinder_bodies", nullptr, [](DeriveState& st) { joints::demote_cylinder_bodies(st.joints); }});
  passes.add({"hand_back_loops", nullptr, [](DeriveState& st) {
                if (!st.out) return;
                for (auto& l : remap_loop_joints(std::move(st.raw_loops), st.parts, st.joints))
                  st.out->loops.push_back(std::move(l));
              }});
  // Last: the massless links of a compound joint are no parts, which the tree and the loops' remap would drop.
  // A hinge the split adds turns about a line of its own, which the original
  // joint's limits it starts from do not describe: it asks the motion priors
  // as every joint did, the class voted over the robot before the split.
  passes.add({"split_compound_joints", nullptr, [](DeriveState& st) {
                const bool priors = st.enabled("apply_motion_priors");
                const std::optional<std::string> robot_class = priors ? prior_class(st) : st.options.robot_class;
                std::vector<std::string> added;
                // A trunk and a limb round about crossing lines with nothing
                // drawn between them first: their chain is no further hinge's to split.
                if (!on_vehicle(st)) joints::hinge_bare_sockets(st.parts, st.joints, &added);
                joints::split_compound_joints(st.parts, st.joints, &added);
                if (!priors || added.empty()) return;
                ask_motion_priors(st, std::set<std::string>(added.begin(), added.end()), robot_class);
              }});
}

}  // namespace kinemora::pipeline
