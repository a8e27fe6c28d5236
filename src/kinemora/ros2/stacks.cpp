/*
 * Converts a mission's stack, task and target choices between JSON and records, and checks them
 * against the vocabularies. Vocabulary values are copied in whatever JSON type they have, so a bad
 * one surfaces in validate; the success text and the waypoints go into typed C++ fields and are
 * therefore type-checked while reading. StacksSpec passes its nested controller on to
 * ControllerSpec for reading, writing and checking alike.
 */
#include "kinemora/ros2/stacks.hpp"

#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {
namespace {

// Returns a reference to the member or to the fallback itself. Callers pass temporaries as
// fallback, which live only to the end of the full expression, so the result has to be copied or
// consumed in the same statement.
const Json& member_or(const Json& o, const char* key, const Json& fallback) {
  return o.contains(key) ? o[key] : fallback;
}

}  // namespace

void ControllerSpec::validate() const {
  check_enum(path_tracking, kPathTrackers, "stacks.controller.path_tracking");
}

Json ControllerSpec::to_dict() const { return Json{{"path_tracking", path_tracking}}; }

ControllerSpec ControllerSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "ControllerSpec");
  return ControllerSpec{member_or(o, "path_tracking", Json())};
}

void StacksSpec::validate() const {
  check_enum(localization, kLocalizationStacks, "stacks.localization");
  check_enum(navigation, kNavigationStacks, "stacks.navigation");
  check_enum(manipulation, kManipulationStacks, "stacks.manipulation");
  controller.validate();
}

Json StacksSpec::to_dict() const {
  Json out = Json::object();
  out["localization"] = localization;
  out["navigation"] = navigation;
  out["manipulation"] = manipulation;
  out["controller"] = controller.to_dict();
  return out;
}

StacksSpec StacksSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "StacksSpec");
  StacksSpec s;
  s.localization = member_or(o, "localization", Json());
  s.navigation = member_or(o, "navigation", Json());
  s.manipulation = member_or(o, "manipulation", Json());
  s.controller = ControllerSpec::from_dict(member_or(o, "controller", Json::object()));
  return s;
}

void TaskSpec::validate() const {
  check_enum(kind, kTaskKinds, "task.kind");
  // A kind that is no text never equals "custom". The record of defaults fails here: its kind is
  // "goto" and its success is empty.
  require(!is_blank(success) || kind == "custom",
          "task.success must describe a success predicate (unless task.kind is 'custom')");
}

Json TaskSpec::to_dict() const {
  Json out = Json::object();
  out["kind"] = kind;
  out["world"] = world;
  out["world_name"] = world_name;
  out["success"] = success;
  out["waypoints"] = waypoints;
  return out;
}

TaskSpec TaskSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "TaskSpec");
  TaskSpec t;
  // The presence test keeps missing and null apart: without the key the kind stays "goto", while a
  // null overwrites that default.
  if (o.contains("kind")) t.kind = o["kind"];
  if (o.contains("world")) t.world = o["world"];
  if (o.contains("world_name")) t.world_name = o["world_name"];
  if (o.contains("success")) {
    if (!o["success"].is_string()) {
      throw ConversionError("task.success must be a text, got " + literal(o["success"]));
    }
    t.success = o["success"].get<std::string>();
  }
  // Null, "" or 0 leaves the list empty without reaching the array check; a non-empty object such
  // as {"x": 1} does reach it and is refused.
  if (o.contains("waypoints") && json_truthy(o["waypoints"])) {
    const Json& waypoints = o["waypoints"];
    if (!waypoints.is_array()) {
      throw ArgumentError("task.waypoints must be a list of waypoints, got " + literal(waypoints));
    }
    t.waypoints.assign(waypoints.begin(), waypoints.end());
  }
  return t;
}

void TargetsSpec::validate() const {
  check_enum(distro, kDistros, "targets.distro");
  check_enum(sim, kSims, "targets.sim");
}

Json TargetsSpec::to_dict() const { return Json{{"distro", distro}, {"sim", sim}}; }

TargetsSpec TargetsSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "TargetsSpec");
  TargetsSpec t;
  if (o.contains("distro")) t.distro = o["distro"];
  if (o.contains("sim")) t.sim = o["sim"];
  return t;
}

}  // namespace kinemora::ros2
