/*
 * Checks a plan, then writes its colcon workspace either as bare skeleton packages or as a full
 * set built from a URDF and its joints. Names are checked before the first folder is made, and a
 * guard on the output folder is then held until the function returns. On the full road the
 * description package comes first, because the MoveIt step reads the URDF copy that it reports.
 * The input URDF, not that copy, supplies the control text, the spawn height and the home
 * contacts.
 */
#include "kinemora/ros2/generate/workspace.hpp"

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/export/moveit_package.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/ros2/generate/bringup.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/package_files.hpp"
#include "kinemora/ros2/generate/spawn_height.hpp"
#include "kinemora/ros2/generate/stack_packages.hpp"
#include "kinemora/ros2/generate/workspace_docs.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::ros2::generate {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> skeleton_packages(const StackPlan& plan) {
  std::vector<std::string> names = plan.packages;
  if (names.empty()) names.push_back(plan.robot_name + "_description");
  // Each name becomes a folder under src: checked, all of them, before the
  // first is made.
  for (const std::string& name : names) model::require_package_name(name, "package name");
  return names;
}

// Joins each name to src_root without checking it, so the names must come from skeleton_packages.
// A name listed twice just rewrites the same two files.
void generate_minimal_stub(const StackPlan& plan, const std::vector<std::string>& names, const fs::path& src_root) {
  for (const std::string& pkg : names) {
    make_directories(src_root / pkg);
    write_text_atomic(src_root / pkg / "package.xml", skeleton_package_xml(pkg, plan.robot_name));
    write_text_atomic(src_root / pkg / "CMakeLists.txt", skeleton_cmakelists(pkg));
  }
}

// Counts the single-axis joints, or with driven_only just those that an actuator drives. With two
// single-axis joints, one of them driven, and one joint of another kind, the result is 2, or 1
// with driven_only.
int movable_count(const std::vector<JointPrediction>& joints, bool driven_only = false) {
  int n = 0;
  for (const JointPrediction& j : joints)
    n += is_single_axis(j.kind) && (!driven_only || assemble::is_driven_by_actuator(j)) ? 1 : 0;
  return n;
}

}  // namespace

std::string skeleton_package_xml(std::string_view pkg, std::string_view robot_name) {
  return ament_package_xml(pkg, "Auto-generated ROS 2 workspace package for " + std::string(robot_name) +
                                    " (kinemora ros2 workflow).");
}

// Passes no folder list, unlike the stack packages with their "config launch", so the skeleton's
// build file installs nothing.
std::string skeleton_cmakelists(std::string_view pkg) { return ament_cmakelists(pkg); }

fs::path generate_workspace(const StackPlan& plan, const fs::path& out_dir, const WorkspaceInputs& in) {
  plan.validate();
  require_robot_name(plan);
  const bool full = in.urdf_path && in.joints;
  // Resolved here, ahead of the first folder creation, so that a bad package name fails with the
  // disk untouched. On the full road the list stays empty and plan.packages is not checked by this
  // call.
  const std::vector<std::string> stub_names = full ? std::vector<std::string>{} : skeleton_packages(plan);

  const fs::path ws_root = out_dir / (plan.robot_name + "_ws");
  const fs::path src_root = ws_root / "src";
  fs::create_directories(out_dir);
  // The folder is created first so that it exists when the guard is built on it. The guard must
  // stay a named local: a temporary would be destroyed at the end of its statement, before the
  // writes below.
  const GuardedFolder guard(out_dir);
  make_directories(src_root);
  if (!full) {
    generate_minimal_stub(plan, stub_names, src_root);
    return ws_root;
  }

  const fs::path& urdf_path = *in.urdf_path;
  const std::vector<JointPrediction>& joints = *in.joints;
  // A bare file name such as "robot.urdf" has no parent path, so its meshes are looked for in the
  // current directory.
  const fs::path mesh_dir =
      in.mesh_dir ? *in.mesh_dir : (urdf_path.has_parent_path() ? urdf_path.parent_path() : fs::path("."));
  const std::string control_pkg = plan.robot_name + "_control";
  const DescriptionPackage description =
      export_ros2_package(src_root, plan.robot_name, urdf_path, mesh_dir, joints, in.parts ? &*in.parts : nullptr,
                          {.gazebo_control = true,
                           .sim = plan.sim,
                           .distro = plan.distro,
                           .controllers_pkg = control_pkg,
                           .mesh_roots = in.mesh_roots});
  const int movable = movable_count(joints);
  generate_control_package(plan, src_root, joints, read_text_file(urdf_path));
  // The URDF's mesh folder comes before the extra roots. The same list serves the spawn height and
  // the home contacts, so both look for meshes in the same places.
  std::vector<fs::path> mesh_search = {mesh_dir};
  mesh_search.insert(mesh_search.end(), in.mesh_roots.begin(), in.mesh_roots.end());
  const double spawn_z = spawn_height_for_urdf(urdf_path, mesh_search);
  generate_bringup_package(plan, src_root,
                           {.urdf_name = urdf_path.filename().string(),
                            .movable_joint_count = movable,
                            .commanded_joint_count = movable_count(joints, true),
                            .spawn_z = spawn_z});
  generate_stack_packages(plan, src_root);
  if (json_truthy(plan.manipulation)) {
    std::optional<std::string> urdf_text;
    std::error_code ec;
    // With the error_code overload, a status that cannot be read counts as no regular file and
    // leaves urdf_text unset instead of throwing. A failure in read_text_file itself can still
    // propagate.
    if (fs::is_regular_file(description.urdf_copy, ec)) urdf_text = read_text_file(description.urdf_copy);
    // A URDF's tree holds no loop, so no cut loop's links are known here; the
    // links in contact in the home pose are measured in the URDF itself.
    const auto touching = validate::home_contacts(urdf_path, mesh_search);
    // When home_contacts yields no value, the export gets an empty list of touching pairs and
    // still runs.
    formats::export_moveit_config(plan.robot_name, joints, src_root, urdf_text, urdf_path,
                                  ros2_control_reads_mimic_params(plan.distro), {},
                                  touching.value_or(std::vector<formats::LinkPair>{}));
  }
  write_readme(plan, ws_root);
  if (in.retrieval_provenance) write_notice(*in.retrieval_provenance, ws_root);
  return ws_root;
}

}  // namespace kinemora::ros2::generate
