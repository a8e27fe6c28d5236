#pragma once
// PipelineOptions: every switch, limit and name of one conversion, as five
// records by stage (input, derivation, collision, physics, output).
//
// A default-constructed record holds every default. Stages only read it: a
// stage that needs other values works on a changed copy (`with`), so a caller
// may reuse one record for many conversions. A stage that needs only its own
// part takes that record (a PipelineOptions is each of the five).
//
// Writers are chosen by name: `formats` holds the exporter names asked for
// (export/format_table.hpp; pipeline/writers.hpp). The older switches
// export_ros2, export_sdf, ... (each format's JSON alias in that table) are
// aliases of "<name> in formats" in the JSON form and in Python. export_moveit stays a choice of its own: absent lets finalize
// decide.
//
// KINEMORA_PIPELINE_OPTION_FIELDS is the one field list, in JSON order; it
// drives the JSON form, the field names and types Python binds and documents,
// and the command line's reading of its arguments. Each row is
//   FIELD(stage, "key", member, "command line") a field of <stage>Options;
//   FORMAT(exporter)                            the format's JSON alias (format table) for
//                                               its exporter name in formats;
//   LATE(stage, "key", member, "command line")  a field the JSON form writes only when
//                                               leaving it out would lose its value, so a
//                                               document of a plain run reads as before.
// The command-line column says which parsed argument sets the field: "dest"
// (the value as given), "!dest" (the flag negated), "?dest" (text "true" /
// "false", anything else absent) or "dest=value" (whether the text is that
// value); empty when no argument does.
//
// JSON form (to_json / options_from_json): one object with every field under
// its own name, in field order, absent values as null. It exists so a child
// process can receive the exact options of a conversion. Reading accepts any
// subset of the fields (the rest keep their defaults) and refuses an unknown
// key or a value of the wrong type with std::invalid_argument naming the
// field; "formats" is read before its aliases, so an alias given beside it
// decides its own name.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/export/format_table.hpp"
#include "kinemora/json.hpp"

namespace kinemora::pipeline {

// Reading and preparing the input: limits, units, placement.
struct InputOptions {
  bool auto_segment_monolith = false;  // read only by the job runner
  bool normalize = true;
  double max_file_mb = 200.0;  // 1 MB = 1048576 bytes
  int max_parts = 2000;
  int degrade_collision_above = 400;
  int fast_collision_above = 60;
  bool ground = true;
  bool orient_up = true;
  // Keep the input's frame and place: neither orient_up nor ground runs.
  bool keep_frame = false;
  // 3x3 rotation applied by apply only; anything not 3x3 is ignored there.
  std::optional<std::vector<std::vector<double>>> extra_rotation;

  bool operator==(const InputOptions&) const = default;
};

// The process environment's switches for what an option switches too, read
// when an options record is made (where a conversion's options are made: the
// command line, Python, the service and its child, a review document read
// back), never by the stages: KINEMORA_NO_PRIORS=1 turns both prior passes
// off beside use_priors, KINEMORA_NO_MOTION_PRIORS=1 the motion-prior pass.
// Not in the field list: the JSON form and the review document hold what was
// asked for, and a child process reads its own environment.
struct EnvironmentSwitches {
  bool priors = true;
  bool motion_priors = true;

  static EnvironmentSwitches from_environment();
  bool operator==(const EnvironmentSwitches&) const = default;
};

// The joint-derivation stage: its passes and what they read.
struct DerivationOptions {
  std::optional<std::string> robot_class;
  bool use_schema = true;
  bool repair_topology = true;
  bool use_library = true;
  std::optional<std::string> catalog_path;
  bool drop_duplicates = true;
  bool ignore_fasteners = true;
  bool ignore_servo_cases = true;
  bool ignore_sensors = true;
  bool demote_multibolt = true;
  bool consolidate_rigid = true;
  bool consolidate_subassemblies = true;
  double subassembly_gate_max_confidence = 0.84;
  bool collapse_coaxial = true;
  bool detect_gears = true;
  bool detect_spherical = true;
  bool detect_planar = true;
  bool detect_screw = true;
  bool detect_wheels = true;
  bool detect_rotors = true;
  bool ignore_structural = true;
  bool use_priors = true;
  bool summarize_names = true;
  bool propagate_instances = true;
  bool default_actuated = true;
  std::optional<bool> vlm_assist;
  std::optional<std::string> vlm_model;
  std::vector<std::string> disabled_passes;  // pass names switched off
  EnvironmentSwitches environment = EnvironmentSwitches::from_environment();

  bool operator==(const DerivationOptions&) const = default;
};

// Display meshes and collision geometry.
struct CollisionOptions {
  bool collision = true;
  double coacd_threshold = 0.05;
  int max_pieces = 32;
  bool simplify_meshes = false;
  int max_faces = 8000;
  std::optional<bool> visual_simplify;
  int visual_max_faces = 3000;
  bool size_gated_collision = true;
  bool collision_detailed = false;
  bool collision_primitive = false;
  bool collision_fast = false;
  bool partial_on_collision_error = true;

  bool operator==(const CollisionOptions&) const = default;
};

// Mass properties, the fixed base and the physics screen.
struct PhysicsOptions {
  std::optional<bool> static_base;
  bool validate_sim = true;
  bool compute_mobility = true;
  bool sim_demote = false;
  bool sim_repair = false;
  bool sim_estimate_limits = true;
  std::optional<std::string> material;
  bool auto_material_density = true;

  bool operator==(const PhysicsOptions&) const = default;
};

// What is written: names, writers, side files, logs and the review gate.
struct OutputOptions {
  std::optional<std::string> robot_name;
  bool write_zip = true;
  bool log_dataset = true;
  bool collect_uploads = true;
  bool write_review = true;
  std::optional<std::string> record_id;
  std::set<std::string> formats;  // exporter names asked for
  bool export_gazebo_control = false;
  std::optional<bool> export_moveit;
  std::vector<Json> user_sensors;  // each {"link", "type", optional "name", "spec"}
  bool write_provenance = true;
  bool verify_roundtrip = false;
  bool write_original = true;
  bool write_simspec = true;
  std::optional<std::string> template_id;  // JSON key "template"
  bool calibrate_confidence = true;
  std::optional<std::string> calibration_path;
  // The upload corpus records the input's full path, not only its file name.
  bool upload_full_paths = false;

  // Whether the writer `name` was asked for.
  bool wants_format(const std::string& name) const { return formats.count(name) > 0; }

  bool operator==(const OutputOptions&) const = default;
};

struct PipelineOptions : InputOptions, DerivationOptions, CollisionOptions, PhysicsOptions, OutputOptions {
  bool operator==(const PipelineOptions&) const = default;
};

#define KINEMORA_PIPELINE_OPTION_FIELDS(FIELD, FORMAT, LATE)                                                                      \
  FIELD(Output, "robot_name", robot_name, "name")                                                                           \
  FIELD(Collision, "collision", collision, "!no_collision")                                                                 \
  FIELD(Collision, "coacd_threshold", coacd_threshold, "threshold")                                                         \
  FIELD(Collision, "max_pieces", max_pieces, "max_pieces")                                                                  \
  FIELD(Output, "write_zip", write_zip, "!no_zip")                                                                          \
  FIELD(Output, "log_dataset", log_dataset, "!no_log")                                                                      \
  FIELD(Output, "collect_uploads", collect_uploads, "!no_upload_corpus")                                                                     \
  FIELD(Output, "write_review", write_review, "!no_review")                                                                 \
  FIELD(Output, "record_id", record_id, "")                                                                                 \
  FIELD(Derivation, "robot_class", robot_class, "robot_class")                                                              \
  FIELD(Physics, "static_base", static_base, "?static_base")                                                                \
  FIELD(Derivation, "use_schema", use_schema, "!no_schema")                                                                 \
  FIELD(Derivation, "repair_topology", repair_topology, "")                                                                 \
  FIELD(Input, "auto_segment_monolith", auto_segment_monolith, "")                                                          \
  FIELD(Input, "normalize", normalize, "")                                                                                  \
  FIELD(Collision, "simplify_meshes", simplify_meshes, "simplify")                                                          \
  FIELD(Collision, "max_faces", max_faces, "max_faces")                                                                     \
  FIELD(Collision, "visual_simplify", visual_simplify, "")                                                                  \
  FIELD(Collision, "visual_max_faces", visual_max_faces, "")                                                                \
  FIELD(Derivation, "use_library", use_library, "")                                                                         \
  FIELD(Derivation, "catalog_path", catalog_path, "")                                                                       \
  FIELD(Derivation, "drop_duplicates", drop_duplicates, "")                                                                 \
  FIELD(Derivation, "ignore_fasteners", ignore_fasteners, "!keep_fasteners")                                                \
  FIELD(Derivation, "ignore_servo_cases", ignore_servo_cases, "")                                                           \
  FIELD(Derivation, "ignore_sensors", ignore_sensors, "")                                                                   \
  FIELD(Derivation, "demote_multibolt", demote_multibolt, "")                                                               \
  FIELD(Derivation, "consolidate_rigid", consolidate_rigid, "")                                                             \
  FIELD(Derivation, "consolidate_subassemblies", consolidate_subassemblies, "!no_consolidate_subassemblies")                \
  FIELD(Derivation, "subassembly_gate_max_confidence", subassembly_gate_max_confidence, "subassembly_gate_max_confidence")  \
  FIELD(Derivation, "collapse_coaxial", collapse_coaxial, "")                                                               \
  FIELD(Derivation, "detect_gears", detect_gears, "")                                                                       \
  FIELD(Derivation, "detect_spherical", detect_spherical, "")                                                               \
  FIELD(Derivation, "detect_planar", detect_planar, "")                                                                     \
  FIELD(Derivation, "detect_screw", detect_screw, "")                                                                       \
  FIELD(Derivation, "detect_wheels", detect_wheels, "")                                                                     \
  FIELD(Derivation, "detect_rotors", detect_rotors, "")                                                                     \
  FIELD(Derivation, "ignore_structural", ignore_structural, "")                                                             \
  FIELD(Derivation, "use_priors", use_priors, "")                                                                           \
  FIELD(Derivation, "summarize_names", summarize_names, "")                                                                 \
  FIELD(Derivation, "propagate_instances", propagate_instances, "")                                                         \
  FIELD(Collision, "size_gated_collision", size_gated_collision, "")                                                        \
  FIELD(Collision, "collision_detailed", collision_detailed, "collision=coacd")                                             \
  FIELD(Collision, "collision_primitive", collision_primitive, "collision=primitive")                                       \
  FIELD(Physics, "validate_sim", validate_sim, "")                                                                          \
  FIELD(Physics, "compute_mobility", compute_mobility, "")                                                                  \
  FIELD(Physics, "sim_demote", sim_demote, "")                                                                              \
  FIELD(Physics, "sim_repair", sim_repair, "sim_repair")                                                                    \
  FIELD(Physics, "sim_estimate_limits", sim_estimate_limits, "")                                                            \
  FORMAT(formats::kRos2)                                                                                                    \
  FIELD(Output, "export_gazebo_control", export_gazebo_control, "gazebo_control")                                           \
  FIELD(Output, "export_moveit", export_moveit, "?moveit")                                                                  \
  FORMAT(formats::kSdf)                                                                                                     \
  FORMAT(formats::kUsd)                                                                                                     \
  FORMAT(formats::kMjcf)                                                                                                    \
  FORMAT(formats::kDrake)                                                                                                   \
  FORMAT(formats::kWorld)                                                                                                   \
  FIELD(Output, "user_sensors", user_sensors, "")                                                                           \
  FIELD(Physics, "material", material, "material")                                                                          \
  FIELD(Physics, "auto_material_density", auto_material_density, "")                                                        \
  FIELD(Output, "write_provenance", write_provenance, "")                                                                   \
  FIELD(Output, "verify_roundtrip", verify_roundtrip, "verify")                                                             \
  FIELD(Input, "max_file_mb", max_file_mb, "max_input_mb")                                                                  \
  FIELD(Input, "max_parts", max_parts, "")                                                                                  \
  FIELD(Input, "degrade_collision_above", degrade_collision_above, "")                                                      \
  FIELD(Input, "fast_collision_above", fast_collision_above, "")                                                            \
  FIELD(Collision, "collision_fast", collision_fast, "")                                                                    \
  FIELD(Collision, "partial_on_collision_error", partial_on_collision_error, "")                                            \
  FIELD(Input, "ground", ground, "")                                                                                        \
  FIELD(Input, "orient_up", orient_up, "")                                                                                  \
  FIELD(Input, "extra_rotation", extra_rotation, "")                                                                        \
  FIELD(Output, "write_original", write_original, "")                                                                       \
  FIELD(Output, "write_simspec", write_simspec, "")                                                                         \
  FIELD(Output, "template", template_id, "template")                                                                        \
  FIELD(Output, "calibrate_confidence", calibrate_confidence, "")                                                           \
  FIELD(Output, "calibration_path", calibration_path, "")                                                                   \
  FIELD(Derivation, "default_actuated", default_actuated, "")                                                               \
  FIELD(Derivation, "vlm_assist", vlm_assist, "vlm")                                                                        \
  FIELD(Derivation, "vlm_model", vlm_model, "")                                                                             \
  LATE(Output, "formats", formats, "")                                                                                   \
  LATE(Derivation, "disabled_passes", disabled_passes, "")                                                               \
  LATE(Output, "upload_full_paths", upload_full_paths, "upload_full_paths")                                              \
  LATE(Input, "keep_frame", keep_frame, "keep_frame")

// The field names in field order, as the JSON form spells them (aliases included).
const std::vector<std::string>& option_field_names();
// Their types as Python spells them ("bool", "str | None", ...), same order.
const std::vector<std::string>& option_field_types();
// The command-line column of each field, same order.
const std::vector<std::string>& option_field_arguments();
// The aliases of exporter names: (key, exporter name), in field order.
const std::vector<std::pair<std::string, std::string>>& option_format_aliases();

// The JSON value of the field `key` (std::out_of_range when there is none);
// a LATE field is given whether or not to_json would write it.
Json option_value(const PipelineOptions& options, const std::string& key);

// A copy of `options` with `change` applied to it; `options` is untouched.
PipelineOptions with(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change);

Json to_json(const PipelineOptions& options);
PipelineOptions options_from_json(const Json& value);

// True when `text` is absent or empty (an unset text option).
bool is_unset(const std::optional<std::string>& text) noexcept;

}  // namespace kinemora::pipeline
