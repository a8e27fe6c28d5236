#pragma once
// MissionSpec: the compiled intent of a ROS 2 mission (robot, sensors,
// stacks, task, targets, notes), and validate_mission_spec, the one door
// through which a raw JSON object becomes a checked mission.
//
// `validate` runs, in order, stopping at the first broken rule: the robot's
// checks, each sensor's in list order, the stacks', the task's and the
// targets'; then the ranging rule (localization "slam_toolbox" or "rtabmap"
// needs a "lidar_2d", "lidar_3d" or "depth_camera" sensor) and the navigation
// rule ("nav2" needs a localization stack). These two rules are the
// workflow's localization rule; the stack plan applies the same one.
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/robot.hpp"
#include "kinemora/ros2/sensor.hpp"
#include "kinemora/ros2/stacks.hpp"

namespace kinemora::ros2 {

struct MissionSpec {
  RobotSpec robot;
  std::vector<SensorSpec> sensors;
  StacksSpec stacks;
  TaskSpec task;
  TargetsSpec targets;
  std::string notes;  // free text, never checked

  bool operator==(const MissionSpec&) const = default;

  void validate() const;
  // Exactly "robot", "sensors", "stacks", "task", "targets", "notes".
  Json to_dict() const;
  // `d` must be a JSON object (ArgumentError otherwise). A missing or empty
  // member reads as the default record, missing or empty "sensors" as none;
  // a sensor that cannot be read stops reading with its own error. "notes"
  // must be text; null reads as empty notes.
  static MissionSpec from_dict(const Json& d);
};

// from_dict, then validate; returns the checked mission.
MissionSpec validate_mission_spec(const Json& payload);

}  // namespace kinemora::ros2
