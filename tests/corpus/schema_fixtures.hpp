/*
 * Builds the inputs that the corpus tests feed to the code under test: library entries and robot
 * rows as JSON values, a library file on disk and the path of a stored expected output. The
 * entries go through the file writer when a test needs a real library, while rows are used in
 * memory or serialised by the test itself.
 */
#pragma once
// Small archetype libraries and corpus robot rows for the schema mining and
// grounding tests, written in code.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"

namespace kinemora::testing {

// One library entry; `roles` are token lists, one role each.
inline Json archetype(const std::string& id, const std::vector<std::string>& names,
                      const std::map<std::string, std::pair<long long, long long>>& dof,
                      const std::vector<std::vector<std::string>>& roles = {},
                      const std::vector<std::string>& aliases = {}) {
  Json entry = {{"id", id}, {"names", names}, {"aliases", aliases}};
  // An empty map leaves the key out altogether instead of writing an empty object, which lets a
  // test see where a refinement inserts a new "dof".
  if (!dof.empty()) {
    entry["dof"] = Json::object();
    for (const auto& [key, range] : dof) entry["dof"][key] = Json::array({range.first, range.second});
  }
  if (!roles.empty()) {
    entry["roles"] = Json::array();
    for (std::size_t i = 0; i < roles.size(); ++i)
      entry["roles"].push_back({{"role", "role" + std::to_string(i)}, {"tokens", roles[i]}});
  }
  return entry;
}

// `dir`/archetypes.json holding {"version": 1, "archetypes": entries}.
inline std::filesystem::path write_library(const std::filesystem::path& dir, const std::vector<Json>& entries) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "archetypes.json";
  write_text_atomic(path, corpus::python_json(Json{{"version", 1}, {"archetypes", entries}}, 2) + "\n");
  return path;
}

// A corpus robots-table row.
inline Json robot_row(const std::string& robot, const std::string& robot_class, long long movable,
                      const std::vector<std::string>& tokens = {}) {
  // The one count fills both "movable" and "revolute", so a test can declare its range under
  // either key and measure the same numbers.
  return Json{{"robot", robot}, {"repo", "zoo"}, {"robot_class", robot_class},
              {"dof", {{"movable", movable}, {"revolute", movable}, {"prismatic", 0}, {"continuous", 0}}},
              {"tokens", tokens}};
}

inline std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(KINEMORA_SOURCE_DIR) / "tests/corpus/golden" / name;
}

}  // namespace kinemora::testing
