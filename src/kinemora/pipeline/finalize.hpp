#pragma once
// finalize: the shared last stage of every conversion. Prepared parts and
// joints in, a written, screened and packaged robot out.
//
// Stages, in order (switches are fields of FinalizeOptions, finalize_stage.hpp:
// its collision, physics and output records, the derivation's robot class and
// the load stage's plan, which decides collision_primitive, collision_fast
// and whether display meshes are made):
//   1. <out_dir>/meshes is created. Robots converted into one folder share
//      it without overwriting each other's files: when out_dir holds the
//      URDF of another robot (a "*.urdf" other than "<robot>.urdf"), every
//      mesh file this robot writes is named "<robot>.<file>" (mesh_file_prefix;
//      no part gives a file name with a dot, so the names cannot meet); a
//      robot alone in its folder keeps the plain names.
//   2. simplify_meshes: part meshes over max_faces are decimated in place;
//      otherwise, with the plan's visual_simplify, display meshes of at
//      most visual_max_faces faces are added.
//   3. collision: every part without collision geometry gets fitted
//      primitives (collision_primitive) or convex collision meshes written to
//      meshes/, each part's pieces kept clear of the vertices of the parts no
//      joint joins it to (CollisionOptions::keep_clear); the assembly
//      diagonal is measured once when size gating or primitive fitting needs
//      it. A part whose generation fails gets its
//      bounding box as proxy and a "[WARNING] collision for '<name>' failed
//      (<error type>); ..." line saying whether a box was made, unless
//      partial_on_collision_error is off (then the error ends the run).
//      Display meshes (not decimated part meshes, which come first), collision
//      geometry and the mass properties of stage 4 run together, per part on
//      several threads; results and warnings keep part order.
//   4. the robot model and <robot>.urdf (model_export.hpp); collision lines
//      lead the result's warnings.
//   5. the informative stages registered for after the model
//      (services.informative: sensors, mobility report); a failure leaves
//      their answer empty.
//   6. validate_sim: placeholder revolute ranges of joints without
//      authoritative limits are widened to at least -pi..pi, the URDF is
//      screened with a self-collision sweep of those joints and of joints
//      with corpus-prior limits not yet clamped by an earlier screen (no
//      "+sim:self-collision-clamped"); a one-sided prior of a joint no mimic
//      couples to others is swept over both sides (one_sided_probe), so it
//      can be put on the side the joint is free to turn to, but for one
//      whose side the geometry already read (a finger's closing side, or the
//      free side of a hinge drawn against its stop: side_read_from_geometry,
//      joints/closing_side.hpp), which keeps that side and, coupled by a mimic, is not clamped; limits are
//      filled, restored, put on their free side or clamped, a four-bar's
//      crank (joints/twin_cranks.hpp) put on its twin crank's side
//      (sim_limits.hpp),
//      and the URDF is rewritten and screened again when anything changed;
//      sim_repair / sim_demote start the repair service when the screen
//      failed joints.
//   7. the robot's mass: the result's "mass" report {"total_kg": the sum of
//      the written URDF's link masses, "links": the links with a mass}
//      (none when the URDF cannot be read back);
//   8. the MoveIt choice is resolved (export_moveit, else the MoveIt format in
//      formats or a stationary manipulator: a welded base with a planning
//      group, never a drone; the description package comes with the ros2 format in
//      formats, a MoveIt package, a robot that gets MoveIt by default, or a
//      description package an earlier export left in out_dir (its URDF copy
//      would otherwise be the old robot's); a
//      robot with nothing to plan runs the MoveIt writer too, which writes
//      no package and takes away one an earlier export left in the folder);
//      the writers of services.exporters in registry order (ROS 2 and
//      MoveIt packages, the differential-drive file of `drive_pairs`, SDF,
//      MJCF, USD, Drake, world; writers.hpp: a wanted writer this build lacks
//      adds an "[INFO] " line, MJCF and Drake turn their errors into
//      "[WARNING] " lines); the informative stages registered for after the
//      writers (round-trip check, preview spec <robot>.simspec.json,
//      classification and roles, similar robots, template check; their
//      errors are swallowed), the last of them the provenance manifest
//      <robot>.provenance.json (write_provenance); then the package zip
//      (write_zip; its errors end the run).
// `rotation` (the turn applied to the input, orient::rotation_report) and
// `transform` (turn and grounding shift, orient::transform_report) are
// carried into the result and the provenance manifest; `drive_pairs` (the
// wheel pass's pairs, joints::to_json) into the result.
// Welded or free: is_static_base on the joints as they enter, decided once
// into finalize's plan (FinalizePlan), as the MoveIt choice and the formats
// are before the writers; every stage and writer reads the plan, and the
// options given are never changed.
// The result's `joints` are the final joints. Every re-export keeps the
// collision lines, sensors, mobility report, rotation and drive pairs recorded before it. Files
// are written directly into out_dir; nothing is removed when a later stage
// fails.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/finalize_stage.hpp"
#include "kinemora/pipeline/progress.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

inline constexpr double kPi = 3.141592653589793;

struct RepairOutcome {
  bool applied = false;
  Json repair = Json();  // the repair report's mapping form
  std::optional<validate::SimReport> final_report;
};

// What finalize calls. The registries hold this build's slots (a wanted
// writer without `write` adds "[INFO] ... not available in this build yet";
// an informative stage without `run` is silent, and its errors are
// swallowed in one place, writers.hpp). The single hooks, each with its
// fallback when empty: user sensors are not spliced; the MoveIt choice counts
// single-axis joints instead of planning groups; the simulation-driven repair
// adds an "[INFO] " line and repairs nothing; the ".original.glb" input scene
// is not written.
struct FinalizeServices {
  Exporters exporters = standard_exporters();
  InformativeStages informative = standard_informative_stages();
  std::function<std::string(const std::string& urdf_text, const std::vector<Json>& user_sensors)> inject_user_sensors;
  std::function<std::vector<Json>(const Joints&)> build_planning_groups;  // each with "name"
  std::function<RepairOutcome(Joints&, const Path&, const validate::SimReport&,
                              const std::function<Path(const Joints&)>&, bool aggressive, const Parts&)>
      repair_with_sim;
  // Writes the parts as one scene file (".glb").
  std::function<void(const Parts&, const Path&)> write_parts_as_scene;

  // Whether this build has a writer for the exporter `name` (export/format_table.hpp).
  bool has_writer(const std::string& name) const {
    const Exporter* e = exporters.find(name);
    return e != nullptr && static_cast<bool>(e->write);
  }
};

// This build's finalize services (the composition root's, services.hpp).
FinalizeServices default_finalize_services();

ConversionResult finalize(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                          std::vector<JointPrediction>& joints, const std::filesystem::path& out_dir,
                          const FinalizeOptions& options, const std::vector<JointPrediction>* loop_joints = nullptr,
                          const std::vector<PortFrame>* ports = nullptr,
                          const FinalizeServices& services = default_finalize_services(),
                          const std::optional<Json>& rotation = std::nullopt,
                          const std::optional<Json>& transform = std::nullopt,
                          const std::vector<Json>& drive_pairs = {}, const Progress& progress = {});

// Stage 3 alone: collision geometry for every part that has none; returns
// the warning lines in part order. With `joints`, each part's pieces are kept
// clear of the parts no joint joins it to, as in a conversion.
std::vector<std::string> make_collision_geometry(std::vector<AssemblyPart>& parts,
                                                 const std::filesystem::path& mesh_dir, const FinalizeOptions& options,
                                                 const std::string& file_prefix = "",
                                                 const std::vector<JointPrediction>* joints = nullptr);

// Stage 1's mark for the mesh file names of `robot_name` in out_dir: empty
// when no other robot's URDF is there, else "<robot>.".
std::string mesh_file_prefix(const std::filesystem::path& out_dir, const std::string& robot_name);

// The readable name of an error's type, for warning lines ("IngestError").
std::string error_type_name(const std::exception& error);

}  // namespace kinemora::pipeline
