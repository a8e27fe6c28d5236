#include "kinemora/pipeline/joint_stage.hpp"

#include <set>
#include <string>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/ingest/dedupe.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/joints/infer.hpp"

namespace kinemora::pipeline {

void make_names_unique(Parts& parts) {
  std::set<std::string> used;
  for (const auto& p : parts) used.insert(p.mesh.name);
  std::set<std::string> seen;
  for (auto& p : parts) {
    if (seen.insert(p.mesh.name).second) continue;
    for (int k = 1;; ++k) {
      const std::string candidate = p.mesh.name + "_" + std::to_string(k);
      if (!used.count(candidate)) {
        p.mesh.name = candidate;
        used.insert(candidate);
        seen.insert(candidate);
        break;
      }
    }
  }
}

std::pair<Parts, Joints> minimal_joint_stage(const std::filesystem::path& /*input_path*/, Parts parts,
                                             const PipelineOptions& options, JointStageOutputs& out) {
  if (options.drop_duplicates) {
    parts = ingest::drop_degenerate_solids(std::move(parts)).kept;
    parts = ingest::drop_coincident_duplicates(std::move(parts)).kept;
  }
  if (options.summarize_names) ingest::summarize_part_names(parts);
  make_names_unique(parts);
  Joints joints;
  if (parts.size() > 1) {
    const std::vector<geometry::TriMesh> meshes = joints::part_meshes(parts);
    const features::ContactTree tree = features::build_contact_tree(parts, meshes, {.return_loops = true});
    joints::JointInferenceServices services;
    services.measure_interface = [](const geometry::TriMesh& a, const geometry::TriMesh& b) {
      return features::pair_contact(a, b).interface_xyz;
    };
    Joints loops;
    joints = joints::infer_joints_from_tree(parts, meshes, tree, {}, &loops,
                                            joints::JointInferenceSettings::from_environment(), services);
    // A rigid contact closing a cycle is no mechanism: only movable loop
    // joints are kept as loop-closing joints.
    for (auto& l : loops)
      if (l.kind != JointKind::FIXED) out.loops.push_back(std::move(l));
  }
  if (options.default_actuated) default_actuated(joints);
  out.warnings.push_back(
      unavailable_line("joint-derivation passes after inference (hardware demotion, "
                       "consolidation, part library, priors, mechanism detectors)"));
  return {std::move(parts), std::move(joints)};
}

void default_actuated(Joints& joints) {
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED || j.actuated) continue;
    j.actuated = !j.mimic.has_value();
  }
}

}  // namespace kinemora::pipeline
