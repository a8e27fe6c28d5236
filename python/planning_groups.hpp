#pragma once
// Planning groups as Python hands them over: the mappings that
// kinemora.export.build_planning_groups returns ("name", "joints", on a
// limb group "endEffectorLink", on a gripper group "parentGroup" and "parentLink"), read back by every binding
// that takes groups, so the MoveIt texts of a caller's groups are those its export writes.
#include "casters.hpp"

#include <string>
#include <vector>

#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/ros2/contract.hpp"

namespace kinemora::python {

// "name" is required (KeyError without it); "joints" (a list of texts),
// "endEffectorLink", "parentGroup" and "parentLink" (texts) may be absent or None. A value of the wrong type
// is a ValueError naming the group and the key.
inline std::vector<formats::PlanningGroup> planning_groups(const py::object& groups) {
  std::vector<formats::PlanningGroup> out;
  const Json list = python_to_json(groups);
  if (!list.is_array()) throw py::value_error("planning_groups must be a list of mappings, got " + list.dump());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& g = list[i];
    if (!g.is_object() || !g.contains("name")) throw ros2::MissingKeyError("planning group has no 'name'");
    const auto wrong = [&](const char* key, const char* expected) {
      return py::value_error("planning_groups[" + std::to_string(i) + "]['" + key + "']: expected " + expected +
                             ", got " + g[key].dump());
    };
    formats::PlanningGroup group;
    if (!g["name"].is_string()) throw wrong("name", "a str");
    group.name = g["name"].get<std::string>();
    if (g.contains("joints") && !g["joints"].is_null()) {
      const Json& joints = g["joints"];
      if (!joints.is_array()) throw wrong("joints", "a list of str");
      for (const Json& name : joints) {
        if (!name.is_string()) throw wrong("joints", "a list of str");
        group.joints.push_back(name.get<std::string>());
      }
    }
    if (g.contains("endEffectorLink") && !g["endEffectorLink"].is_null()) {
      if (!g["endEffectorLink"].is_string()) throw wrong("endEffectorLink", "a str or None");
      group.end_effector_link = g["endEffectorLink"].get<std::string>();
    }
    if (g.contains("parentGroup") && !g["parentGroup"].is_null()) {
      if (!g["parentGroup"].is_string()) throw wrong("parentGroup", "a str or None");
      group.parent_group = g["parentGroup"].get<std::string>();
    }
    if (g.contains("parentLink") && !g["parentLink"].is_null()) {
      if (!g["parentLink"].is_string()) throw wrong("parentLink", "a str or None");
      group.parent_link = g["parentLink"].get<std::string>();
    }
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace kinemora::python
