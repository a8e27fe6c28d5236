// The exact messages of the contract rules, one row per broken rule, each
// reached through the public door of its record (validate_mission_spec,
// validate_stack_plan).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2 {
namespace {

// The payload can stay a plain pointer because it points at a string literal, which lives as long
// as the program. The message is a std::string because several rows build theirs at run time by
// joining a literal to one of the shared tails below.
struct Row {
  const char* json;
  std::string message;
};

// The message a payload fails with; "" when it passes.
template <class F>
std::string failure(F&& validate, const char* json) {
  // Just SchemaValidationError is turned into a returned message. An exception of another type
  // leaves the helper and fails the calling test, so it cannot pass for a contract refusal with
  // odd wording.
  try {
    validate(parse_json(json));
  } catch (const SchemaValidationError& e) {
    // These checks run for each refused row of both validators, so the code, the 422 status and
    // the two-key error dictionary are pinned together with the text. They are EXPECT checks, so a
    // mismatch is recorded and the message still goes back to be compared.
    EXPECT_EQ(e.code(), "schema_validation_failed");
    EXPECT_EQ(e.http_status(), 422);
    EXPECT_EQ(error_dict(e), (Json{{"error", "schema_validation_failed"}, {"message", e.message()}}));
    return e.message();
  }
  return "";
}

// Shared by the robot.class and robot.payload.class rows. The comparison is on exact text, so the
// order of the names and their quoting count: a class added to the contract must be added here at
// the same position.
const std::string kClasses =
    "('arm', 'diff_drive', 'ackermann', 'omni', 'legged', 'humanoid', 'drone', 'unknown')";
// Closes the message for an unknown dimension key. It lists the accepted names in the order in
// which the message prints them, so adding or reordering a dimension has to be mirrored here.
const std::string kDims =
    "('wheelbase_m', 'track_m', 'wheel_radius_m', 'length_m', 'width_m', 'height_m', 'dof', 'reach_m', "
    "'n_rotors', 'rotor_arm_m', 'payload_kg')";
const std::string kOkTask = R"("task": {"kind": "custom"})";

// Some payloads break several rules at once, which pins the order of judging. A sensor of type
// 'sonar' with rate_hz 0 and a bad navigation value is reported for its sensor type, and an
// unknown dimension key wins over a dof of -1. Robot, sensor and stack rows without a valid task
// show that those values are judged before the missing success predicate. The targets and
// cross-field rows carry a custom task so that the success rule cannot mask the one under test.
TEST(ContractMessages, MissionRulesFailWithTheirExactMessages) {
  const std::string task = kOkTask;
  // Values are echoed in Python spelling: null becomes None, true becomes True and strings get
  // single quotes. Numbers keep the form of the payload, so 0 prints as 0 but 0.0 as 0.0. Changing
  // how a value is rendered therefore breaks rows whose rule is untouched.
  const std::vector<Row> rows = {
      {"{}", "task.success must describe a success predicate (unless task.kind is 'custom')"},
      {R"({"task": {"kind": "goto", "success": "   "}})",
       "task.success must describe a success predicate (unless task.kind is 'custom')"},
      {R"({"task": {"kind": 3}})", "task.kind=3 is not one of ('goto', 'patrol', 'pick_place', 'explore', 'custom')"},
      {R"({"task": {"kind": null}})",
       "task.kind=None is not one of ('goto', 'patrol', 'pick_place', 'explore', 'custom')"},
      {R"({"robot": {"class": "car"}, "task": {}})", "robot.class='car' is not one of " + kClasses},
      {R"({"robot": {"class": null}})", "robot.class=None is not one of " + kClasses},
      {R"({"robot": {"source": "scan"}})",
       "robot.source='scan' is not one of ('describe', 'upload_urdf', 'template', 'cad', 'retrieved')"},
      {R"({"robot": {"drive": "tracked", "payload": {"class": "x"}}})",
       "robot.drive='tracked' is not one of ('diff_drive', 'ackermann', 'omni', 'legged', 'none')"},
      {R"({"robot": {"dimensions": {"wheelbase_m": 0}}})", "robot.dimensions['wheelbase_m']=0 must be > 0"},
      {R"({"robot": {"dimensions": {"track_m": 0.0}}})", "robot.dimensions['track_m']=0.0 must be > 0"},
      {R"({"robot": {"dimensions": {"length_m": "1.2"}}})", "robot.dimensions['length_m']='1.2' must be > 0"},
      {R"({"robot": {"dimensions": {"width_m": null}}})", "robot.dimensions['width_m']=None must be > 0"},
      {R"({"robot": {"dimensions": {"dof": true}}})", "robot.dimensions['dof']=True must be > 0"},
      {R"({"robot": {"dimensions": {"height_m": 1.0, "wheelbase": 1.0, "dof": -1}}})",
       "robot.dimensions has unknown key 'wheelbase' (allowed: " + kDims + ")"},
      {R"({"robot": {"payload": {"class": "crane"}}})", "robot.payload.class='crane' is not one of " + kClasses},
      {R"({"robot": {"payload": {"class": null}}})", "robot.payload.class=None is not one of " + kClasses},
      {R"({"robot": {"payload": {"dimensions": {"reach_m": -0.5}}}})",
       "robot.payload.dimensions['reach_m']=-0.5 must be > 0"},
      {R"({"sensors": [{"type": "lidar_2d"}, {"type": "sonar", "rate_hz": 0}], "stacks": {"navigation": "x"}})",
       "sensor.type='sonar' is not one of ('camera', 'depth_camera', 'lidar_2d', 'lidar_3d', 'imu', "
       "'force_torque')"},
      {R"({"sensors": [{"type": "imu", "rate_hz": 0}]})", "sensor.rate_hz must be > 0"},
      {R"({"sensors": [{"type": "imu", "rate_hz": "-5"}]})", "sensor.rate_hz must be > 0"},
      {R"({"sensors": [{"type": "imu", "mount_offset": [0, 1]}]})", "sensor.mount_offset must be [x, y, z]"},
      {R"({"stacks": {"localization": "Slam_toolbox"}})",
       "stacks.localization='Slam_toolbox' is not one of (None, 'slam_toolbox', 'rtabmap', 'amcl')"},
      {R"({"stacks": {"navigation": "none", "controller": {"path_tracking": "x"}}})",
       "stacks.navigation='none' is not one of (None, 'nav2')"},
      {R"({"stacks": {"navigation": "nav3"}})", "stacks.navigation='nav3' is not one of (None, 'nav2')"},
      {R"({"stacks": {"manipulation": "moveit"}})",
       "stacks.manipulation='moveit' is not one of (None, 'none', 'moveit2')"},
      {R"({"stacks": {"controller": {"path_tracking": "teb"}}})",
       "stacks.controller.path_tracking='teb' is not one of (None, 'pure_pursuit', 'stanley', 'dwb', 'rpp', "
       "'mppi')"},
      {R"({"task": {"kind": "custom"}, "targets": {"distro": "foxy"}})",
       "targets.distro='foxy' is not one of ('humble', 'jazzy')"},
      {R"({"task": {"kind": "custom"}, "targets": {"distro": "Humble"}})",
       "targets.distro='Humble' is not one of ('humble', 'jazzy')"},
      {R"({"task": {"kind": "custom"}, "targets": {"distro": " humble"}})",
       "targets.distro=' humble' is not one of ('humble', 'jazzy')"},
      {R"({"task": {"kind": "custom"}, "targets": {"distro": null}})",
       "targets.distro=None is not one of ('humble', 'jazzy')"},
      {R"({"task": {"kind": "custom"}, "targets": {"sim": "isaac"}})",
       "targets.sim='isaac' is not one of ('gz', 'classic')"},
      {R"({"task": {"kind": "custom"}, "stacks": {"localization": "slam_toolbox"}, "sensors": [{"type": "camera"}]})",
       "stacks.localization requires a lidar/depth sensor (none declared)"},
      {R"({"task": {"kind": "custom"}, "stacks": {"localization": "slam_toolbox", "navigation": "nav2"}})",
       "stacks.localization requires a lidar/depth sensor (none declared)"},
      {R"({"task": {"kind": "custom"}, "stacks": {"navigation": "nav2"}})",
       "stacks.navigation=nav2 requires a localization source (SLAM or amcl)"},
  };
  // The payload is streamed into the failure text, because the message alone would not tell apart
  // rows that expect the same wording.
  for (const Row& row : rows) {
    EXPECT_EQ(failure(validate_mission_spec, row.json), row.message) << row.json;
  }
}

// An infinite size passes "> 0" yet no file of the workspace can hold it: the
// mission is refused at the door, as a NaN one is.
TEST(ContractMessages, NonFiniteDimensionsFail) {
  for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // JSON has no spelling for infinity or NaN, so a valid payload is parsed first and its track_m
    // of 0.5 is then overwritten in memory. This is also why the test calls the validator
    // directly: the helper above takes JSON text.
    Json payload = parse_json(R"({"task": {"kind": "custom"}, "robot": {"dimensions": {"track_m": 0.5}}})");
    payload["robot"]["dimensions"]["track_m"] = bad;
    try {
      validate_mission_spec(payload);
      // Reached when the validator accepts the value. The failure is not fatal, so the other value
      // is still tried.
      ADD_FAILURE() << bad;
    } catch (const SchemaValidationError& e) {
      // Infinity is refused with the same "must be > 0" wording as a zero or negative size; just
      // the printed value differs, nan or inf.
      EXPECT_EQ(e.message(), std::string("robot.dimensions['track_m']=") + (std::isnan(bad) ? "nan" : "inf") +
                                 " must be > 0");
    }
  }
}

// These payloads sit close to a rule without breaking it. A camera alone does not satisfy
// slam_toolbox, but a depth_camera beside it does; amcl needs no sensor; manipulation accepts
// "none" where navigation refuses it. Other values pass unjudged: the world "mars", a payload
// drive of "x", a range_m of -3 and a fractional dof of 2.5. A rule tightened on one of these
// fields shows up here.
TEST(ContractMessages, MissionsThatPass) {
  for (const char* json : {
           R"({"task": {"kind": "custom"}})",
           R"({"task": {"kind": "patrol", "success": "visits all", "world": "mars"}})",
           R"({"task": {"kind": "custom"}, "stacks": {"localization": "slam_toolbox"},
               "sensors": [{"type": "camera"}, {"type": "depth_camera"}]})",
           R"({"task": {"kind": "custom"}, "stacks": {"localization": "rtabmap"}, "sensors": [{"type": "lidar_3d"}]})",
           R"({"task": {"kind": "custom"}, "stacks": {"localization": "amcl", "navigation": "nav2",
               "manipulation": "none"}})",
           R"({"task": {"kind": "custom"}, "robot": {"drive": "ackermann", "class": "ackermann",
               "dimensions": {"dof": 2.5, "n_rotors": 4}, "payload": {"drive": "x"}},
               "stacks": {"controller": {"path_tracking": "dwb"}}, "targets": {"distro": "jazzy", "sim": "classic"}})",
           R"({"task": {"kind": "custom"}, "robot": {"payload": {}, "dimensions": {}},
               "sensors": [{"type": "imu", "range_m": -3, "mount_offset": ["0.1", 0, 2]}]})",
       }) {
    EXPECT_EQ(failure(validate_mission_spec, json), "") << json;
  }
}

// Again the doubly broken plans fix the order: a blank name is reported before a bad distro, a bad
// distro before a bad sim, and a navigation plan without a controller before its missing
// localization source.
TEST(ContractMessages, StackPlanRulesFailWithTheirExactMessages) {
  // The refused name is printed in front of this tail, escaped as Python would do it. The JSON
  // "r\nx" holds a real line break, which the message shows as a backslash and an n, and a name
  // containing a single quote is wrapped in double quotes. Blanks around a name are not trimmed
  // away: " r " is refused by this rule, while a name of blanks counts as empty.
  const std::string name_rule =
      " is not a ROS package name (lower-case letters, digits and underscores, starting with a letter)";
  const std::vector<Row> rows = {
      {R"({"robot_name": "  ", "distro": "foxy"})", "robot_name must be non-empty"},
      {R"({"robot_name": "My Robot"})", "robot_name='My Robot'" + name_rule},
      {R"({"robot_name": "../etc"})", "robot_name='../etc'" + name_rule},
      {R"({"robot_name": "r\nx"})", "robot_name='r\\nx'" + name_rule},
      {R"({"robot_name": "bot'; rm"})", "robot_name=\"bot'; rm\"" + name_rule},
      {R"({"robot_name": "2bot"})", "robot_name='2bot'" + name_rule},
      {R"({"robot_name": " r "})", "robot_name=' r '" + name_rule},
      {R"({"robot_name": "r", "distro": "foxy", "sim": "x"})", "distro='foxy' is not one of ('humble', 'jazzy')"},
      {R"({"robot_name": "r", "sim": "Gz"})", "sim='Gz' is not one of ('gz', 'classic')"},
      {R"({"robot_name": "r", "localization": "gps"})",
       "localization='gps' is not one of (None, 'slam_toolbox', 'rtabmap', 'amcl')"},
      {R"({"robot_name": "r", "navigation": {"planner": "navfn"}})",
       "navigation plan must specify planner + controller"},
      {R"({"robot_name": "r", "navigation": {"planner": "smac_hybrid", "controller": "stanley"}})",
       "navigation requires a localization source"},
      {R"({"robot_name": "r", "navigation": {"planner": "navfn", "controller": "dwb"}})",
       "navigation requires a localization source"},
      {R"({"robot_name": "r", "manipulation": {}})", "manipulation plan must include at least one planning group"},
      {R"({"robot_name": "r", "manipulation": {"planning_groups": []}})",
       "manipulation plan must include at least one planning group"},
      {R"({"robot_name": "r", "manipulation": {"planning_groups": null}})",
       "manipulation plan must include at least one planning group"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure(validate_stack_plan, row.json), row.message) << row.json;
  }
  // A robot name is enough for a plan. The navigation pair refused above for want of localization
  // passes once amcl is named, and a planning group counts even when its joint list is empty.
  for (const char* json : {
           R"({"robot_name": "r"})",
           R"({"robot_name": "rover_2", "distro": "jazzy", "sim": "classic"})",
           R"({"robot_name": "r", "localization": "amcl",
               "navigation": {"planner": "smac_hybrid", "controller": "stanley"}})",
           R"({"robot_name": "r", "manipulation": {"planning_groups": [{"name": "all_joints", "joints": []}]}})",
       }) {
    EXPECT_EQ(failure(validate_stack_plan, json), "") << json;
  }
}

}  // namespace
}  // namespace kinemora::ros2
