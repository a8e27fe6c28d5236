// The joint-derivation stage's walk over its registry: the passes of this
// build in stage order, the switches (by name and by the pass options), a
// pass this build lacks, the end of the walk and the walk over named passes.
// What the passes do is shown on the roads (test_*_road.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/pipeline/spanning_tree.hpp"
#include "pipeline/fixtures.hpp"

namespace kinemora::pipeline {
namespace {

// Most tests here swap the work of the passes for logging, so a run of the stage reduces to a list
// of pass names that can be compared with kOrder less the names expected to drop out. Recorder
// supplies that registry; the options passed beside it decide which entries the walk reaches. The
// three unit boxes in a row are mere cargo for those runs. The later tests put real passes back to
// check what the stage reports about an unimplemented pass, what it does with joints handed to it,
// and that the default options give a finished tree without warnings.
Parts abc() {
  return {testing::box_part({"A", {0, 0, 0}, {1, 1, 1}}), testing::box_part({"B", {1, 0, 0}, {2, 1, 1}}),
          testing::box_part({"C", {2, 0, 0}, {3, 1, 1}})};
}

// The class name must be non-blank, or skeleton_transplant, apply_schema and
// repair_serial_topology drop out of the walk and kReached no longer matches.
PipelineOptions humanoid() {
  PipelineOptions o;
  o.derivation.robot_class = "humanoid";
  return o;
}

// Compared for equality with the registry's names, so a pass added, renamed or moved there needs
// the same change here. The expected logs are cut from this list too. It has to stay above
// kReached, which is computed from it when the globals of this file are initialized in order of
// definition.
const std::vector<std::string> kOrder = {
    // preparation
    "drop_coincident_duplicates", "drop_degenerate_solids", "summarize_part_names", "make_names_unique",
    "native_mates", "absorb_fasteners", "skeleton_transplant",
    // inference
    "infer_joints", "detect_rotor_layout", "build_rotor_tree",
    // demotions
    "part_library", "propagate_within_instances", "demote_fasteners", "demote_bearings",
    "demote_structural_members", "demote_collared_tubes", "contract_servos", "demote_servo_cases", "servo_boss_axes", "round_fork_pivots",
    "line_contact_hinges",
    "demote_sensors",
    "demote_multibolt_rigid", "bolted_pairs", "protect_vehicle_children", "carry_finger_hinges", "complete_linkage_loops",
    // consolidation
    "gate_subassembly_internal_joints", "consolidate_rigid_groups", "consolidate_subassemblies", "collapse_coaxial",
    // mechanisms
    "detect_gear_mimics", "detect_spherical", "detect_planar", "detect_screw", "slide_quills", "slide_on_rods",
    "spin_propellers", "couple_jaw_slides",
    "couple_gripper_mimics",
    "close_linkages", "bolted_pairs_on_links", "vehicle", "couple_twin_actuators",
    // priors
    "apply_semantic_priors", "apply_motion_priors",
    // schema and vision
    "apply_schema", "repair_serial_topology", "vlm_assist",
    // closing
    "seat_round_housings", "carry_repeated_hinges", "ball_boss_pivots", "skirts_and_wrist_points", "coarse_knuckles", "apart_coaxial", "reclose_linkages", "collapse_drive_series", "fix_cosmetic_parts",
    "default_actuated", "mark_actuation", "calibration",
    "fingers_closing_side", "hinges_against_stops", "slides_against_stops", "follow_leader_limits",
    "spanning_tree", "calibrate_evidence", "boss_rim_seats", "opening_rim_seats",
    "hand_back_drive_pairs",
    "demote_cylinder_bodies", "hand_back_loops", "split_compound_joints"};

// This build's registry with every implemented pass logging its name in
// place of its work; `wanted` is kept, and a pass without `run` stays so.
struct Recorder {
  // Names in the order the passes were called. The logging lambdas hold a pointer to this
  // Recorder, so it must outlive the registry it hands out and must not be moved while that
  // registry is in use.
  std::vector<std::string> log;
  DerivationPasses passes() {
    DerivationPasses p = standard_derivation_passes();
    for (const auto& name : p.names()) {
      auto& pass = p.at(name);
      // `name` is captured by copy because the lambda runs long after this loop has ended. The
      // test on `run` keeps an empty entry empty; filling it would log a pass that has no
      // implementation as if it had run.
      if (pass.run) pass.run = [this, name](DeriveState&) { log.push_back(name); };
    }
    return p;
  }
};

// `full` without the named entries.
std::vector<std::string> without(const std::vector<std::string>& full, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  // Keeps the order of `full` and ignores a dropped name that `full` lacks: {"a", "b", "c"}
  // without {"b", "z"} gives {"a", "c"}. A typo in an expected list therefore shows up as a log
  // mismatch, not as an error here.
  for (const auto& name : full)
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.push_back(name);
  return out;
}

// What a mesh input with a class name reaches: no native mates (not STEP),
// no rotor tree (no layout), no vision opinion (not asked for).
const std::vector<std::string> kReached = without(kOrder, {"native_mates", "build_rotor_tree", "vlm_assist"});

TEST(DeriveStage, ThisBuildHasEveryPassInStageOrder) {
  const DerivationPasses passes = standard_derivation_passes();
  EXPECT_EQ(passes.names(), kOrder);
  // The names alone would match even if an entry had no implementation, so `run` is checked
  // separately.
  for (const auto& pass : passes) EXPECT_TRUE(static_cast<bool>(pass.run)) << pass.name;
  EXPECT_TRUE(derivation_pass_built("detect_screw"));
  EXPECT_TRUE(derivation_pass_built("vlm_assist"));
  EXPECT_FALSE(derivation_pass_built("no_such_pass"));

  // detect_rotor_layout is reached but merely logs, so no layout is ever stored and
  // build_rotor_tree stays out of the log.
  Recorder rec;
  prepare_parts_and_joints("in/robot.obj", abc(), humanoid().derivation, nullptr, rec.passes());
  EXPECT_EQ(rec.log, kReached);
}

TEST(DeriveStage, EachSwitchTurnsOffItsPassesAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(PipelineOptions&)> change;
    // Subtracted from kReached, not from kOrder: a switch for a pass that this input doesn't reach
    // anyway, such as vlm_assist, lists nothing.
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"drop_duplicates", [](auto& o) { o.derivation.drop_duplicates = false; }, {"drop_coincident_duplicates"}},
      {"summarize_names", [](auto& o) { o.derivation.summarize_names = false; }, {"summarize_part_names"}},
      {"ignore_fasteners", [](auto& o) { o.derivation.ignore_fasteners = false; },
       {"absorb_fasteners", "demote_fasteners", "demote_bearings"}},
      {"use_schema", [](auto& o) { o.derivation.use_schema = false; },
       {"skeleton_transplant", "apply_schema", "repair_serial_topology"}},
      {"robot_class blank", [](auto& o) { o.derivation.robot_class = " \t "; },
       {"skeleton_transplant", "apply_schema", "repair_serial_topology"}},
      {"repair_topology", [](auto& o) { o.derivation.repair_topology = false; }, {"repair_serial_topology"}},
      {"detect_rotors", [](auto& o) { o.derivation.detect_rotors = false; }, {"detect_rotor_layout"}},
      {"use_library", [](auto& o) { o.derivation.use_library = false; }, {"part_library"}},
      {"propagate_instances", [](auto& o) { o.derivation.propagate_instances = false; }, {"propagate_within_instances"}},
      {"ignore_structural", [](auto& o) { o.derivation.ignore_structural = false; },
       {"demote_structural_members", "demote_cylinder_bodies"}},
      {"ignore_servo_cases", [](auto& o) { o.derivation.ignore_servo_cases = false; },
       {"contract_servos", "demote_servo_cases", "servo_boss_axes"}},
      {"ignore_sensors", [](auto& o) { o.derivation.ignore_sensors = false; }, {"demote_sensors"}},
      {"demote_multibolt", [](auto& o) { o.derivation.demote_multibolt = false; }, {"demote_multibolt_rigid", "bolted_pairs"}},
      {"detect_wheels", [](auto& o) { o.derivation.detect_wheels = false; }, {"vehicle", "mark_actuation"}},
      {"consolidate_subassemblies", [](auto& o) { o.derivation.consolidate_subassemblies = false; },
       {"gate_subassembly_internal_joints", "consolidate_subassemblies"}},
      {"consolidate_rigid", [](auto& o) { o.derivation.consolidate_rigid = false; }, {"consolidate_rigid_groups"}},
      {"collapse_coaxial", [](auto& o) { o.derivation.collapse_coaxial = false; },
       {"collapse_coaxial", "collapse_drive_series"}},
      {"detect_gears", [](auto& o) { o.derivation.detect_gears = false; }, {"detect_gear_mimics"}},
      {"detect_spherical", [](auto& o) { o.derivation.detect_spherical = false; }, {"detect_spherical"}},
      {"detect_planar", [](auto& o) { o.derivation.detect_planar = false; }, {"detect_planar"}},
      {"detect_screw", [](auto& o) { o.derivation.detect_screw = false; }, {"detect_screw"}},
      {"use_priors", [](auto& o) { o.derivation.use_priors = false; }, {"apply_semantic_priors", "apply_motion_priors"}},
      {"calibrate_confidence", [](auto& o) { o.derivation.calibrate_confidence = false; }, {"calibration"}},
      {"default_actuated", [](auto& o) { o.derivation.default_actuated = false; }, {"default_actuated"}},
      {"vlm_assist false", [](auto& o) { o.derivation.vlm_assist = false; }, {}},
      // By name: any pass, alone or beside a switch that names it too.
      {"disabled_passes", [](auto& o) { o.derivation.disabled_passes = {"spanning_tree", "infer_joints"}; },
       {"spanning_tree", "infer_joints"}},
      {"both ways", [](auto& o) {
         // The switch and the name list overlap here; the pass drops out once, and naming it twice
         // is no error.
         o.derivation.detect_screw = false;
         o.derivation.disabled_passes = {"detect_screw"};
       },
       {"detect_screw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Recorder and a new set of options for each case, so neither log entries nor switches
    // carry over from the one before.
    Recorder rec;
    prepare_parts_and_joints("robot.obj", abc(), with(humanoid(), c.change).derivation, nullptr, rec.passes());
    // Comparing the whole log checks both halves of the test's name: the listed passes are absent,
    // and the others still run in their usual order.
    EXPECT_EQ(rec.log, without(kReached, c.gone));
  }
}

TEST(DeriveStage, AnUnknownPassNameIsRefused) {
  PipelineOptions o;
  // One letter more than the real detect_screw. Accepting it silently would leave that pass
  // running while the caller believes it is off.
  o.derivation.disabled_passes = {"detect_screws"};
  try {
    prepare_parts_and_joints("robot.obj", abc(), o.derivation);
    // Reached when nothing was thrown. The try block is used in place of EXPECT_THROW so that the
    // message can be searched for the quoted name.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'detect_screws'"), std::string::npos) << e.what();
  }
  // The walk over named passes checks the disabled names as well, even though the one pass it is
  // asked to run is valid.
  EXPECT_THROW(run_derivation_passes("robot.obj", abc(), {}, o.derivation, standard_derivation_passes(), {"default_actuated"}),
               std::invalid_argument);
}

TEST(DeriveStage, APassThisBuildLacksIsNamedOnceWhenReached) {
  PipelineOptions o;
  o.derivation.vlm_assist = true;
  JointStageOutputs out;
  DeriveServices services;
  // Clears the entry in this test's own services object. The option set above is still needed,
  // since a pass that isn't asked for is not reported.
  services.derivation.at("vlm_assist").run = nullptr;  // a build without the vision client
  run_joint_stage("robot.obj", abc(), o.derivation, out, services);
  EXPECT_EQ(out.unavailable, std::vector<std::string>{"vlm_assist"});
  EXPECT_EQ(out.warnings, std::vector<std::string>{
                              "[INFO] joint-derivation passes (vlm_assist) not available in this build yet; skipped."});
  // Not asked for: not reached, not named.
  JointStageOutputs quiet;
  // The same services, still without the pass, but a separate output object, as `out` already
  // holds the warning from the first run.
  run_joint_stage("robot.obj", abc(), DerivationOptions{}, quiet, services);
  EXPECT_TRUE(quiet.unavailable.empty() && quiet.warnings.empty());
}

TEST(DeriveStage, APassThatFinishesEndsTheWalk) {
  Recorder rec;
  DerivationPasses passes = rec.passes();
  // This replaces the logging lambda, so the new one has to log the name itself for the checks on
  // the log to hold.
  passes.at("skeleton_transplant").run = [&](DeriveState& st) {
    rec.log.push_back("skeleton_transplant");
    st.joints = {testing::contact_hinge("A", "B", {0, 0, 1}, {1, 0, 0})};
    st.finished = true;
  };
  const auto [parts, joints] = prepare_parts_and_joints("robot.obj", abc(), humanoid().derivation, nullptr, passes);
  EXPECT_EQ(rec.log.back(), "skeleton_transplant");
  // skeleton_transplant is seventh in kOrder, but native_mates is skipped for an .obj input: 7 - 1
  // = 6 entries, and nothing after it.
  EXPECT_EQ(rec.log.size(), 6u);
  // The joint written by the finishing pass comes back as the result, with no later pass to change
  // it.
  EXPECT_EQ(joints.size(), 1u);
  EXPECT_EQ(parts.size(), 3u);
}

TEST(DeriveStage, NamedPassesRunInRegistryOrderOnGivenJoints) {
  Recorder rec;
  PipelineOptions o;
  // Turns off demote_fasteners, which is then named explicitly below: being named does not
  // override a switch.
  o.derivation.ignore_fasteners = false;
  run_derivation_passes("a.obj", abc(), {}, o.derivation, rec.passes(),
                        {"default_actuated", "demote_fasteners", "detect_gear_mimics", "not_a_pass"});
  // Four names go in and two run. default_actuated was listed first but comes later in the
  // registry, demote_fasteners is switched off, and not_a_pass is skipped without an error, unlike
  // an unknown name in disabled_passes.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"detect_gear_mimics", "default_actuated"}));

  // The real passes work on the joints given: the actuation default fills
  // the intent of a movable joint.
  const auto [parts, joints] =
      run_derivation_passes("a.obj", abc(), {testing::contact_hinge("A", "B", {0, 0, 1}, {1, 0, 0})},
                            DerivationOptions{}, standard_derivation_passes(), {"default_actuated"});
  // A fatal check, because joints[0] is read next.
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].actuated, true);
  EXPECT_EQ(parts.size(), 3u);
}

TEST(DeriveStage, ThisBuildRunsEveryPassOfTheDefaultRoad) {
  Parts parts = testing::three_box_stack_parts();
  parts.push_back(parts.back());                                                 // a coincident copy
  parts.push_back(testing::box_part({"sheet", {5, 5, 0.5}, {6, 6, 0.5}}));       // no thickness
  JointStageOutputs out;
  const auto [kept, joints] = run_joint_stage("stack.obj", parts, DerivationOptions{}, out, default_services().derive);
  std::vector<std::string> names;
  for (const auto& p : kept) names.push_back(p.mesh.name);
  // The copy and the flat sheet (z from 0.5 to 0.5) are gone, and the survivors keep their names
  // and order.
  EXPECT_EQ(names, (std::vector<std::string>{"base", "column", "arm"}));
  ASSERT_EQ(joints.size(), 2u);
  // Three links joined by two joints; `rebuilt` being false means the stage's result was already a
  // rooted tree and needed no repair.
  EXPECT_EQ(enforce_spanning_tree(kept, joints).rebuilt, false);
  // Every pass of the default road has its implementation: no line names a
  // missing one.
  EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
}

}  // namespace
}  // namespace kinemora::pipeline
