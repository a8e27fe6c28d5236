#pragma once
// The middle of a mission: which autonomy stacks it asks for (StacksSpec,
// with the path-tracking hint ControllerSpec), what the robot must do and
// where (TaskSpec), and the distribution and simulator it is built for
// (TargetsSpec).
//
// Vocabulary fields are held as JSON values exactly as read (null is absent),
// so a wrong value or type is reported by `validate` under its dotted label.
// `from_dict` never validates: a missing key takes the default, a present
// null is absent, unknown keys are ignored, and an empty value (null, false,
// 0, "", [], {}) reads as the record of defaults.
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2 {

struct ControllerSpec {
  Json path_tracking;  // kPathTrackers; null lets the planner choose

  bool operator==(const ControllerSpec&) const = default;

  // "stacks.controller.path_tracking" against kPathTrackers.
  void validate() const;
  Json to_dict() const;  // {"path_tracking": value}
  static ControllerSpec from_dict(const Json& d);
};

struct StacksSpec {
  Json localization;  // kLocalizationStacks; null: none wanted
  Json navigation;    // kNavigationStacks; null: none wanted
  Json manipulation;  // kManipulationStacks; null: planner decides, "none": refused
  ControllerSpec controller;

  bool operator==(const StacksSpec&) const = default;

  // localization, navigation, manipulation, then the controller.
  void validate() const;
  Json to_dict() const;
  static StacksSpec from_dict(const Json& d);
};

struct TaskSpec {
  Json kind = "goto";        // kTaskKinds
  Json world = "builtin";    // one of kWorldSources normally; not checked
  Json world_name;           // null when absent; not checked
  std::string success;       // the success predicate in words
  std::vector<Json> waypoints;  // waypoint objects ("x", "y" metres), carried as read

  bool operator==(const TaskSpec&) const = default;

  // kind, then a non-blank success unless kind is exactly "custom".
  void validate() const;
  Json to_dict() const;
  // A success that is not text raises ConversionError; waypoints that are
  // neither empty nor an array raise ArgumentError.
  static TaskSpec from_dict(const Json& d);
};

struct TargetsSpec {
  Json distro = "humble";  // kDistros
  Json sim = "gz";         // kSims

  bool operator==(const TargetsSpec&) const = default;

  // distro, then sim; whether the pair is supported is the registry's question.
  void validate() const;
  Json to_dict() const;
  static TargetsSpec from_dict(const Json& d);
};

}  // namespace kinemora::ros2
