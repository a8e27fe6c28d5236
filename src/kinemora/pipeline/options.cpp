#include "kinemora/pipeline/options.hpp"

#include <algorithm>
#include <stdexcept>

namespace kinemora::pipeline {
namespace {

// (JSON key, member) for every field, in field order.
#define KINEMORA_OPTION_FIELDS(X)                                                                                      \
  X("robot_name", robot_name)                                                                                          \
  X("collision", collision)                                                                                            \
  X("coacd_threshold", coacd_threshold) X("max_pieces", max_pieces) X("write_zip", write_zip) X(                       \
      "log_dataset", log_dataset) X("collect_uploads", collect_uploads) X("write_review", write_review) X("record_id", \
                                                                                                          record_id)   \
      X("robot_class", robot_class) X("static_base", static_base) X("use_schema", use_schema) X(                       \
          "repair_topology", repair_topology) X("auto_segment_monolith",                                               \
                                                auto_segment_monolith) X("normalize", normalize) X("simplify_meshes",  \
                                                                                                   simplify_meshes)    \
          X("max_faces", max_faces) X("visual_simplify", visual_simplify) X("visual_max_faces", visual_max_faces) X(   \
              "use_library", use_library) X("catalog_path", catalog_path) X("drop_duplicates", drop_duplicates)        \
              X("ignore_fasteners", ignore_fasteners) X("ignore_servo_cases", ignore_servo_cases) X(                   \
                  "ignore_sensors", ignore_sensors) X("demote_multibolt", demote_multibolt) X("consolidate_rigid",     \
                                                                                              consolidate_rigid)       \
                  X("consolidate_subassemblies", consolidate_subassemblies) X(                                         \
                      "subassembly_gate_max_confidence",                                                               \
                      subassembly_gate_max_confidence) X("collapse_coaxial",                                           \
                                                         collapse_coaxial) X("detect_gears", detect_gears)             \
                      X("detect_spherical",                                                                            \
                        detect_spherical) X("detect_planar", detect_planar) X("detect_screw", detect_screw)            \
                          X("detect_wheels", detect_wheels) X("detect_rotors", detect_rotors) X(                       \
                              "ignore_structural",                                                                     \
                              ignore_structural) X("use_priors", use_priors)                                           \
                              X("summarize_names", summarize_names) X("propagate_instances", propagate_instances) X(   \
                                  "size_gated_collision",                                                              \
                                  size_gated_collision) X("collision_detailed", collision_detailed)                    \
                                  X("collision_primitive", collision_primitive) X("validate_sim", validate_sim) X(     \
                                      "compute_mobility",                                                              \
                                      compute_mobility) X("sim_demote", sim_demote)                                    \
                                      X("sim_repair", sim_repair)                                                      \
                                          X("sim_estimate_limits", sim_estimate_limits) X("export_ros2", export_ros2)  \
                                              X("export_gazebo_control", export_gazebo_control) X(                     \
                                                  "export_moveit",                                                     \
                                                  export_moveit) X("export_sdf",                                       \
                                                                   export_sdf) X("export_usd", export_usd)             \
                                                  X("export_mjcf", export_mjcf) X("export_drake", export_drake) X(     \
                                                      "export_world",                                                  \
                                                      export_world) X("user_sensors", user_sensors)                    \
                                                      X("material",                                                    \
                                                        material) X("auto_material_density", auto_material_density)    \
                                                          X("write_provenance",                                        \
                                                            write_provenance) X("verify_roundtrip", verify_roundtrip)  \
                                                              X("max_file_mb", max_file_mb) X("max_parts", max_parts)  \
                                                                  X("degrade_collision_above",                         \
                                                                    degrade_collision_above) X("fast_collision_above", \
                                                                                               fast_collision_above)   \
                                                                      X("collision_fast", collision_fast) X(           \
                                                                          "partial_on_collision_error",                \
                                                                          partial_on_collision_error)                  \
                                                                          X("ground",                                  \
                                                                            ground) X("orient_up", orient_up) X("keep_frame", keep_frame)          \
                                                                              X("extra_rotation", extra_rotation)      \
                                                                                  X("write_original",                  \
                                                                                    write_original) X("write_simspec", \
                                                                                                      write_simspec)   \
                                                                                      X("template", template_id) X(    \
                                                                                          "calibrate_confidence",      \
                                                                                          calibrate_confidence)        \
                                                                                          X("calibration_path",        \
                                                                                            calibration_path)          \
                                                                                              X("default_actuated",    \
                                                                                                default_actuated)      \
                                                                                                  X("vlm_assist",      \
                                                                                                    vlm_assist)        \
                                                                                                      X("vlm_model",   \
                                                                                                        vlm_model)

[[noreturn]] void bad_value(const std::string& key, const char* expected) {
  throw std::invalid_argument("PipelineOptions." + key + ": expected " + expected);
}

Json encode(bool v) { return v; }
Json encode(int v) { return v; }
Json encode(double v) { return v; }
Json encode(const std::string& v) { return v; }
Json encode(const std::vector<Json>& v) { return Json(v); }
Json encode(const std::vector<std::vector<double>>& v) { return Json(v); }
template <typename T>
Json encode(const std::optional<T>& v) {
  return v ? encode(*v) : Json();
}

void decode(const std::string& key, const Json& j, bool& out) {
  if (!j.is_boolean()) bad_value(key, "true or false");
  out = j.get<bool>();
}
void decode(const std::string& key, const Json& j, int& out) {
  if (!j.is_number_integer()) bad_value(key, "a whole number");
  out = j.get<int>();
}
void decode(const std::string& key, const Json& j, double& out) {
  if (!j.is_number()) bad_value(key, "a number");
  out = j.get<double>();
}
void decode(const std::string& key, const Json& j, std::string& out) {
  if (!j.is_string()) bad_value(key, "a text");
  out = j.get<std::string>();
}
void decode(const std::string& key, const Json& j, std::vector<Json>& out) {
  if (!j.is_array()) bad_value(key, "a list");
  out = j.get<std::vector<Json>>();
}
void decode(const std::string& key, const Json& j, std::vector<std::vector<double>>& out) {
  if (!j.is_array()) bad_value(key, "a list of rows");
  out.clear();
  for (const auto& row : j) {
    if (!row.is_array()) bad_value(key, "a list of rows");
    std::vector<double> r;
    for (const auto& x : row) {
      if (!x.is_number()) bad_value(key, "rows of numbers");
      r.push_back(x.get<double>());
    }
    out.push_back(std::move(r));
  }
}
template <typename T>
void decode(const std::string& key, const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  decode(key, j, value);
  out = std::move(value);
}

// The Python spelling of a field's type in the JSON form.
std::string type_text(const bool*) { return "bool"; }
std::string type_text(const int*) { return "int"; }
std::string type_text(const double*) { return "float"; }
std::string type_text(const std::string*) { return "str"; }
std::string type_text(const std::vector<Json>*) { return "list[dict]"; }
std::string type_text(const std::vector<std::vector<double>>*) { return "list[list[float]]"; }
template <typename T>
std::string type_text(const std::optional<T>*) {
  return type_text(static_cast<const T*>(nullptr)) + " | None";
}

}  // namespace

const std::vector<std::string>& option_field_types() {
#define KINEMORA_TYPE(key, member) type_text(static_cast<const decltype(PipelineOptions::member)*>(nullptr)),
  static const std::vector<std::string> types = {KINEMORA_OPTION_FIELDS(KINEMORA_TYPE)};
#undef KINEMORA_TYPE
  return types;
}

const std::vector<std::string>& option_field_names() {
#define KINEMORA_NAME(key, member) key,
  static const std::vector<std::string> names = {KINEMORA_OPTION_FIELDS(KINEMORA_NAME)};
#undef KINEMORA_NAME
  return names;
}

PipelineOptions with(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change) {
  PipelineOptions copy = options;
  if (change) change(copy);
  return copy;
}

Json to_json(const PipelineOptions& options) {
  Json out = Json::object();
#define KINEMORA_ENCODE(key, member) out[key] = encode(options.member);
  KINEMORA_OPTION_FIELDS(KINEMORA_ENCODE)
#undef KINEMORA_ENCODE
  return out;
}

PipelineOptions options_from_json(const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("PipelineOptions: expected a JSON object");
  const auto& names = option_field_names();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) == names.end())
      throw std::invalid_argument("PipelineOptions: unknown field '" + it.key() + "'");
  }
  PipelineOptions options;
#define KINEMORA_DECODE(key, member) \
  if (value.contains(key)) decode(key, value.at(key), options.member);
  KINEMORA_OPTION_FIELDS(KINEMORA_DECODE)
#undef KINEMORA_DECODE
  return options;
}

bool is_unset(const std::optional<std::string>& text) noexcept { return !text || text->empty(); }

}  // namespace kinemora::pipeline
