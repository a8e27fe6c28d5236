#pragma once
// PipelineOptions: every switch, limit and name of one conversion, as one
// record per stage (load, derivation, orient, finalize's collision, physics
// and output, record), each declared in its stage's own header.
//
// A default-constructed record holds every default. Stages only read their
// own record: what a stage decides goes into its output (LoadPlan,
// FinalizePlan), never back into the options, and an entry that needs other
// values works on a changed copy (`with`), so a caller may reuse one record
// for many conversions.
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
//   FIELD(stage, "key", member, "command line") a field of the record PipelineOptions::<stage>;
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
// key, a value of the wrong type or one out of its range (check_options,
// option_checks.hpp) with std::invalid_argument naming the field; to_json
// writes any record as it is. "formats" is read before its aliases, so an alias given beside it
// decides its own name.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/export/format_table.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/derive_stage.hpp"
#include "kinemora/pipeline/finalize_stage.hpp"
#include "kinemora/pipeline/load_stage.hpp"
#include "kinemora/pipeline/orient_stage.hpp"
#include "kinemora/pipeline/record_stage.hpp"

namespace kinemora::pipeline {

// The records of the stages, one member each; the field list below names the
// member each field belongs to.
struct PipelineOptions {
  InputOptions input;             // load (load_stage.hpp)
  DerivationOptions derivation;   // joint derivation (derive_stage.hpp)
  OrientOptions orient;           // orientation and grounding (orient_stage.hpp)
  CollisionOptions collision;     // finalize: display meshes and collision (finalize_stage.hpp)
  PhysicsOptions physics;         // finalize: mass, base, physics screen
  OutputOptions output;           // finalize: names, writers, side files
  RecordOptions record;           // review document, logs (record_stage.hpp)

  // What finalize reads, with the load stage's decisions `load` (none: the
  // options' own values, plan_as_given).
  FinalizeOptions finalize_options(const LoadPlan& load) const;
  FinalizeOptions finalize_options() const { return finalize_options(plan_as_given()); }
  // The load stage's plan when it decides nothing: the options' own values.
  LoadPlan plan_as_given() const;

  bool operator==(const PipelineOptions&) const = default;
};

#define KINEMORA_PIPELINE_OPTION_FIELDS(FIELD, FORMAT, LATE)                                                                \
  FIELD(output, "robot_name", robot_name, "name")                                                                           \
  FIELD(collision, "collision", collision, "!no_collision")                                                                 \
  FIELD(collision, "coacd_threshold", coacd_threshold, "threshold")                                                         \
  FIELD(collision, "max_pieces", max_pieces, "max_pieces")                                                                  \
  FIELD(output, "write_zip", write_zip, "!no_zip")                                                                          \
  FIELD(record, "log_dataset", log_dataset, "!no_log")                                                                      \
  FIELD(record, "collect_uploads", collect_uploads, "!no_upload_corpus")                                                    \
  FIELD(record, "write_review", write_review, "!no_review")                                                                 \
  FIELD(record, "record_id", record_id, "")                                                                                 \
  FIELD(derivation, "robot_class", robot_class, "robot_class")                                                              \
  FIELD(physics, "static_base", static_base, "?static_base")                                                                \
  FIELD(derivation, "use_schema", use_schema, "!no_schema")                                                                 \
  FIELD(derivation, "repair_topology", repair_topology, "")                                                                 \
  FIELD(input, "auto_segment_monolith", auto_segment_monolith, "")                                                          \
  FIELD(input, "normalize", normalize, "")                                                                                  \
  FIELD(collision, "simplify_meshes", simplify_meshes, "simplify")                                                          \
  FIELD(collision, "max_faces", max_faces, "max_faces")                                                                     \
  FIELD(collision, "visual_simplify", visual_simplify, "")                                                                  \
  FIELD(collision, "visual_max_faces", visual_max_faces, "")                                                                \
  FIELD(derivation, "use_library", use_library, "")                                                                         \
  FIELD(derivation, "catalog_path", catalog_path, "")                                                                       \
  FIELD(derivation, "drop_duplicates", drop_duplicates, "")                                                                 \
  FIELD(derivation, "ignore_fasteners", ignore_fasteners, "!keep_fasteners")                                                \
  FIELD(derivation, "ignore_servo_cases", ignore_servo_cases, "")                                                           \
  FIELD(derivation, "ignore_sensors", ignore_sensors, "")                                                                   \
  FIELD(derivation, "demote_multibolt", demote_multibolt, "")                                                               \
  FIELD(derivation, "consolidate_rigid", consolidate_rigid, "")                                                             \
  FIELD(derivation, "consolidate_subassemblies", consolidate_subassemblies, "!no_consolidate_subassemblies")                \
  FIELD(derivation, "subassembly_gate_max_confidence", subassembly_gate_max_confidence, "subassembly_gate_max_confidence")  \
  FIELD(derivation, "collapse_coaxial", collapse_coaxial, "")                                                               \
  FIELD(derivation, "detect_gears", detect_gears, "")                                                                       \
  FIELD(derivation, "detect_spherical", detect_spherical, "")                                                               \
  FIELD(derivation, "detect_planar", detect_planar, "")                                                                     \
  FIELD(derivation, "detect_screw", detect_screw, "")                                                                       \
  FIELD(derivation, "detect_wheels", detect_wheels, "")                                                                     \
  FIELD(derivation, "detect_rotors", detect_rotors, "")                                                                     \
  FIELD(derivation, "ignore_structural", ignore_structural, "")                                                             \
  FIELD(derivation, "use_priors", use_priors, "")                                                                           \
  FIELD(derivation, "summarize_names", summarize_names, "")                                                                 \
  FIELD(derivation, "propagate_instances", propagate_instances, "")                                                         \
  FIELD(collision, "size_gated_collision", size_gated_collision, "")                                                        \
  FIELD(collision, "collision_detailed", collision_detailed, "collision=coacd")                                             \
  FIELD(collision, "collision_primitive", collision_primitive, "collision=primitive")                                       \
  FIELD(physics, "validate_sim", validate_sim, "")                                                                          \
  FIELD(physics, "compute_mobility", compute_mobility, "")                                                                  \
  FIELD(physics, "sim_demote", sim_demote, "")                                                                              \
  FIELD(physics, "sim_repair", sim_repair, "sim_repair")                                                                    \
  FIELD(physics, "sim_estimate_limits", sim_estimate_limits, "")                                                            \
  FORMAT(formats::kRos2)                                                                                                    \
  FIELD(output, "export_gazebo_control", export_gazebo_control, "gazebo_control")                                           \
  FIELD(output, "export_moveit", export_moveit, "?moveit")                                                                  \
  FORMAT(formats::kSdf)                                                                                                     \
  FORMAT(formats::kUsd)                                                                                                     \
  FORMAT(formats::kMjcf)                                                                                                    \
  FORMAT(formats::kDrake)                                                                                                   \
  FORMAT(formats::kWorld)                                                                                                   \
  FIELD(output, "user_sensors", user_sensors, "")                                                                           \
  FIELD(physics, "material", material, "material")                                                                          \
  FIELD(physics, "auto_material_density", auto_material_density, "")                                                        \
  FIELD(output, "write_provenance", write_provenance, "")                                                                   \
  FIELD(output, "verify_roundtrip", verify_roundtrip, "verify")                                                             \
  FIELD(input, "max_file_mb", max_file_mb, "max_input_mb")                                                                  \
  FIELD(input, "max_parts", max_parts, "")                                                                                  \
  FIELD(input, "degrade_collision_above", degrade_collision_above, "")                                                      \
  FIELD(input, "fast_collision_above", fast_collision_above, "")                                                            \
  FIELD(collision, "collision_fast", collision_fast, "")                                                                    \
  FIELD(collision, "partial_on_collision_error", partial_on_collision_error, "")                                            \
  FIELD(orient, "ground", ground, "")                                                                                       \
  FIELD(orient, "orient_up", orient_up, "")                                                                                 \
  FIELD(orient, "extra_rotation", extra_rotation, "")                                                                       \
  FIELD(output, "write_original", write_original, "")                                                                       \
  FIELD(output, "write_simspec", write_simspec, "")                                                                         \
  FIELD(output, "template", template_id, "template")                                                                        \
  FIELD(derivation, "calibrate_confidence", calibrate_confidence, "")                                                       \
  FIELD(derivation, "calibration_path", calibration_path, "")                                                               \
  FIELD(derivation, "default_actuated", default_actuated, "")                                                               \
  FIELD(derivation, "vlm_assist", vlm_assist, "vlm")                                                                        \
  FIELD(derivation, "vlm_model", vlm_model, "")                                                                             \
  LATE(output, "formats", formats, "")                                                                                      \
  LATE(derivation, "disabled_passes", disabled_passes, "")                                                                  \
  LATE(record, "upload_full_paths", upload_full_paths, "upload_full_paths")                                                 \
  LATE(orient, "keep_frame", keep_frame, "keep_frame")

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
