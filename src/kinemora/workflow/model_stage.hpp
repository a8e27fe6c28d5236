#pragma once
// The model stage of a mission run: the robot's description obtained from
// its source, repaired by the URDF doctor, and its joints and drive geometry
// read from the repaired file as ground truth (nothing is inferred here).
//
// Source, first match of the robot record:
//  - "upload_urdf" with a non-empty reference: that path, as given;
//  - "template" with a non-empty reference: resolve_template_urdf (its
//    ModelFromUrdfError: ("model", "failed", <text>) and re-raised);
//  - "retrieved": the corpus query of corpus_query(), the best candidate
//    adapted into _model/_retrieved (no candidate: ("model", "failed", "no
//    retrievable candidate found") and SchemaValidationError; adaptation
//    errors pass with no event); the provenance is the candidate row plus
//    "steering_synthesized" (an Ackermann mission on a file not indexed as
//    "ackermann");
//  - "describe": compose_from_mission into _model/_composed (ComposeError:
//    a "failed" event and re-raised); provenance {"source": "composed",
//    "modules": "chassis+drivetrain+sensors"};
//  - anything else: ("model", "failed", "no geometry available") and
//    NotImplementedError.
// Mesh search paths: the source file's folder and its parent (for a
// retrieved robot the corpus file's, where its meshes are; a composed robot
// refers to none, so only its folder). A folder of a bare file name is the
// working directory ".".
//
// Then, into _model: prepare_urdf_for_doctor and run_doctor (distro and sim
// from the mission's targets, controller parameters of the package
// "<robot>_control", where the generated workspace keeps them); their
// ModelFromUrdfError gives a "failed" event and is re-raised. A report with
// xacro_error: ("model", "failed", <text>) and SchemaValidationError "model
// derivation failed: <text>". The repaired file is parsed, its joints read,
// the diff-drive wheels detected for drive "diff_drive" and the axles for
// "ackermann" (absent otherwise, and when a detector finds none); these
// errors pass with no event. Last, ("model", "completed", "<n> joint(s) from
// <source file name>").
#include <filesystem>
#include <optional>
#include <vector>

#include "kinemora/workflow/orchestrator.hpp"

namespace kinemora::workflow {

struct ModelStageResult {
  ros2::doctor::DoctorReport report;   // robot_name for the planner, fixed_urdf_path for the generator
  std::filesystem::path fixed_urdf;    // the repaired file
  std::vector<JointPrediction> joints;
  std::optional<ros2::DiffDriveWheels> diff_drive_wheels;
  std::optional<ros2::AckermannAxles> ackermann_axles;
  std::optional<Json> retrieval_provenance;
  std::vector<std::filesystem::path> mesh_search_paths;  // where the doctor found the meshes the repaired file names
};

inline constexpr const char* kNoCandidateEvent = "no retrievable candidate found";
inline constexpr const char* kNoGeometryEvent = "no geometry available";

ModelStageResult run_model_stage(const ros2::MissionSpec& mission, const std::filesystem::path& out_dir,
                                 std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                                 const WorkflowServices& services);

}  // namespace kinemora::workflow
