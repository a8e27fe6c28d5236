/*
 * Reads a mission from JSON, checks it and writes it back as JSON. Reading and checking are
 * separate steps: from_dict builds the record and rejects wrong shapes, while validate applies the
 * rules, including those that span sensors and stacks. validate_mission_spec runs both in that
 * order, so its caller gets a checked mission or an exception.
 */
#include "kinemora/ros2/mission.hpp"

#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {
namespace {

bool is_ranging(const SensorSpec& s) {
  return s.type == "lidar_2d" || s.type == "lidar_3d" || s.type == "depth_camera";
}

// Returns a reference into `d`, which must outlive its use, or to a static empty object, so no
// temporary is left dangling. The contains test comes first because indexing a const object with a
// missing key is not allowed.
const Json& member_or_empty(const Json& d, const char* key) {
  static const Json empty = Json::object();
  return d.contains(key) && json_truthy(d[key]) ? d[key] : empty;
}

}  // namespace

void MissionSpec::validate() const {
  robot.validate();
  for (const SensorSpec& s : sensors) s.validate();
  stacks.validate();
  task.validate();
  targets.validate();
  if (stacks.localization == "slam_toolbox" || stacks.localization == "rtabmap") {
    bool ranging = false;
    for (const SensorSpec& s : sensors) {
      if (is_ranging(s)) {
        ranging = true;
        break;
      }
    }
    require(ranging, "stacks.localization requires a lidar/depth sensor (none declared)");
  }
  if (stacks.navigation == "nav2") {
    // localization is a JSON value here, and any non-null one satisfies this rule.
    require(!stacks.localization.is_null(),
            "stacks.navigation=nav2 requires a localization source (SLAM or amcl)");
  }
}

Json MissionSpec::to_dict() const {
  Json out = Json::object();
  out["robot"] = robot.to_dict();
  Json list = Json::array();
  for (const SensorSpec& s : sensors) list.push_back(s.to_dict());
  out["sensors"] = std::move(list);
  out["stacks"] = stacks.to_dict();
  out["task"] = task.to_dict();
  out["targets"] = targets.to_dict();
  out["notes"] = notes;
  return out;
}

MissionSpec MissionSpec::from_dict(const Json& d) {
  // Without this check a list or a number would pass as a mission of defaults, since contains is
  // false for anything but an object.
  if (!d.is_object()) throw ArgumentError("MissionSpec must be read from a JSON object, got " + literal(d));
  MissionSpec m;
  m.robot = RobotSpec::from_dict(member_or_empty(d, "robot"));
  if (d.contains("sensors") && json_truthy(d["sensors"])) {
    const Json& sensors = d["sensors"];
    // Iterating a JSON object visits its member values, so a lone sensor object would otherwise be
    // read as a list of its fields.
    if (!sensors.is_array()) {
      throw ArgumentError("sensors must be a list of sensor objects, got " + literal(sensors));
    }
    for (const Json& s : sensors) m.sensors.push_back(SensorSpec::from_dict(s));
  }
  m.stacks = StacksSpec::from_dict(member_or_empty(d, "stacks"));
  m.task = TaskSpec::from_dict(member_or_empty(d, "task"));
  m.targets = TargetsSpec::from_dict(member_or_empty(d, "targets"));
  if (d.contains("notes") && !d["notes"].is_null()) {
    if (!d["notes"].is_string()) throw ConversionError("notes must be a text, got " + literal(d["notes"]));
    m.notes = d["notes"].get<std::string>();
  }
  return m;
}

MissionSpec validate_mission_spec(const Json& payload) {
  MissionSpec m = MissionSpec::from_dict(payload);
  m.validate();
  return m;
}

}  // namespace kinemora::ros2
