#pragma once
// The joint-derivation stage's options (its passes, services (DeriveServices)
// and output are in derive.hpp and records.hpp).
#include <optional>
#include <string>
#include <vector>

namespace kinemora::pipeline {

// The process environment's switches for what an option switches too, read
// when an options record is made (where a conversion's options are made: the
// command line, Python, the service and its child, a review document read
// back), never by the stages: KINEMORA_NO_PRIORS=1 turns both prior passes
// off beside use_priors, KINEMORA_NO_MOTION_PRIORS=1 the motion-prior pass,
// KINEMORA_USE_ML the learned joint models (joints::JointInferenceSettings:
// "1" on, "auto" on when one is available, anything else off).
// Not in the field list: the JSON form and the review document hold what was
// asked for, and a child process reads its own environment.
struct EnvironmentSwitches {
  bool priors = true;
  bool motion_priors = true;
  std::string use_ml = "0";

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
  // The confidence calibration: the calibration pass applies the file, and
  // the review gate of the joints derived reads the same (review_calibration).
  bool calibrate_confidence = true;
  std::optional<std::string> calibration_path;
  EnvironmentSwitches environment = EnvironmentSwitches::from_environment();

  bool operator==(const DerivationOptions&) const = default;
};

}  // namespace kinemora::pipeline
