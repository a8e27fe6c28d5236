#pragma once
// StackPlan: the resolved, buildable recipe of a ROS 2 workspace, and
// validate_stack_plan, the one-call form of reading and checking a plan file.
//
// `validate` applies, in order, stopping at the first broken rule:
//  1. robot_name, stripped of white space, is not empty;
//  2. robot_name is a ROS package name (lower-case letters, digits and
//     underscores, starting with a letter): it names packages, folders and
//     launch files downstream, so nothing else may reach them;
//  3. distro in kDistros ("distro"); 4. sim in kSims ("sim");
//  5. localization in kLocalizationStacks ("localization");
//  6. a navigation object has "planner" and "controller" members;
//  7. navigation needs a localization source, whatever its planner (the
//     mission's own localization rule, applied to the plan);
//  8. a manipulation object has a non-empty "planning_groups" member.
// The (distro, sim) pair is not checked here: the registry refuses an
// unsupported pair when it resolves the simulator packages.
//
// The JSON form is strict: `from_dict` refuses a member that names no field,
// a missing "robot_name" and a member of the wrong JSON type with
// ArgumentError (never a rule failure); it copies what it reads, so a plan
// never shares lists or objects with its caller's JSON.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2 {

struct StackPlan {
  std::string robot_name;                  // names the generated packages
  std::string distro = "humble";           // kDistros
  std::string sim = "gz";                  // kSims
  std::vector<std::string> packages;       // declared package names (stub workspaces)
  std::vector<Json> controllers;           // controller entries: "name", "type", parameters
  std::optional<std::string> localization; // kLocalizationStacks; absent: none
  Json navigation;                         // Nav2 settings object; null: no navigation
  Json manipulation;                       // MoveIt settings object; null: no manipulation
  std::vector<Json> perception;            // one entry per sensor: "sensor", "mount", "rate_hz"
  std::vector<std::string> launch_order;   // "description", "gazebo", "control", "slam", ...
  std::vector<std::string> notes;          // the planner's plain-language remarks

  bool operator==(const StackPlan&) const = default;

  void validate() const;
  // All eleven members in field order, absent values null.
  Json to_dict() const;
  static StackPlan from_dict(const Json& d);
};

StackPlan validate_stack_plan(const Json& payload);

}  // namespace kinemora::ros2
