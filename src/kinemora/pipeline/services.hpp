#pragma once
// The services a conversion calls in subsystems that are not part of this
// build yet, gathered in one replaceable record.
//
// Every member is a std::function. An empty member means "not available in
// this build"; each caller then takes the documented fallback of that stage:
//   - informative stages (sensors, mobility, round trip, preview spec, roles,
//     similar robots, template check, upload corpus) leave their result
//     field empty, silently;
//   - writers the options ask for (ROS 2 and MoveIt packages, SDF, world,
//     USD, MJCF, Drake, user-sensor splice, drive configuration, and the
//     round-trip check when verify_roundtrip is set) add one
//     "[INFO] ... not available in this build yet" line and the conversion
//     goes on;
//   - the simulation-driven repair, when asked for, adds an "[INFO] " line
//     and repairs nothing; the ".original.glb" input scene is not written;
//     with no orient_assembly member the assembly stays as loaded;
//   - the entry loaders of Onshape, contract, exporter-package and two-pose
//     inputs fail with FeatureUnavailableError naming the input kind.
// default_services() fills the members whose implementation exists (the
// joint-derivation stage is minimal_joint_stage of joint_stage.hpp, the
// orientation is orient::orient_assembly,
// densities come from the part library). Later subsystems register themselves by filling members there;
// tests pass their own record. Members must be callable from the caller's
// thread; none is called concurrently by one conversion.
#include <Eigen/Core>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

// A service this build does not have yet. Outside the input-error family:
// the input may be fine, the build lacks the reader.
KINEMORA_DECLARE_ERROR(FeatureUnavailableError, KinemoraError, "feature_unavailable", 501);

// What the joint-derivation stage hands back besides parts and joints.
struct JointStageOutputs {
  std::vector<JointPrediction> loops;  // loop-closing joints cut from the tree
  std::vector<Json> drive_pairs;       // {"left", "right", "separation", "radius"}
  std::vector<Json> vlm_reports;       // only the first is used
  std::vector<Json> schema_reports;    // only the first is used
  std::vector<std::string> warnings;   // stage lines, appended to the result
};

struct RepairOutcome {
  bool applied = false;
  Json repair = Json();  // the repair report's mapping form
  std::optional<validate::SimReport> final_report;
};

using Parts = std::vector<AssemblyPart>;
using Joints = std::vector<JointPrediction>;
using Path = std::filesystem::path;

struct Services {
  // Joint derivation: (input, parts, options, outputs) -> (parts, joints).
  std::function<std::pair<Parts, Joints>(const Path&, Parts, const PipelineOptions&, JointStageOutputs&)>
      prepare_parts_and_joints;
  // Orientation: rotates parts and joints in place; the rotation, or none.
  std::function<std::optional<Eigen::Matrix3d>(Parts&, Joints&)> orient_assembly;
  // Densities.
  std::function<int(Parts&)> apply_material_density;
  std::function<int(Parts&, const std::string&)> apply_material;
  // Writes the parts as one scene file (".glb").
  std::function<void(const Parts&, const Path&)> write_parts_as_scene;

  // Finalize: informative stages.
  std::function<std::vector<Json>(const Parts&)> identify_sensors;  // {"link", "type", "name"}
  std::function<Json(const Parts&, const Joints&, const Joints*)> compute_mobility;
  std::function<RepairOutcome(Joints&, const Path&, const validate::SimReport&,
                              const std::function<Path(const Joints&)>&, bool aggressive, const Parts&)>
      repair_with_sim;
  std::function<std::string(const std::string& urdf_text, const std::vector<Json>& user_sensors)> inject_user_sensors;
  std::function<std::vector<Json>(const Joints&)> build_planning_groups;  // each with "name"
  std::function<Path(const Path& out_dir, const std::string& robot, const Path& urdf, const Path& mesh_dir,
                     const Joints&, const Parts&, bool gazebo_control)>
      export_ros2_package;
  std::function<std::optional<Path>(const std::string& robot, const Joints&, const Path& out_dir,
                                    const std::optional<std::string>& urdf_text, const Path& urdf_path)>
      export_moveit_config;
  std::function<Path(const std::string& robot, const Parts&, const Joints&, const Path& mesh_dir, const Path& out,
                     const Joints& loops)>
      export_sdf;
  std::function<Path(const Path& sdf, const Path& out)> export_world;
  std::function<Path(const std::string& robot, const Parts&, const Joints&, const Path& out, const Joints& loops)>
      export_usd;
  std::function<Path(const Path& urdf, const Path& out, const Joints& loops)> export_mjcf;
  std::function<Path(const Path& urdf, const Path& out, const std::string& robot,
                     const std::optional<std::string>& base_link, bool weld_base)>
      export_drake;
  // Round trip: {"ok", "notes", ...}.
  std::function<Json(const ConversionResult&, const Path& out_dir)> verify_result;
  std::function<Json(const Parts&, const Joints&)> build_simspec;
  std::function<Json(const Joints&)> tag_roles;  // {"roles", "intent", "n_roles"}
  std::function<std::optional<Json>(const Parts&, const Joints&)> warm_start;
  std::function<std::optional<Json>(const std::string& template_id, const Joints&)> check_template;

  // After the conversion.
  std::function<void(const std::string& source, const std::string& robot, const Parts&, const Joints&)> record_upload;
  std::function<Path(const Path& out_dir, const std::string& robot, const std::vector<Json>& drive_pairs)>
      write_diff_drive_config;

  // Entry loaders of the other inputs.
  std::function<std::pair<Parts, Joints>(const std::optional<std::string>& url, const Json& kwargs)>
      load_onshape_assembly;
  std::function<std::pair<Parts, Joints>(const Path&)> load_contract;
  std::function<std::tuple<Parts, Joints, std::vector<PortFrame>>(const Path&)> load_sw_package;
  std::function<Joints(const Parts& pose_a, const Parts& pose_b)> solve_multipose;
};

// The services of this build (a fresh record at each call).
Services default_services();

// "[INFO] <what> not available in this build yet; skipped."
std::string unavailable_line(const std::string& what);

}  // namespace kinemora::pipeline
