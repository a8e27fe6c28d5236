#pragma once
// The finalize stage's contract (finalize.hpp runs it and declares its
// services, FinalizeServices): the options of display meshes and collision
// geometry, of physics and of what is written, and the plan finalize
// resolves from them before its writers run.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/load_stage.hpp"

namespace kinemora::pipeline {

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

// What is written: names, writers and side files.
struct OutputOptions {
  std::optional<std::string> robot_name;
  bool write_zip = true;
  std::set<std::string> formats;  // exporter names asked for
  bool export_gazebo_control = false;
  std::optional<bool> export_moveit;
  std::vector<Json> user_sensors;  // each {"link", "type", optional "name", "spec"}
  bool write_provenance = true;
  bool verify_roundtrip = false;
  bool write_original = true;
  bool write_simspec = true;
  std::optional<std::string> template_id;  // JSON key "template"

  // Whether the writer `name` was asked for.
  bool wants_format(const std::string& name) const { return formats.count(name) > 0; }

  bool operator==(const OutputOptions&) const = default;
};

// Everything finalize reads of a conversion's options: its three records,
// the robot class the derivation was given (the base and MoveIt decisions
// and the roles read it), and what the load stage decided (LoadPlan), which
// stands in for collision_primitive, collision_fast and an unset
// visual_simplify.
struct FinalizeOptions {
  CollisionOptions collision;
  PhysicsOptions physics;
  OutputOptions output;
  std::optional<std::string> robot_class;
  LoadPlan load;

  bool operator==(const FinalizeOptions&) const = default;
};

// What finalize decides before the writers run, read by every writer and
// stage after the decision: the base welded to the world or free
// (is_static_base), whether the MoveIt package is written, whether the robot
// leaves MoveIt nothing to plan (its writer then runs only to take away a
// package an earlier export left in the folder), and the writers wanted (the
// options' formats, with the ROS 2 description package added for a robot
// that gets MoveIt by default).
struct FinalizePlan {
  bool static_base = false;
  bool export_moveit = false;
  bool plans_nothing = false;
  std::set<std::string> formats;

  bool wants_format(const std::string& name) const { return formats.count(name) > 0; }
};

}  // namespace kinemora::pipeline
