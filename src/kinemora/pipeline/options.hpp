#pragma once
// PipelineOptions: every switch, limit and name of one conversion.
//
// A plain record of 79 fields in a fixed order; a default-constructed record
// holds every default. Stages only read it: a stage that needs other values
// works on a changed copy (`with`), so a caller may reuse one record for many
// conversions. Each record owns its own `user_sensors` list.
//
// JSON form (to_json / options_from_json): one object with every field under
// its own name, in field order, absent values as null. It exists so a child
// process can receive the exact options of a conversion. Reading accepts any
// subset of the fields (the rest keep their defaults) and refuses an unknown
// key or a value of the wrong type with std::invalid_argument naming the
// field.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::pipeline {

struct PipelineOptions {
  std::optional<std::string> robot_name;
  bool collision = true;
  double coacd_threshold = 0.05;
  int max_pieces = 32;
  bool write_zip = true;
  bool log_dataset = true;
  bool collect_uploads = true;
  bool write_review = true;
  std::optional<std::string> record_id;
  std::optional<std::string> robot_class;
  std::optional<bool> static_base;
  bool use_schema = true;
  bool repair_topology = true;
  bool auto_segment_monolith = false;  // read only by the job runner
  bool normalize = true;
  bool simplify_meshes = false;
  int max_faces = 8000;
  std::optional<bool> visual_simplify;
  int visual_max_faces = 3000;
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
  bool size_gated_collision = true;
  bool collision_detailed = false;
  bool collision_primitive = false;
  bool validate_sim = true;
  bool compute_mobility = true;
  bool sim_demote = false;
  bool sim_repair = false;
  bool sim_estimate_limits = true;
  bool export_ros2 = false;
  bool export_gazebo_control = false;
  std::optional<bool> export_moveit;
  bool export_sdf = false;
  bool export_usd = false;
  bool export_mjcf = false;
  bool export_drake = false;
  bool export_world = false;
  std::vector<Json> user_sensors;  // each {"link", "type", optional "name", "spec"}
  std::optional<std::string> material;
  bool auto_material_density = true;
  bool write_provenance = true;
  bool verify_roundtrip = false;
  double max_file_mb = 200.0;  // 1 MB = 1048576 bytes
  int max_parts = 2000;
  int degrade_collision_above = 400;
  int fast_collision_above = 60;
  bool collision_fast = false;
  bool partial_on_collision_error = true;
  bool ground = true;
  bool orient_up = true;
  // Keep the input's frame and place: neither orient_up nor ground runs.
  bool keep_frame = false;
  // 3x3 rotation applied by apply only; anything not 3x3 is ignored there.
  std::optional<std::vector<std::vector<double>>> extra_rotation;
  bool write_original = true;
  bool write_simspec = true;
  std::optional<std::string> template_id;  // JSON key "template"
  bool calibrate_confidence = true;
  std::optional<std::string> calibration_path;
  bool default_actuated = true;
  std::optional<bool> vlm_assist;
  std::optional<std::string> vlm_model;

  bool operator==(const PipelineOptions&) const = default;
};

// The field names in field order, as the JSON form spells them.
const std::vector<std::string>& option_field_names();
// Their types as Python spells them ("bool", "str | None", ...), same order.
const std::vector<std::string>& option_field_types();

// A copy of `options` with `change` applied to it; `options` is untouched.
PipelineOptions with(const PipelineOptions& options, const std::function<void(PipelineOptions&)>& change);

Json to_json(const PipelineOptions& options);
PipelineOptions options_from_json(const Json& value);

// True when `text` is absent or empty (an unset text option).
bool is_unset(const std::optional<std::string>& text) noexcept;

}  // namespace kinemora::pipeline
