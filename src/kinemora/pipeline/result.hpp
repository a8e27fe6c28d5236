#pragma once
// ConversionResult: what one conversion hands back.
//
// The files the writers made sit in `outputs` under the writer's (exporter's)
// name (export/format_table.hpp), in the order they were written; the reports of
// the stages that ran sit in `reports` under the stage's name ("roundtrip",
// "physics_screen", ...). A writer or stage that made nothing leaves no
// entry. `gate` is the review gate of the final joints, the same one the
// review document holds; every convert entry sets it, apply does not.
//
// KINEMORA_CONVERSION_RESULT_FIELDS is the record's one field list, in field
// order: FIELD(member) for a member, OUTPUT(name) for an entry of `outputs`
// (its attribute is the format's result key in export/format_table.hpp) and
// REPORT(attribute, name) for an entry of `reports` known under an attribute
// name of its own (the Python record's names). The bindings are
// generated from it.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/export/format_table.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::pipeline {

// Values by name, in the order each name was first set.
template <class T>
class NamedValues {
 public:
  void set(const std::string& name, T value) {
    for (auto& [n, v] : entries_)
      if (n == name) {
        v = std::move(value);
        return;
      }
    entries_.emplace_back(name, std::move(value));
  }
  // Sets the entry, or removes it when `value` is none.
  void set(const std::string& name, std::optional<T> value) {
    if (value) {
      set(name, std::move(*value));
    } else {
      erase(name);
    }
  }
  void erase(const std::string& name) {
    std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
  }
  const T* find(const std::string& name) const {
    for (const auto& [n, v] : entries_)
      if (n == name) return &v;
    return nullptr;
  }
  std::optional<T> get(const std::string& name) const {
    const T* v = find(name);
    return v ? std::optional<T>(*v) : std::nullopt;
  }
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool operator==(const NamedValues&) const = default;

 private:
  std::vector<std::pair<std::string, T>> entries_;
};

#define KINEMORA_CONVERSION_RESULT_FIELDS(FIELD, OUTPUT, REPORT) \
  FIELD(robot_name)                                              \
  FIELD(urdf_path)                                               \
  FIELD(mesh_dir)                                                \
  FIELD(num_links)                                               \
  FIELD(num_joints)                                              \
  FIELD(validation_warnings)                                     \
  FIELD(inertia_quality)                                         \
  FIELD(joints)                                                  \
  REPORT(sim_report, "physics_screen")                           \
  REPORT(sim_repair, "sim_repair")                               \
  FIELD(loop_joints)                                             \
  OUTPUT(formats::kSdf)                                          \
  OUTPUT(formats::kUsd)                                          \
  OUTPUT(formats::kMjcf)                                         \
  OUTPUT(formats::kDrake)                                        \
  OUTPUT(formats::kRos2)                                         \
  OUTPUT(formats::kWorld)                                        \
  OUTPUT(formats::kMoveit)                                       \
  OUTPUT(formats::kDiffDrive)                                    \
  FIELD(sensors)                                                 \
  REPORT(roundtrip, "roundtrip")                                 \
  REPORT(template_report, "template_check")                      \
  REPORT(simspec, "simspec")                                     \
  FIELD(drive_pairs)                                             \
  REPORT(vlm_report, "vlm")                                      \
  REPORT(schema_report, "schema")                                \
  REPORT(role_report, "roles")                                   \
  REPORT(warm_start, "similar_robots")                           \
  FIELD(cut_planes)                                              \
  REPORT(mobility_report, "mobility")                            \
  FIELD(ports)                                                   \
  FIELD(dropped_parts)                                           \
  REPORT(rotation, "orient")                                     \
  REPORT(transform, "transform")

struct ConversionResult {
  std::string robot_name;
  std::filesystem::path urdf_path;
  std::filesystem::path mesh_dir;
  int num_links = 0;
  int num_joints = 0;
  std::vector<std::string> validation_warnings;
  std::vector<Json> inertia_quality;
  std::vector<JointPrediction> joints;
  std::vector<JointPrediction> loop_joints;
  std::vector<Json> sensors;
  std::vector<Json> drive_pairs;
  std::vector<Json> cut_planes;
  std::vector<Json> ports;
  std::vector<Json> dropped_parts;
  NamedValues<std::filesystem::path> outputs;  // by writer name, in the order written
  // By stage name; "orient" is the turn applied to the input, "transform"
  // its whole placement (turn and grounding shift, orient::transform_report:
  // output = rotation * input + translation).
  NamedValues<Json> reports;
  std::optional<review::GateSummary> gate;

  // The file or folder writer `name` made, none when it made nothing.
  std::optional<std::filesystem::path> output(const std::string& name) const { return outputs.get(name); }
  // The report of stage `name`, null when the stage made none.
  const Json* report(const std::string& name) const { return reports.find(name); }

  // Every written description format keyed by its writer's name: the URDF
  // always, then the outputs present on disk at the time of the call, files
  // before folders, each in the order written.
  std::vector<std::pair<std::string, std::filesystem::path>> format_paths() const;
};

}  // namespace kinemora::pipeline
