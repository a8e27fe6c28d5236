// The mission planner as a table: drives (with and without their geometry),
// path-tracking hints, Nav2 and MoveIt 2 against the exact controllers,
// navigation, planning group, notes and launch order; its refusals in order;
// and a planned file read back by python3 and by the plan reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/planner.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

using K = JointKind;

// Turns literal JSON into a value. Mission inputs and expected plan parts both pass through it, so
// the two sides of a comparison come from the same parser.
Json J(const char* text) { return parse_json(text); }

// Builds a checked mission from JSON texts, so a case states just the robot, stacks or sensors it
// is about. The task's success text is the same throughout. Because the result comes from
// validate_mission_spec, a combination that breaks a mission rule throws here, before the planner
// is reached; a test that needs a broken mission has to alter the returned value afterwards.
MissionSpec mission(const char* robot, const char* stacks = "{}", const char* sensors = "[]") {
  Json d = {{"robot", J(robot)}, {"sensors", J(sensors)}, {"stacks", J(stacks)}, {"task", {{"success", "arrive"}}}};
  return validate_mission_spec(d);
}

JointPrediction jp(const char* parent, const char* child, K kind) { return testing::joint(parent, child, kind); }

// Holds link names, while kDiffEntry expects j_wheel_left and j_wheel_right. The first table case
// passes no joints at all, so the planner has to derive those joint names from the links alone.
const DiffDriveWheels kWheels{{"wheel_left"}, {"wheel_right"}, 0.3, 0.05};
// One track (0.8) and one radius (0.2) serve both axles: kAckEntry expects each of them twice,
// front and rear, beside the wheelbase of 1.2.
const AckermannAxles kAxles{"fl_wheel", "fr_wheel", "rl_wheel", "rr_wheel", 1.2, 0.8, 0.2};

// A car whose front wheels hang from knuckles of the given kind.
std::vector<JointPrediction> car(K knuckle) {
  // Only the knuckle kind varies; the wheels spin in every variant. The rear wheels hang straight
  // from the base, so the front pair alone has a joint between base and wheel that could steer.
  return {jp("base", "fl_knuckle", knuckle),  jp("fl_knuckle", "fl_wheel", K::CONTINUOUS),
          jp("base", "fr_knuckle", knuckle),  jp("fr_knuckle", "fr_wheel", K::CONTINUOUS),
          jp("base", "rl_wheel", K::CONTINUOUS), jp("base", "rr_wheel", K::CONTINUOUS)};
}

// A diff-drive base carrying a two-joint arm and a wheel-named castor.
std::vector<JointPrediction> mobile_manipulator() {
  // kWheels names the two driven wheels but not caster_wheel, so keeping the castor out of the
  // planning group cannot rest on those facts. The fixed tool joint does not move and is left out
  // as well, which leaves j_shoulder and j_slide.
  return {jp("base", "wheel_left", K::CONTINUOUS), jp("base", "wheel_right", K::CONTINUOUS),
          jp("base", "caster_wheel", K::CONTINUOUS), jp("base", "shoulder", K::REVOLUTE),
          jp("shoulder", "slide", K::PRISMATIC),   jp("slide", "tool", K::FIXED)};
}

// The table compares against the library's own constants, so rewording a note needs no change
// here, while a note that is missing or swapped with the other still fails.
const char* const kDiffNote = kDiffDriveFallbackNote;
const char* const kAckNote = kAckermannFallbackNote;

// Keep the keys in this order: the controllers are compared as dumped text.
constexpr const char* kDiffEntry =
    R"([{"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
         "left_wheel_names": ["j_wheel_left"], "right_wheel_names": ["j_wheel_right"],
         "wheel_separation": 0.3, "wheel_radius": 0.05}])";
// The front names are the knuckle joints, which steer, not the joints the front wheels spin on.
// kAxles knows only wheel links, so the knuckles must be found through the joint list; without
// usable ones the plan has no controller and carries kAckNote instead.
constexpr const char* kAckEntry =
    R"([{"name": "ackermann_steering_controller",
         "type": "ackermann_steering_controller/AckermannSteeringController",
         "front_wheels_names": ["j_fl_knuckle", "j_fr_knuckle"], "rear_wheels_names": ["j_rl_wheel", "j_rr_wheel"],
         "wheelbase": 1.2, "front_wheel_track": 0.8, "rear_wheel_track": 0.8,
         "front_wheels_radius": 0.2, "rear_wheels_radius": 0.2}])";

constexpr const char* kDiff = R"({"class": "diff_drive", "drive": "diff_drive"})";
constexpr const char* kAck = R"({"class": "ackermann", "drive": "ackermann"})";
constexpr const char* kLidar = R"([{"type": "lidar_2d", "mount": "front"}])";
// The localization choice decides the launch step: slam_toolbox and rtabmap give "slam", amcl
// gives "localization". Both come after "control" and before "nav2".
constexpr const char* kSlamNav = R"({"localization": "slam_toolbox", "navigation": "nav2"})";

TEST(Planner, Table) {
  // Expected parts are JSON text, where "null" stands for a part the plan leaves empty. The
  // inflation radius is twice the footprint, rounded to four decimals: 0.25 gives 0.5, and
  // 0.123456 gives 0.246912, written as 0.2469, while the footprint itself stays unrounded. An
  // Ackermann base turns the dwb hint into stanley but keeps mppi.
  const struct Case {
    const char* name;
    MissionSpec mission;
    // A fact left out is not the same as zero: without a footprint the navigation has no radius
    // keys, while a footprint of 0.0 writes both as 0.0. For an Ackermann base the wheelbase given
    // here wins over the axles (1.5 over 1.2), with the track still taken from the axles. A diff
    // drive ignores the wheelbase.
    PlanFacts facts;
    // The plan's controllers, navigation, manipulation, notes and launch_order.
    const char* controllers;
    const char* navigation;
    const char* manipulation;
    // An empty list is a claim too: the omni case has wheel facts but no controller, and still
    // expects no note.
    std::vector<std::string> notes;
    std::vector<std::string> launch;
  } cases[] = {
      {"diff drive with wheels, SLAM and Nav2", mission(kDiff, kSlamNav, kLidar),
       {.footprint_radius = 0.25, .max_vel = 0.5, .diff_drive_wheels = kWheels}, kDiffEntry,
       R"({"planner": "navfn", "controller": "dwb", "behavior_tree": "goto", "footprint_radius": 0.25,
           "inflation_radius": 0.5, "max_vel_x": 0.5})",
       "null", {}, {"description", "gazebo", "control", "slam", "nav2"}},
      {"diff drive without wheels", mission(kDiff), {}, "[]", "null", "null", {kDiffNote},
       {"description", "gazebo", "control"}},
      {"diff drive, Nav2, a wheelbase and a hint", mission(R"({"drive": "diff_drive"})",
       R"({"localization": "amcl", "navigation": "nav2", "controller": {"path_tracking": "stanley"}})"),
       {.footprint_radius = 0.123456, .wheelbase = 0.7, .diff_drive_wheels = kWheels}, kDiffEntry,
       R"({"planner": "navfn", "controller": "stanley", "behavior_tree": "goto", "footprint_radius": 0.123456,
           "inflation_radius": 0.2469})",
       "null", {}, {"description", "gazebo", "control", "localization", "nav2"}},
      {"ackermann with revolute knuckles", mission(kAck), {.joints = car(K::REVOLUTE), .ackermann_axles = kAxles},
       kAckEntry, "null", "null", {}, {"description", "gazebo", "control"}},
      {"ackermann whose knuckles are fixed", mission(kAck), {.joints = car(K::FIXED), .ackermann_axles = kAxles},
       "[]", "null", "null", {kAckNote}, {"description", "gazebo", "control"}},
      {"ackermann whose knuckles spin", mission(kAck), {.joints = car(K::CONTINUOUS), .ackermann_axles = kAxles},
       "[]", "null", "null", {kAckNote}, {"description", "gazebo", "control"}},
      {"ackermann axles, no joints, Nav2: geometry from the axles",
       mission(kAck, R"({"localization": "amcl", "navigation": "nav2", "controller": {"path_tracking": "dwb"}})"),
       {.footprint_radius = 0.0, .ackermann_axles = kAxles}, "[]",
       R"({"planner": "smac_hybrid", "controller": "stanley", "behavior_tree": "goto", "footprint_radius": 0.0,
           "inflation_radius": 0.0, "wheelbase": 1.2, "track": 0.8})",
       "null", {kAckNote}, {"description", "gazebo", "control", "localization", "nav2"}},
      {"ackermann, Nav2, wheelbase argument and axles",
       mission(kAck, R"({"localization": "amcl", "navigation": "nav2", "controller": {"path_tracking": "mppi"}})"),
       {.joints = car(K::REVOLUTE), .wheelbase = 1.5, .ackermann_axles = kAxles}, kAckEntry,
       R"({"planner": "smac_hybrid", "controller": "mppi", "behavior_tree": "goto", "wheelbase": 1.5,
           "track": 0.8})",
       "null", {}, {"description", "gazebo", "control", "localization", "nav2"}},
      {"ackermann, Nav2, wheelbase argument only", mission(kAck, R"({"localization": "amcl", "navigation": "nav2"})"),
       {.wheelbase = 1.5}, "[]",
       R"({"planner": "smac_hybrid", "controller": "stanley", "behavior_tree": "goto", "wheelbase": 1.5})", "null",
       {kAckNote}, {"description", "gazebo", "control", "localization", "nav2"}},
      {"omni", mission(R"({"drive": "omni"})", R"({"localization": "rtabmap"})", R"([{"type": "depth_camera"}])"),
       {.diff_drive_wheels = kWheels}, "[]", "null", "null", {}, {"description", "gazebo", "control", "slam"}},
      {"legged", mission(R"({"drive": "legged"})"), {}, "[]", "null", "null", {}, {"description", "gazebo", "control"}},
      {"mobile manipulator: no wheel in the MoveIt group",
       mission(kDiff, R"({"manipulation": "moveit2"})"),
       {.joints = mobile_manipulator(), .diff_drive_wheels = kWheels}, kDiffEntry, "null",
       R"({"planning_groups": [{"name": "all_joints", "joints": ["j_shoulder", "j_slide"]}]})", {},
       {"description", "gazebo", "control", "moveit"}},
      {"an arm class chooses MoveIt itself", mission(R"({"class": "arm"})"),
       {.joints = {{jp("base", "link1", K::REVOLUTE), jp("link1", "link2", K::CONTINUOUS)}}}, "[]", "null",
       R"({"planning_groups": [{"name": "all_joints", "joints": ["j_link1", "j_link2"]}]})", {},
       {"description", "gazebo", "control", "moveit"}},
      {"manipulation none is never second-guessed", mission(R"({"class": "arm"})", R"({"manipulation": "none"})"),
       {.joints = {{jp("base", "link1", K::REVOLUTE)}}}, "[]", "null", "null", {},
       {"description", "gazebo", "control"}},
  };
  // A mismatch does not stop the loop, so one run reports every failing case, each under its name
  // from the trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StackPlan plan = plan_from_mission(c.mission, "bot", c.facts);
    // Dumped text also tells 1.0 from 1, which an equality of JSON values may let pass.
    EXPECT_EQ(dump_json(Json(plan.controllers)), dump_json(J(c.controllers)));
    EXPECT_EQ(dump_json(plan.navigation), dump_json(J(c.navigation)));  // key order counts
    EXPECT_EQ(plan.manipulation, J(c.manipulation));
    EXPECT_EQ(plan.notes, c.notes);
    EXPECT_EQ(plan.launch_order, c.launch);
    // The planner leaves the package list empty in each of these cases, whatever the stacks.
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_EQ(plan.robot_name, "bot");
  }
}

TEST(Planner, PerceptionAndTargetsComeFromTheMission) {
  // The two cameras share type and mount, and only the first has a range. The null mount is
  // written out on purpose, since a sensor that omits the key gets "top".
  const MissionSpec m = validate_mission_spec(J(R"({
    "sensors": [{"type": "camera", "mount": "front", "rate_hz": 30, "range_m": 5},
                {"type": "camera", "mount": "front", "rate_hz": 30}, {"type": "imu", "mount": null}],
    "task": {"success": "x"}, "targets": {"distro": "jazzy", "sim": "classic"}})"));
  const StackPlan plan = plan_from_mission(m, "bot");
  // Both cameras stay, in mission order, so duplicates are not merged. The range does not reach
  // the perception entry, the integer 30 becomes 30.0, the imu without a rate gets 10.0, and its
  // null mount stays null.
  EXPECT_EQ(Json(plan.perception), J(R"([{"sensor": "camera", "mount": "front", "rate_hz": 30.0},
    {"sensor": "camera", "mount": "front", "rate_hz": 30.0}, {"sensor": "imu", "mount": null, "rate_hz": 10.0}])"));
  // Neither value is a default (those are humble and gz), so a planner that forgot to copy the
  // targets would fail here.
  EXPECT_EQ(plan.distro, "jazzy");
  EXPECT_EQ(plan.sim, "classic");
  EXPECT_EQ(plan.localization, std::nullopt);
}

TEST(Planner, RefusalsComeInStepOrder) {
  // Runs the planner for its refusal alone and hands back the message, or "no error" if a plan
  // came out. Other exception types are not caught and fail the test.
  const auto message = [](const MissionSpec& m, const std::string& name, const PlanFacts& facts = {}) {
    try {
      plan_from_mission(m, name, facts);
    } catch (const SchemaValidationError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  const std::string no_joint = "stacks.manipulation=moveit2 requires at least one joint in the model";
  const MissionSpec moveit = mission("{}", R"({"manipulation": "moveit2"})");
  EXPECT_EQ(message(moveit, "bot"), no_joint);
  // An empty joint list is refused with the same words as no list at all.
  EXPECT_EQ(message(moveit, "bot", {.joints = std::vector<JointPrediction>{}}), no_joint);
  // Joints exist here, so the first check passes and the second one refuses: neither fixed nor
  // planar counts as movable.
  EXPECT_EQ(message(moveit, "bot", {.joints = {{jp("base", "a", K::FIXED), jp("a", "b", K::PLANAR)}}}),
            "stacks.manipulation=moveit2 requires at least one movable joint");
  // Wheels alone carry no arm.
  EXPECT_EQ(message(mission(kDiff, R"({"manipulation": "moveit2"})"), "bot",
                    {.joints = {{jp("base", "wheel_left", K::CONTINUOUS), jp("base", "wheel_right", K::CONTINUOUS)}},
                     .diff_drive_wheels = kWheels}),
            "stacks.manipulation=moveit2 requires at least one movable joint");
  // A class hint alone that makes an arm asks for joints.
  EXPECT_EQ(message(mission(R"({"class": "arm"})"), "bot"), no_joint);
  // Blanks alone count as an empty name.
  EXPECT_EQ(message(mission("{}"), "  "), "robot_name must be non-empty");
  // Two faults at once, missing joints and a blank name: the joint refusal wins, so the name is
  // checked later.
  EXPECT_EQ(message(moveit, " "), no_joint);
  // The mission's own rules come first.
  MissionSpec broken = mission("{}", R"({"manipulation": "moveit2"})");
  // Set after mission() has validated, since the helper would refuse this combination itself. The
  // planner must therefore check the mission again. Three faults now compete: navigation without
  // localization, no joints and a blank name.
  broken.stacks.navigation = "nav2";
  EXPECT_EQ(message(broken, " "), "stacks.navigation=nav2 requires a localization source (SLAM or amcl)");
}

// The plan of a diff-drive lidar robot with SLAM and Nav2, written as JSON,
// reads in python3's json module with no NaN or infinity allowed, and reads
// back through the plan reader and its rules unchanged.
TEST(Planner, PlannedFileReadsInPythonAndValidates) {
  const StackPlan plan = plan_from_mission(mission(kDiff, kSlamNav, kLidar), "rover",
                                           {.footprint_radius = 0.2, .max_vel = 0.8, .diff_drive_wheels = kWheels});
  testing::TempDir dir;
  const auto file = dir / "plan.json";
  write_json_file(file, plan.to_dict());
  // The parse_constant hook is called for NaN, Infinity and -Infinity, and raising there ends
  // python3 with a non-zero code. The dumps call covers what the hook does not see: a number too
  // large for a double, such as 1e999, is read as infinity without passing through it.
  const std::string script =
      "import json, sys\n"
      "def refuse(c): raise ValueError(c)\n"
      "doc = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
      "json.dumps(doc, allow_nan=False)\n"
      "print(doc['controllers'][0]['name'], doc['navigation']['planner'], ','.join(doc['launch_order']))\n";
  // With -c, sys.argv[0] is "-c" itself, so the file path arrives as sys.argv[1].
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, file.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "diff_drive_controller navfn description,gazebo,control,slam,nav2\n");
  // Equality covers the whole record, so a field lost or changed in writing or reading shows up
  // even if the script did not print it.
  EXPECT_EQ(validate_stack_plan(read_json_file(file)), plan);
}

}  // namespace
}  // namespace kinemora::ros2
