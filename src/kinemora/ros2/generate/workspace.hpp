#pragma once
// generate_workspace: the colcon workspace <robot>_ws of a resolved plan and
// a robot model, written under out_dir. It writes files and nothing else: it
// builds, launches and checks nothing beyond the plan's own rules.
//
// Full road (urdf_path and joints both given; an empty joint list counts):
// src/<robot>_description (export_ros2_package with the simulator's
// ros2_control block loading <robot>_control's controllers.yaml; mesh_dir
// defaults to the URDF's folder), src/<robot>_control, src/<robot>_bringup
// (spawn height from the input URDF), the stack packages the plan asks for,
// src/<robot>_moveit_config when plan.manipulation is non-empty and the
// joints give a planning group, README.md, and NOTICE when a provenance
// object is given (an empty one included). Minimal road (either missing): one
// empty ament package per name of plan.packages, or <robot>_description when
// that list is empty; nothing else.
//
// Returns out_dir/<robot>_ws on both roads. Existing workspaces are reused:
// files are replaced atomically, nothing is deleted.
//
// Fails, before anything touches the disk: SchemaValidationError for a plan
// that breaks its rules; InvalidNameError for a robot_name or a skeleton
// package name that is not a ROS package name (they become folders). Every
// write happens inside out_dir (links planted under it that lead out are
// refused with UnsafePathError). Errors of the package writers and the file
// system propagate; what was written before stays.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate {

struct WorkspaceInputs {
  std::optional<std::filesystem::path> urdf_path;
  std::optional<std::filesystem::path> mesh_dir;   // absent: the URDF's folder
  std::optional<std::vector<JointPrediction>> joints;
  std::optional<std::vector<AssemblyPart>> parts;  // catalog sensors for the description package
  std::optional<Json> retrieval_provenance;        // the retrieved candidate row, for NOTICE
  // Further folders the URDF's meshes may be found in (the folders the
  // doctor repaired it from, whose files its references name), so the
  // description package bundles them instead of naming files outside it.
  std::vector<std::filesystem::path> mesh_roots;
};

std::filesystem::path generate_workspace(const StackPlan& plan, const std::filesystem::path& out_dir,
                                         const WorkspaceInputs& inputs = {});

// The skeleton's files: an ament_cmake manifest naming the robot, and a
// build file with no install rule.
std::string skeleton_package_xml(std::string_view pkg, std::string_view robot_name);
std::string skeleton_cmakelists(std::string_view pkg);

}  // namespace kinemora::ros2::generate
