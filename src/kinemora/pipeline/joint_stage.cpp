#include "kinemora/pipeline/joint_stage.hpp"

#include <optional>
#include <set>
#include <string>

#include "kinemora/allocator.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/joints/actuation.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/nested_axis.hpp"
#include "kinemora/orient/drawing_frame.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::pipeline {

void make_names_unique(Parts& parts) {
  UniqueNames used(1);
  for (const auto& p : parts) used.reserve(p.mesh.name);
  std::set<std::string> seen;
  for (auto& p : parts) {
    if (seen.insert(p.mesh.name).second) continue;
    p.mesh.name = used.issue(p.mesh.name);
    seen.insert(p.mesh.name);
  }
}

namespace {

// The turn into the frame the assembly's faces are drawn in, for a mesh
// assembly whose file frame is not one (orient/drawing_frame.hpp): the joints
// are then found in that frame and turned back, so they do not hang on the
// frame the file happens to use. B-rep input keeps its own frame (its faces,
// mates and declared pairs are read in it), and so do parts that carry
// collision primitives placed in it.
std::optional<Eigen::Matrix3d> drawn_frame_turn(const std::filesystem::path& input_path, const Parts& parts) {
  if (is_brep_file(input_path)) return std::nullopt;
  for (const auto& p : parts)
    if (p.mesh.brep || !p.mesh.collision_primitives.empty()) return std::nullopt;
  return orient::drawing_frame_turn(parts);
}

}  // namespace

std::pair<Parts, Joints> run_joint_stage(const std::filesystem::path& input_path, Parts parts,
                                         const DerivationOptions& options, JointStageOutputs& out,
                                         const DeriveServices& services) {
  const std::optional<Eigen::Matrix3d> drawn = drawn_frame_turn(input_path, parts);
  if (drawn) orient::rotate_parts(parts, *drawn);
  auto result = services.joint_stage
                    ? services.joint_stage(input_path, std::move(parts), options, out)
                    : prepare_parts_and_joints(input_path, std::move(parts), options, &out, services.derivation,
                                               services.joint_models);
  if (drawn) {
    const Eigen::Matrix3d back = drawn->transpose();
    orient::rotate_parts(result.first, back);
    std::vector<AssemblyPart> none;
    orient::apply_rotation(none, result.second, back);
    orient::apply_rotation(none, out.loops, back);
  }
  // What joint inference kept per pair (the band searches) is of no use to
  // the stages after it, and the memory its threads freed goes back to the
  // system rather than staying with the process until it ends.
  joints::clear_interface_axis_memo();
  joints::clear_nested_axis_memo();
  joints::clear_exported_clearance_memo();
  release_freed_memory();
  if (!out.unavailable.empty()) {
    std::string labels;
    for (const auto& m : out.unavailable) labels += (labels.empty() ? "" : ", ") + m;
    out.warnings.push_back(unavailable_line("joint-derivation passes (" + labels + ")"));
  }
  return result;
}

void default_actuated(Joints& joints) { joints::default_actuated(joints); }

}  // namespace kinemora::pipeline
