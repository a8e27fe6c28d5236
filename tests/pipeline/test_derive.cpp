// The joint-derivation stage: pass order, switches, hand-over state and the
// side lists, shown with one recording fake per service.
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

#include "support/joint_builder.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, double confidence = 1.0) {
  return kinemora::testing::joint(p, c, kind).confidence(confidence);
}

Parts abc() {
  return {testing::box_part({"A", {0, 0, 0}, {1, 1, 1}}), testing::box_part({"B", {1, 0, 0}, {2, 1, 1}}),
          testing::box_part({"C", {2, 0, 0}, {3, 1, 1}})};
}

// Every service logs its name. The knobs steer the branches; by default
// every branch that can open does: servos contract, the assembly looks like a
// vehicle, collapse demotes a joint, the class matches confidently, the
// repair applies, and a late pass adds a second joint between A and B so the
// final tree must be rebuilt.
struct Recorder {
  std::vector<std::string> log;
  bool vehicle = true;
  bool contract = true;
  bool rotor = false;
  bool transplant = false;
  bool late_duplicate = true;
  int collapsed = 1;
  std::function<void(const std::string&)> throw_in;  // throws for the named service
  Mates kinematics, text_mates;
  std::optional<Mates> mates_seen;
  bool loops_asked = false;
  std::optional<fs::path> calibration_file;
  int wheel_calls = 0;

  void hit(const std::string& name) {
    log.push_back(name);
    if (throw_in) throw_in(name);
  }

  DerivationServices services() {
    DerivationServices s;
    auto pass = [this](const char* name) {
      return [this, name](const Parts&, Joints j) {
        hit(name);
        return j;
      };
    };
    auto catalog = [this](const char* name) {
      return [this, name](const Parts&, Joints j, const std::optional<std::string>&) {
        hit(name);
        return j;
      };
    };
    auto same_parts = [this](const char* name) {
      return [this, name](Parts p) {
        hit(name);
        return p;
      };
    };
    s.drop_coincident_duplicates = same_parts("drop_coincident_duplicates");
    s.drop_degenerate_solids = same_parts("drop_degenerate_solids");
    s.summarize_part_names = [this](Parts&) { hit("summarize_part_names"); };
    s.scan_step_kinematics = [this](const Path&) {
      hit("scan_step_kinematics");
      return kinematics;
    };
    s.scan_step_mates = [this](const Path&) {
      hit("scan_step_mates");
      return text_mates;
    };
    s.absorb_fasteners = same_parts("absorb_fasteners");
    s.match_archetype = [this](const std::string& text) -> std::optional<ArchetypeMatch> {
      hit("match_archetype");
      return ArchetypeMatch{Archetype{.id = text}, 0.9};
    };
    s.get_archetype = [this](const std::string& id) -> std::optional<Archetype> {
      hit("get_archetype");
      return Archetype{.id = id};
    };
    s.transplant_skeleton = [this](const Parts&, const std::string&) -> std::optional<SkeletonTransplant> {
      hit("transplant_skeleton");
      if (!transplant) return std::nullopt;
      return SkeletonTransplant{
          {testing::box_part({"pelvis", {0, 0, 0}, {1, 1, 1}})}, {}, Json{{"skeleton", "humanoid"}}};
    };
    s.infer_joints = [this](Parts&, const std::optional<Mates>& mates, Joints* out_loops) {
      hit("infer_joints");
      mates_seen = mates;
      loops_asked = out_loops != nullptr;
      return Joints{joint("A", "B", JointKind::REVOLUTE, 0.9), joint("B", "C", JointKind::REVOLUTE, 0.8),
                    joint("C", "A", JointKind::REVOLUTE, 0.7)};
    };
    s.detect_rotor_layout = [this](const Parts&) -> std::optional<RotorLayout> {
      hit("detect_rotor_layout");
      if (!rotor) return std::nullopt;
      return RotorLayout{};
    };
    s.build_rotor_tree = [this](const Parts&, Joints j, const RotorLayout&) {
      hit("build_rotor_tree");
      return j;
    };
    s.apply_library = catalog("apply_library");
    s.apply_axis_priors = catalog("apply_axis_priors");
    s.apply_servo_limits = catalog("apply_servo_limits");
    s.propagate_within_instances = pass("propagate_within_instances");
    s.demote_fasteners = pass("demote_fasteners");
    s.demote_bearings = pass("demote_bearings");
    s.demote_structural_members = pass("demote_structural_members");
    s.contract_servos = [this](const Parts&, Joints j) {
      hit("contract_servos");
      return std::make_pair(std::move(j), contract ? std::vector<std::string>{"servo"} : std::vector<std::string>{});
    };
    s.demote_servo_cases = pass("demote_servo_cases");
    s.demote_sensors = pass("demote_sensors");
    s.looks_like_vehicle = [this](const Parts&) {
      hit("looks_like_vehicle");
      return vehicle;
    };
    s.wheel_protect_names = [this](const Parts&) {
      hit("wheel_protect_names");
      return NameSet{};
    };
    s.demote_multibolt_rigid = [this](const Parts&, Joints j, const std::vector<JointKind>&, const NameSet&) {
      hit("demote_multibolt_rigid");
      return j;
    };
    s.bolted_pairs = [this](const Parts&, const Joints&) {
      hit("bolted_pairs");
      return NamePairs{};
    };
    s.fork_lift_candidate_names = [this](const Parts&) {
      hit("fork_lift_candidate_names");
      return NameSet{};
    };
    s.gate_subassembly_internal_joints = [this](const Parts&, Joints j, double) {
      hit("gate_subassembly_internal_joints");
      return std::make_pair(std::move(j), 0);
    };
    s.consolidate_rigid_groups = [this](Parts p, Joints j, const NameSet&) {
      hit("consolidate_rigid_groups");
      return std::make_pair(std::move(p), std::move(j));
    };
    s.consolidate_subassemblies = [this](Parts p, Joints j, const std::optional<Joints>&, double, const NameSet&) {
      hit("consolidate_subassemblies");
      return std::make_pair(std::move(p), std::move(j));
    };
    s.collapse_redundant_coaxial = [this](Joints j, const Parts&) {
      hit("collapse_redundant_coaxial");
      return std::make_pair(std::move(j), 0);
    };
    s.collapse_series_coaxial = [this](Joints j, const Parts&) {
      hit("collapse_series_coaxial");
      return std::make_pair(std::move(j), collapsed);
    };
    s.detect_gear_mimics = pass("detect_gear_mimics");
    s.detect_spherical = pass("detect_spherical");
    s.detect_planar = pass("detect_planar");
    s.detect_screw = pass("detect_screw");
    s.couple_gripper_mimics = [this](Joints j) {
      hit("couple_gripper_mimics");
      return j;
    };
    s.vehicle_up_axis = [this](const Parts&, const Joints&) -> std::optional<Triple> {
      hit("vehicle_up_axis");
      return Triple{0, 0, 1};
    };
    s.detect_wheels = [this](const Parts&, Joints j, const std::optional<Triple>&, const NamePairs&) {
      hit("detect_wheels");
      ++wheel_calls;
      const DrivePair found{"pass" + std::to_string(wheel_calls), "r", 0.3, 0.05};
      return std::make_pair(std::move(j), std::vector<DrivePair>{found});
    };
    s.reparent_off_wheels = pass("reparent_off_wheels");
    s.detect_fork_lift = [this](const Parts&, Joints j, const std::optional<Triple>&) {
      hit("detect_fork_lift");
      return j;
    };
    s.couple_twin_actuators = [this](const Parts&, Joints j) {
      hit("couple_twin_actuators");
      if (late_duplicate) j.push_back(joint("B", "A", JointKind::FIXED, 1.0));
      return j;
    };
    s.priors_enabled = [this] {
      hit("priors_enabled");
      return true;
    };
    s.motion_priors_enabled = [this] {
      hit("motion_priors_enabled");
      return true;
    };
    s.apply_semantic_priors = pass("apply_semantic_priors");
    s.assign_roles_structural = [this](const Parts&, const Joints&, const Archetype&) {
      hit("assign_roles_structural");
      return RoleMap{{"A", "torso"}};
    };
    s.apply_motion_priors = [this](const Parts&, Joints j, const std::optional<std::string>&, const RoleMap&) {
      hit("apply_motion_priors");
      return j;
    };
    s.apply_schema = [this](const Parts&, Joints j, const std::string& cls) {
      hit("apply_schema");
      return std::make_pair(std::move(j), Json{{"matched", cls}});
    };
    s.repair_serial_topology = [this](const Parts&, Joints j, const Archetype&) {
      hit("repair_serial_topology");
      return std::make_pair(std::move(j), Json{{"applied", true}});
    };
    s.vlm_available = [this] {
      hit("vlm_available");
      return true;
    };
    s.run_vlm_assist = [this](const Parts&, Joints j, const std::optional<std::string>&, const std::string& source) {
      hit("run_vlm_assist");
      return std::make_pair(std::move(j), std::optional<Json>(Json{{"source", source}}));
    };
    s.mark_actuation = [this](Joints&) { hit("mark_actuation"); };
    s.load_calibration = [this](const Path& p) -> std::optional<joints::Calibration> {
      hit("load_calibration");
      calibration_file = p;
      return joints::Calibration{};
    };
    s.apply_calibration = [this](Joints&, const joints::Calibration&) { hit("apply_calibration"); };
    s.demote_cylinder_bodies = pass("demote_cylinder_bodies");
    return s;
  }
};

PipelineOptions humanoid() {
  PipelineOptions o;
  o.robot_class = "humanoid";
  return o;
}

// The stage's out-record, with short names for its lists.
struct Lists {
  JointStageOutputs out;
  Joints& loops = out.loops;
  std::vector<DrivePair>& drive_pairs = out.drive_pairs;
  std::vector<Json>& vlm = out.vlm_reports;
  std::vector<Json>& schema = out.schema_reports;
  JointStageOutputs* all() { return &out; }
};

const std::vector<std::string> kFullOrder = {
    "drop_coincident_duplicates", "drop_degenerate_solids", "summarize_part_names", "absorb_fasteners",
    "match_archetype", "transplant_skeleton",
    "infer_joints", "detect_rotor_layout",
    "apply_library", "apply_axis_priors", "apply_servo_limits", "propagate_within_instances",
    "demote_fasteners", "demote_bearings", "demote_structural_members",
    "contract_servos", "apply_servo_limits", "demote_servo_cases", "demote_sensors",
    "looks_like_vehicle", "wheel_protect_names", "demote_multibolt_rigid", "bolted_pairs",
    "looks_like_vehicle", "fork_lift_candidate_names", "wheel_protect_names",
    "gate_subassembly_internal_joints", "consolidate_rigid_groups", "consolidate_subassemblies",
    "looks_like_vehicle", "wheel_protect_names",
    "collapse_redundant_coaxial", "collapse_series_coaxial", "consolidate_rigid_groups",
    "detect_gear_mimics", "detect_spherical", "detect_planar", "detect_screw", "couple_gripper_mimics",
    "looks_like_vehicle", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels", "vehicle_up_axis",
    "detect_fork_lift", "couple_twin_actuators",
    "priors_enabled", "apply_semantic_priors", "motion_priors_enabled", "match_archetype", "get_archetype",
    "assign_roles_structural", "apply_motion_priors", "apply_schema", "match_archetype", "get_archetype",
    "repair_serial_topology", "vlm_available", "run_vlm_assist",
    "mark_actuation", "load_calibration", "apply_calibration",
    "looks_like_vehicle", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels",
    "demote_cylinder_bodies"};

// `full` without the named entries: "name" drops every occurrence,
// "name#k" only the k-th (from 0).
std::vector<std::string> without(const std::vector<std::string>& full, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  std::map<std::string, int> seen;
  for (const auto& name : full) {
    const int k = seen[name]++;
    const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::string& d) {
      return d == name || d == name + "#" + std::to_string(k);
    });
    if (!dropped) out.push_back(name);
  }
  return out;
}

TEST(DeriveStage, EveryPassRunsInOrderAndTheSideListsAreFilled) {
  Recorder rec;
  Lists lists;
  const auto [parts, joints] =
      prepare_parts_and_joints("in/robot.obj", abc(), humanoid(), lists.all(), rec.services());
  EXPECT_EQ(rec.log, kFullOrder);
  EXPECT_TRUE(rec.loops_asked);
  EXPECT_FALSE(rec.mates_seen.has_value());  // a mesh input has no native mates
  EXPECT_EQ(rec.calibration_file, fs::path("dataset/calibration.json"));
  // Servo contraction's tree cut C->A (weakest of the triangle) and hung
  // the chain from B, its busiest part; the final tree cut the late fixed
  // B->A, which is no loop worth carrying.
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].parent + ">" + joints[0].child, "B>A");
  EXPECT_EQ(joints[1].parent + ">" + joints[1].child, "B>C");
  EXPECT_EQ(joints[0].actuated, true);  // default actuation
  ASSERT_EQ(lists.loops.size(), 1u);
  EXPECT_EQ(lists.loops[0].parent + ">" + lists.loops[0].child, "C>A");
  EXPECT_TRUE(lists.loops[0].is_loop);
  // The drive pairs of the wheel pass after the rebuilt tree, not the first.
  ASSERT_EQ(lists.drive_pairs.size(), 1u);
  EXPECT_EQ(lists.drive_pairs[0].left_joint, "pass2");
  EXPECT_EQ(lists.schema, (std::vector<Json>{Json{{"matched", "humanoid"}},
                                             Json{{"topology_repair", Json{{"applied", true}}}}}));
  EXPECT_EQ(lists.vlm, std::vector<Json>{Json({{"source", "robot.obj"}})});
  EXPECT_EQ(parts.size(), 3u);
}

TEST(DeriveStage, EachSwitchTurnsOffItsPassesAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(PipelineOptions&)> change;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"drop_duplicates", [](auto& o) { o.drop_duplicates = false; }, {"drop_coincident_duplicates"}},
      {"summarize_names", [](auto& o) { o.summarize_names = false; }, {"summarize_part_names"}},
      {"ignore_fasteners", [](auto& o) { o.ignore_fasteners = false; },
       {"absorb_fasteners", "demote_fasteners", "demote_bearings"}},
      {"use_schema", [](auto& o) { o.use_schema = false; },
       {"match_archetype#0", "transplant_skeleton", "apply_schema", "match_archetype#2", "get_archetype#1",
        "repair_serial_topology"}},
      {"robot_class blank", [](auto& o) { o.robot_class = " \t "; },
       {"match_archetype", "transplant_skeleton", "get_archetype", "assign_roles_structural", "apply_schema",
        "repair_serial_topology"}},
      {"repair_topology", [](auto& o) { o.repair_topology = false; },
       {"match_archetype#2", "get_archetype#1", "repair_serial_topology"}},
      {"detect_rotors", [](auto& o) { o.detect_rotors = false; }, {"detect_rotor_layout"}},
      {"use_library", [](auto& o) { o.use_library = false; },
       {"apply_library", "apply_axis_priors", "apply_servo_limits"}},
      {"propagate_instances", [](auto& o) { o.propagate_instances = false; }, {"propagate_within_instances"}},
      {"ignore_structural", [](auto& o) { o.ignore_structural = false; },
       {"demote_structural_members", "demote_cylinder_bodies"}},
      {"ignore_servo_cases", [](auto& o) { o.ignore_servo_cases = false; },
       {"contract_servos", "apply_servo_limits#1", "demote_servo_cases"}},
      {"ignore_sensors", [](auto& o) { o.ignore_sensors = false; }, {"demote_sensors"}},
      {"demote_multibolt", [](auto& o) { o.demote_multibolt = false; },
       {"looks_like_vehicle#0", "wheel_protect_names#0", "demote_multibolt_rigid", "bolted_pairs"}},
      {"detect_wheels", [](auto& o) { o.detect_wheels = false; },
       {"looks_like_vehicle#1", "looks_like_vehicle#2", "looks_like_vehicle#3", "looks_like_vehicle#4",
        "fork_lift_candidate_names", "wheel_protect_names#1", "wheel_protect_names#2", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels", "detect_fork_lift",
        "mark_actuation"}},
      {"consolidate_subassemblies", [](auto& o) { o.consolidate_subassemblies = false; },
       {"gate_subassembly_internal_joints", "consolidate_subassemblies"}},
      {"consolidate_rigid", [](auto& o) { o.consolidate_rigid = false; }, {"consolidate_rigid_groups"}},
      {"collapse_coaxial", [](auto& o) { o.collapse_coaxial = false; },
       {"looks_like_vehicle#2", "wheel_protect_names#2", "collapse_redundant_coaxial", "collapse_series_coaxial",
        "consolidate_rigid_groups#1"}},
      {"detect_gears", [](auto& o) { o.detect_gears = false; }, {"detect_gear_mimics"}},
      {"detect_spherical", [](auto& o) { o.detect_spherical = false; }, {"detect_spherical"}},
      {"detect_planar", [](auto& o) { o.detect_planar = false; }, {"detect_planar"}},
      {"detect_screw", [](auto& o) { o.detect_screw = false; }, {"detect_screw"}},
      {"use_priors", [](auto& o) { o.use_priors = false; },
       {"priors_enabled", "apply_semantic_priors", "motion_priors_enabled", "match_archetype#1", "get_archetype#0",
        "assign_roles_structural", "apply_motion_priors"}},
      {"vlm_assist false", [](auto& o) { o.vlm_assist = false; }, {"vlm_available", "run_vlm_assist"}},
      {"vlm_assist true", [](auto& o) { o.vlm_assist = true; }, {"vlm_available"}},
      {"calibrate_confidence", [](auto& o) { o.calibrate_confidence = false; },
       {"load_calibration", "apply_calibration"}},
      {"default_actuated (no service)", [](auto& o) { o.default_actuated = false; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    const PipelineOptions o = with(humanoid(), c.change);
    Lists lists;
    const auto result = prepare_parts_and_joints("robot.obj", abc(), o, lists.all(), rec.services());
    EXPECT_EQ(rec.log, without(kFullOrder, c.gone));
    if (!o.default_actuated) {
      EXPECT_FALSE(result.second[0].actuated.has_value());
    }
  }
}

TEST(DeriveStage, BranchesFollowTheHandOverState) {
  struct Case {
    const char* what;
    std::function<void(Recorder&)> knob;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      // Nothing contracted: no tree and no servo limits after contraction.
      {"no servo contracted", [](Recorder& r) { r.contract = false; }, {"apply_servo_limits#1"}},
      {"not a vehicle", [](Recorder& r) { r.vehicle = false; },
       {"wheel_protect_names", "fork_lift_candidate_names", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels",
        "detect_fork_lift"}},
      // Nothing collapsed: no second rigid consolidation.
      {"nothing collapsed", [](Recorder& r) { r.collapsed = 0; }, {"consolidate_rigid_groups#1"}},
      // Joints already a tree at the end: no second wheel pass.
      {"final tree untouched", [](Recorder& r) { r.late_duplicate = false; },
       {"looks_like_vehicle#4", "vehicle_up_axis#2", "detect_wheels#1", "reparent_off_wheels#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    c.knob(rec);
    Lists lists;
    prepare_parts_and_joints("robot.obj", abc(), humanoid(), lists.all(), rec.services());
    EXPECT_EQ(rec.log, without(kFullOrder, c.gone));
    if (!rec.vehicle) {
      EXPECT_TRUE(lists.drive_pairs.empty());
    }
    if (!rec.late_duplicate) {
      ASSERT_EQ(lists.drive_pairs.size(), 1u);
      EXPECT_EQ(lists.drive_pairs[0].left_joint, "pass1");
    }
  }

  // A rotor layout builds the rotor tree and makes every vehicle test false
  // without asking the geometry.
  Recorder rec;
  rec.rotor = true;
  prepare_parts_and_joints("robot.obj", abc(), humanoid(), {}, rec.services());
  std::vector<std::string> expected = without(
      kFullOrder, {"looks_like_vehicle", "wheel_protect_names", "fork_lift_candidate_names", "vehicle_up_axis",
                   "detect_wheels", "reparent_off_wheels", "detect_fork_lift"});
  expected.insert(std::find(expected.begin(), expected.end(), "detect_rotor_layout") + 1, "build_rotor_tree");
  EXPECT_EQ(rec.log, expected);
}

TEST(DeriveStage, NativeMatesComeFromStepFilesOnly) {
  struct Case {
    const char* input;
    std::size_t kinematics, text;
    std::vector<std::string> scans;
    std::optional<std::size_t> mates;
  };
  const std::vector<Case> cases = {
      {"a.STEP", 1, 2, {"scan_step_kinematics"}, 1},                    // text not scanned
      {"a.stp", 0, 2, {"scan_step_kinematics", "scan_step_mates"}, 2},  // text fallback
      {"a.step", 0, 0, {"scan_step_kinematics", "scan_step_mates"}, 0}, // empty, not absent
      {"a.IGS", 1, 1, {}, std::nullopt},
      {"a.obj", 1, 1, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Recorder rec;
    rec.kinematics.resize(c.kinematics);
    rec.text_mates.resize(c.text);
    prepare_parts_and_joints(c.input, abc(), PipelineOptions{}, {}, rec.services());
    std::vector<std::string> scans;
    for (const auto& n : rec.log)
      if (n.rfind("scan_", 0) == 0) scans.push_back(n);
    EXPECT_EQ(scans, c.scans);
    ASSERT_EQ(rec.mates_seen.has_value(), c.mates.has_value());
    if (c.mates) {
      EXPECT_EQ(rec.mates_seen->size(), *c.mates);
    }
    // Without a class name no archetype is asked for; without out_loops the
    // inference gathers no loop joints.
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "match_archetype"), 0);
    EXPECT_FALSE(rec.loops_asked);
  }
  // A class name on a STEP or IGES input never tries the skeleton.
  Recorder rec;
  prepare_parts_and_joints("a.iges", abc(), humanoid(), {}, rec.services());
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "transplant_skeleton"), 0);
}

TEST(DeriveStage, CalibrationFileComesFromTheOptions) {
  const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
      {std::nullopt, "dataset/calibration.json"}, {"", "dataset/calibration.json"}, {"cal/x.json", "cal/x.json"}};
  for (const auto& [given, expected] : cases) {
    Recorder rec;
    PipelineOptions o;
    o.calibration_path = given;
    prepare_parts_and_joints("robot.obj", abc(), o, {}, rec.services());
    EXPECT_EQ(rec.calibration_file, expected);
  }
}

TEST(DeriveStage, ASuccessfulTransplantIsTheResult) {
  Recorder rec;
  rec.transplant = true;
  Lists lists;
  lists.schema.push_back(Json{{"earlier", 1}});
  const auto [parts, joints] = prepare_parts_and_joints("robot.obj", abc(), humanoid(), lists.all(), rec.services());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].mesh.name, "pelvis");
  EXPECT_TRUE(joints.empty());
  EXPECT_EQ(rec.log.back(), "transplant_skeleton");
  EXPECT_EQ(lists.schema, (std::vector<Json>{Json{{"earlier", 1}},
                                             Json{{"transplant", Json{{"skeleton", "humanoid"}}}}}));
  EXPECT_TRUE(lists.loops.empty() && lists.drive_pairs.empty() && lists.vlm.empty());
}

TEST(DeriveStage, GuardedRegionsFallBackAndOthersFail) {
  // Archetype lookups fail: no transplant, no roles, no repair, no error; the
  // schema report still arrives.
  Recorder rec;
  rec.throw_in = [](const std::string& name) {
    if (name == "match_archetype" || name == "vlm_available") throw std::runtime_error(name);
  };
  Lists lists;
  const auto result = prepare_parts_and_joints("robot.obj", abc(), humanoid(), lists.all(), rec.services());
  EXPECT_EQ(result.second.size(), 2u);
  for (const char* never : {"transplant_skeleton", "assign_roles_structural", "repair_serial_topology",
                            "get_archetype", "run_vlm_assist"})
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), never), 0) << never;
  EXPECT_EQ(lists.schema, std::vector<Json>{Json({{"matched", "humanoid"}})});
  EXPECT_TRUE(lists.vlm.empty());

  // Outside those regions an error ends the stage, keeping what was appended.
  Recorder failing;
  failing.throw_in = [](const std::string& name) {
    if (name == "run_vlm_assist") throw std::runtime_error("vision down");
  };
  Lists kept;
  EXPECT_THROW(prepare_parts_and_joints("robot.obj", abc(), humanoid(), kept.all(), failing.services()),
               std::runtime_error);
  EXPECT_EQ(kept.schema.size(), 2u);
  EXPECT_TRUE(kept.loops.empty());
}

TEST(DeriveStage, MissingServicesKeepThePassOrderAndAreNamed) {
  // Only inference is available: every other pass takes its fallback.
  DerivationServices s;
  s.infer_joints = [](Parts&, const std::optional<Mates>&, Joints*) {
    return Joints{joint("A", "B", JointKind::REVOLUTE), joint("B", "A", JointKind::FIXED),
                  joint("C", "B", JointKind::FIXED)};
  };
  Lists lists;
  const std::vector<std::string>& missing = lists.out.unavailable;
  const auto [parts, joints] = prepare_parts_and_joints("robot.obj", abc(), humanoid(), lists.all(), s);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_TRUE(lists.schema.empty() && lists.vlm.empty() && lists.drive_pairs.empty());
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "part library"), 1);
  for (const char* label : {"duplicate removal", "skeleton transplant", "servo contraction", "rigid consolidation",
                            "archetype schema", "semantic priors", "wheel and fork-lift passes"})
    EXPECT_NE(std::find(missing.begin(), missing.end(), label), missing.end()) << label;
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "joint inference"), missing.end());
}

TEST(DeriveStage, ThisBuildRunsEveryPassOfTheDefaultRoad) {
  Parts parts = testing::three_box_stack_parts();
  parts.push_back(parts.back());                                                 // a coincident copy
  parts.push_back(testing::box_part({"sheet", {5, 5, 0.5}, {6, 6, 0.5}}));       // no thickness
  JointStageOutputs out;
  const auto [kept, joints] = run_joint_stage("stack.obj", parts, PipelineOptions{}, out, default_services());
  std::vector<std::string> names;
  for (const auto& p : kept) names.push_back(p.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"base", "column", "arm"}));
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(enforce_spanning_tree(kept, joints).rebuilt, false);
  // Every pass of the default road has its implementation: no line names a
  // missing one.
  EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
}

}  // namespace
}  // namespace kinemora::pipeline
