/*
 * Turns plan JSON into a StackPlan and back, and checks the result against the stack rules. The
 * two kinds of failure stay apart: from_dict judges only member names and JSON types through the
 * *_member helpers, which all report through refuse, while validate judges the values. A plan read
 * by from_dict alone may therefore still break a rule, and validate_stack_plan runs both in turn.
 * kFields, to_dict and from_dict each spell out the member names, so a new field has to be added
 * to all three.
 */
#include "kinemora/ros2/plan.hpp"

#include <array>
#include <string_view>

#include "kinemora/ros2/contract.hpp"
#include "kinemora/model/ros_names.hpp"

namespace kinemora::ros2 {
namespace {

// Used only to recognise keys. A name missing here makes from_dict refuse JSON that to_dict itself
// wrote.
constexpr std::array<std::string_view, 11> kFields{
    "robot_name", "distro",     "sim",        "packages",     "controllers", "localization",
    "navigation", "manipulation", "perception", "launch_order", "notes"};

// Never returns, so the helpers below can go on to read the value without an else branch.
[[noreturn]] void refuse(std::string_view member, std::string_view what) {
  throw ArgumentError("StackPlan member '" + std::string(member) + "' " + std::string(what));
}

std::string text_member(const Json& value, std::string_view member) {
  if (!value.is_string()) refuse(member, "must be a text, got " + literal(value));
  return value.get<std::string>();
}

// An empty list passes. A bad item is reported under the list's name, without its index.
std::vector<std::string> texts_member(const Json& value, std::string_view member) {
  if (!value.is_array()) refuse(member, "must be a list of texts, got " + literal(value));
  std::vector<std::string> out;
  for (const Json& item : value) out.push_back(text_member(item, member));
  return out;
}

std::vector<Json> objects_member(const Json& value, std::string_view member) {
  if (!value.is_array()) refuse(member, "must be a list of objects, got " + literal(value));
  for (const Json& item : value) {
    if (!item.is_object()) refuse(member, "must hold only objects, got " + literal(item));
  }
  // Copied only after every item has proved to be an object.
  return std::vector<Json>(value.begin(), value.end());
}

Json object_or_null_member(const Json& value, std::string_view member) {
  if (!value.is_null() && !value.is_object()) {
    refuse(member, "must be an object or null, got " + literal(value));
  }
  return value;
}

}  // namespace

void StackPlan::validate() const {
  require(!is_blank(robot_name), "robot_name must be non-empty");
  require(model::is_package_name(robot_name),
          "robot_name=" + literal(std::string_view(robot_name)) +
              " is not a ROS package name (lower-case letters, digits and underscores, starting with a letter)");
  check_enum(distro, kDistros, "distro");
  check_enum(sim, kSims, "sim");
  check_enum(localization ? Json(*localization) : Json(), kLocalizationStacks, "localization");
  if (!navigation.is_null()) {
    // Only the presence of the two keys is checked; their values may be anything, null included.
    require(navigation.is_object() && navigation.contains("planner") && navigation.contains("controller"),
            "navigation plan must specify planner + controller");
    require(localization.has_value(), "navigation requires a localization source");
  }
  if (!manipulation.is_null()) {
    require(manipulation.is_object() && manipulation.contains("planning_groups") &&
                json_truthy(manipulation["planning_groups"]),
            "manipulation plan must include at least one planning group");
  }
}

Json StackPlan::to_dict() const {
  Json out = Json::object();
  out["robot_name"] = robot_name;
  out["distro"] = distro;
  out["sim"] = sim;
  out["packages"] = packages;
  out["controllers"] = controllers;
  out["localization"] = localization ? Json(*localization) : Json();
  out["navigation"] = navigation;
  out["manipulation"] = manipulation;
  out["perception"] = perception;
  out["launch_order"] = launch_order;
  out["notes"] = notes;
  return out;
}

StackPlan StackPlan::from_dict(const Json& d) {
  if (!d.is_object()) throw ArgumentError("StackPlan must be read from a JSON object, got " + literal(d));
  // Unknown keys are refused before anything is read, so a misspelt optional member cannot
  // silently leave its default in place.
  for (auto it = d.begin(); it != d.end(); ++it) {
    bool known = false;
    for (const std::string_view f : kFields) known = known || it.key() == f;
    if (!known) refuse(it.key(), "names no field of StackPlan");
  }
  if (!d.contains("robot_name")) refuse("robot_name", "is required");
  StackPlan p;
  p.robot_name = text_member(d["robot_name"], "robot_name");
  // An absent member keeps the struct's default, so a plan without "distro" gets "humble"; an
  // explicit null is refused, as it is not a text.
  if (d.contains("distro")) p.distro = text_member(d["distro"], "distro");
  if (d.contains("sim")) p.sim = text_member(d["sim"], "sim");
  if (d.contains("packages")) p.packages = texts_member(d["packages"], "packages");
  if (d.contains("controllers")) p.controllers = objects_member(d["controllers"], "controllers");
  // Here null means the same as absent, because to_dict writes null for a plan without
  // localization and that output must read back.
  if (d.contains("localization") && !d["localization"].is_null()) {
    p.localization = text_member(d["localization"], "localization");
  }
  if (d.contains("navigation")) p.navigation = object_or_null_member(d["navigation"], "navigation");
  if (d.contains("manipulation")) p.manipulation = object_or_null_member(d["manipulation"], "manipulation");
  if (d.contains("perception")) p.perception = objects_member(d["perception"], "perception");
  if (d.contains("launch_order")) p.launch_order = texts_member(d["launch_order"], "launch_order");
  if (d.contains("notes")) p.notes = texts_member(d["notes"], "notes");
  return p;
}

StackPlan validate_stack_plan(const Json& payload) {
  StackPlan p = StackPlan::from_dict(payload);
  p.validate();
  return p;
}

}  // namespace kinemora::ros2
