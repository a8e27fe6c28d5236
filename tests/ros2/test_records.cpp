// Reading and writing the mission records and the stack plan: defaults,
// nulls, conversions, strictness, and round trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/plan.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2 {
namespace {

Json J(const char* text) { return parse_json(text); }

MissionSpec sample_mission() {
  return MissionSpec::from_dict(J(R"({
    "robot": {"class": "diff_drive", "source": "retrieved", "drive": "diff_drive", "reference": "tb3",
              "dimensions": {"wheelbase_m": 0.3, "dof": 6}, "payload": {"class": "arm", "drive": "none"}},
    "sensors": [{"type": "lidar_2d", "range_m": 12, "mount_offset": [0, "0.1", 0.2]},
                {"type": "camera", "mount": "front", "rate_hz": "30"}],
    "stacks": {"localization": "slam_toolbox", "navigation": "nav2", "controller": {"path_tracking": "mppi"}},
    "task": {"kind": "patrol", "success": "visit both", "world_name": "warehouse",
             "waypoints": [{"x": 1.0, "y": 2.0}, {"x": 3, "y": 0}]},
    "targets": {"distro": "jazzy", "sim": "gz"},
    "notes": "caf\u00e9 floor"})"));
}

// Filled field by field rather than read from JSON, so the round trip does not start from the
// reader's own output. The sim and packages keep their defaults, and the quotes in the note make
// the writer escape something.
StackPlan sample_plan() {
  StackPlan p;
  p.robot_name = "rover";
  p.distro = "jazzy";
  p.controllers = {J(R"({"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
                         "left_wheel_names": ["wl"], "right_wheel_names": ["wr"], "wheel_separation": 0.3,
                         "wheel_radius": 0.05})")};
  p.localization = "slam_toolbox";
  p.navigation = J(R"({"planner": "navfn", "controller": "mppi", "behavior_tree": "default"})");
  p.perception = {J(R"({"sensor": "lidar_2d", "mount": "top", "rate_hz": 10.0, "range_m": 12})")};
  p.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  p.notes = {"no wheel geometry: \"guessed\" nothing"};
  return p;
}

TEST(MissionRecords, DefaultsNullsAndUnknownKeys) {
  // A null section, an empty one and an absent one all read as defaults, and an unknown key is
  // ignored. The stack plan's reader is stricter and refuses unknown keys.
  const MissionSpec empty = MissionSpec::from_dict(J(R"({"robot": null, "stacks": {}, "sensors": null,
                                                        "extra": 1})"));
  EXPECT_EQ(empty, MissionSpec{});
  EXPECT_EQ(empty.to_dict(), J(R"({
    "robot": {"class": "unknown", "source": "describe", "drive": "none", "reference": null,
              "dimensions": null, "payload": null},
    "sensors": [],
    "stacks": {"localization": null, "navigation": null, "manipulation": null,
               "controller": {"path_tracking": null}},
    "task": {"kind": "goto", "world": "builtin", "world_name": null, "success": "", "waypoints": []},
    "targets": {"distro": "humble", "sim": "gz"},
    "notes": ""})"));
  // A present null is absent, not the default.
  EXPECT_TRUE(RobotSpec::from_dict(J(R"({"class": null})")).cls.is_null());
  // Leaving "kind" out gives "goto", but writing it as null keeps the null.
  EXPECT_TRUE(TaskSpec::from_dict(J(R"({"kind": null})")).kind.is_null());
  EXPECT_EQ(TargetsSpec::from_dict(Json()), TargetsSpec{});
  for (const char* c : {"null", "{}", R"({"other": 1})"}) {
    EXPECT_TRUE(ControllerSpec::from_dict(J(c)).path_tracking.is_null()) << c;
  }
  EXPECT_EQ(ControllerSpec::from_dict(J(R"({"path_tracking": "mppi", "x": 1})")).path_tracking, "mppi");
  // These three count as no waypoints. A non-empty object in their place is an error, as the shape
  // test shows.
  for (const char* w : {"null", "false", "[]"}) {
    EXPECT_TRUE(TaskSpec::from_dict(Json{{"waypoints", J(w)}}).waypoints.empty()) << w;
  }
}

TEST(MissionRecords, SensorReadingConvertsAndRefuses) {
  const SensorSpec plain = SensorSpec::from_dict(J(R"({"type": "lidar_2d"})"));
  // Compared as text to fix the key order and to show that an unset range_m or mount_offset is
  // left out rather than written as null.
  EXPECT_EQ(plain.to_dict().dump(), R"({"type":"lidar_2d","mount":"top","rate_hz":10.0})");
  EXPECT_EQ(SensorSpec::from_dict(J(R"({"type": "imu", "rate_hz": 30})")).to_dict()["rate_hz"].dump(), "30.0");
  // Text is accepted as a rate, with blanks around the number allowed.
  EXPECT_EQ(SensorSpec::from_dict(J(R"({"type": "imu", "rate_hz": " 15 "})")).rate_hz, 15.0);
  // An empty offset counts as none, so writing and reading again does not bring the key back.
  EXPECT_FALSE(SensorSpec::from_dict(J(R"({"type": "imu", "mount_offset": []})")).to_dict().contains("mount_offset"));
  const SensorSpec no_mount = SensorSpec::from_dict(J(R"({"type": "imu", "mount": null})"));
  EXPECT_TRUE(no_mount.to_dict()["mount"].is_null());
  // The topic starts with the mount, and a null mount falls back to "sensor". A mounted lidar
  // gives /top/lidar_2d.
  EXPECT_EQ(sensor_gz_topic(no_mount.mount, "imu"), "/sensor/imu");
  EXPECT_EQ(sensor_gz_topic(std::string(""), "camera"), "/sensor/camera");
  EXPECT_EQ(sensor_gz_topic(plain.mount, "lidar_2d"), "/top/lidar_2d");

  // The type is the one key without a default, and its absence has its own error type, distinct
  // from a value that cannot be converted.
  EXPECT_THROW(SensorSpec::from_dict(J(R"({"mount": "top"})")), MissingKeyError);
  // A boolean is refused rather than taken as 1 or 0, both as a rate and inside an offset. The
  // text "nan" is refused too, although it names a floating-point value.
  for (const char* bad : {R"({"type": "imu", "rate_hz": null})", R"({"type": "imu", "rate_hz": true})",
                          R"({"type": "imu", "rate_hz": "fast"})", R"({"type": "imu", "rate_hz": "nan"})",
                          R"({"type": "imu", "rate_hz": [1]})", R"({"type": "imu", "mount_offset": [0, false, 1]})",
                          R"({"type": "imu", "mount_offset": 5})", R"({"type": "imu", "mount": 5})"}) {
    EXPECT_THROW(SensorSpec::from_dict(J(bad)), ConversionError) << bad;
  }
  // A reading error reaches the caller of the door unchanged.
  EXPECT_THROW(validate_mission_spec(J(R"({"sensors": [{"rate_hz": 1}]})")), MissingKeyError);
  EXPECT_THROW(validate_mission_spec(J("[]")), ArgumentError);
}

TEST(MissionRecords, ShapeErrorsAreNotRuleFailures) {
  // A dimensions mapping or payload that is neither empty nor an object.
  for (const char* robot : {R"({"dimensions": [1]})", R"({"dimensions": "big"})", R"({"payload": 3})",
                            R"({"payload": {"dimensions": true}})"}) {
    EXPECT_THROW(RobotSpec::from_dict(J(robot)).validate(), ArgumentError) << robot;
  }
  // Zero, empty text and false count as an empty section, so they pass where [1], "big", 3 or true
  // are refused.
  for (const char* robot : {R"({"dimensions": 0})", R"({"dimensions": ""})", R"({"payload": false})"}) {
    EXPECT_NO_THROW(RobotSpec::from_dict(J(robot)).validate()) << robot;
  }
  // Unlike kind, success must be text, so a null is refused instead of being kept.
  EXPECT_THROW(TaskSpec::from_dict(J(R"({"success": null})")), ConversionError);
  EXPECT_THROW(TaskSpec::from_dict(J(R"({"waypoints": {"x": 1}})")), ArgumentError);
}

TEST(MissionRecords, RoundTripKeepsValuesAsWritten) {
  const MissionSpec m = sample_mission();
  EXPECT_NO_THROW(m.validate());
  const Json d = m.to_dict();
  EXPECT_EQ(MissionSpec::from_dict(d), m);
  // The second trip goes through JSON text, so it also covers number formatting and the non-ASCII
  // note.
  EXPECT_EQ(MissionSpec::from_dict(parse_json(dump_json(d))), m);
  EXPECT_EQ(d["robot"]["dimensions"].dump(), R"({"wheelbase_m":0.3,"dof":6})");  // 6 stays an integer
  EXPECT_EQ(d["robot"]["payload"]["drive"], "none");                               // carried unchecked
  // Fields with a fixed type are normalised: the offset [0, "0.1", 0.2] comes out as
  // [0.0,0.1,0.2]. The range is carried as given, so 12 gains no decimal point.
  EXPECT_EQ(d["sensors"][0].dump(),
            R"({"type":"lidar_2d","mount":"top","rate_hz":10.0,"range_m":12,"mount_offset":[0.0,0.1,0.2]})");
  EXPECT_EQ(d["task"]["waypoints"].dump(), R"([{"x":1.0,"y":2.0},{"x":3,"y":0}])");
}

TEST(StackPlanRecord, DefaultsAndStrictReading) {
  const StackPlan p = StackPlan::from_dict(J(R"({"robot_name": "r"})"));
  // Unset members are written as null or an empty list, never dropped, unlike a sensor's optional
  // keys. The compact text fixes the order of the members as well.
  EXPECT_EQ(dump_json(p.to_dict(), JsonStyle::Compact),
            R"({"robot_name":"r","distro":"humble","sim":"gz","packages":[],"controllers":[],"localization":null,)"
            R"("navigation":null,"manipulation":null,"perception":[],"launch_order":[],"notes":[]})");
  EXPECT_NO_THROW(p.validate());
  // No conversion takes place here: a number is not taken as a name, nor false as a null
  // localization. List elements are checked too, so one wrong entry among the packages refuses the
  // whole plan.
  for (const char* bad : {R"({"robot_name": "r", "schema": "kinemora.plan/1"})", R"({"distro": "humble"})",
                          R"({"robot_name": 3})", R"({"robot_name": "r", "navigation": "nav2"})",
                          R"({"robot_name": "r", "packages": ["a", 1]})", R"({"robot_name": "r", "controllers": [1]})",
                          R"({"robot_name": "r", "localization": false})", "[]"}) {
    EXPECT_THROW(StackPlan::from_dict(J(bad)), ArgumentError) << bad;
    // The validating reader must pass the same error type on, not turn it into a rule failure.
    EXPECT_THROW(validate_stack_plan(J(bad)), ArgumentError) << bad;
  }
  try {
    StackPlan::from_dict(J(R"({"robot_name": "r", "version": 2})"));
  } catch (const ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), "StackPlan member 'version' names no field of StackPlan");
  }
  const StackPlan full = sample_plan();
  EXPECT_NO_THROW(full.validate());
  EXPECT_EQ(StackPlan::from_dict(full.to_dict()), full);
}

// Our JSON text of a plan and a mission reads in CPython's json, and its
// json.dumps with indent 2 gives back the same bytes.
TEST(ContractJson, PlanAndMissionFilesReadInPython) {
  const std::filesystem::path python = "/usr/bin/python3";
  // Without this interpreter the test is skipped, not failed.
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;
  testing::TempDir dir;
  write_json_file(dir / "plan.json", sample_plan().to_dict());
  write_json_file(dir / "mission.json", sample_mission().to_dict());
  for (const char* name : {"plan.json", "mission.json"}) {
    const auto path = (dir / name).string();
    // sys.exit receives the result of the comparison: equal texts give False, which is exit code
    // 0, and different ones give True, which is 1. chr(10) adds the file's final newline without a
    // backslash that would have to survive both C++ and the shell. ensure_ascii=False keeps the
    // accented letter as it is instead of escaping it.
    const std::string command = python.string() +
                                " -c \"import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
                                "sys.exit(json.dumps(json.loads(t), indent=2, ensure_ascii=False) + chr(10) != t)\" '" +
                                path + "'";
    // On a mismatch the file's text is printed, since the exit code alone says nothing about where
    // the two differ.
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text_file(path);
  }
}

}  // namespace
}  // namespace kinemora::ros2
