#include "kinemora/pipeline/infer_parts.hpp"

#include <optional>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/joints/limb_tree.hpp"
#include "kinemora/joints/mirror_tree.hpp"
#include "kinemora/joints/piece_between.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {

// Joints over the contact tree with the B-rep classifier and the learned models given (as
// `settings` ask); loop-closing joints go to out_loops when it
// is given.
Joints infer_joints(Parts& parts, const std::vector<joints::NativeMate>& mates, Joints* out_loops,
                    const joints::JointInferenceSettings& settings, const JointModels& models) {
  if (parts.size() < 2) return {};
  // Views of the parts' own arrays: the joint stage reads the meshes in
  // place and writes nothing of a part but its parent_index.
  const std::vector<geometry::MeshRef> meshes = joints::part_meshes(parts);
  // Loops are asked for always: limbs hung from the part they rest against
  // are hung back through them (joints/limb_tree.hpp).
  std::optional<ScopedTiming> step(std::in_place, "derive/infer_joints/contact-tree");
  const features::ContactTree contact_tree = features::build_contact_tree(parts, meshes, {.return_loops = true});
  int swaps = 0;
  const double tol = features::contact_tolerance(meshes, features::ContactTreeOptions{}.rel_tol);
  step.emplace("derive/infer_joints/rehang-limbs");
  features::ContactTree tree = joints::rehang_limbs(contact_tree, meshes, tol, &swaps);
  // Left and right hung alike (joints/mirror_tree.hpp); declared pairs hang
  // as they were declared.
  if (mates.empty()) {
    step.emplace("derive/infer_joints/mirror-tree");
    int mirrored = 0;
    tree = joints::mirror_tree(tree, meshes, tol, &mirrored);
    swaps += mirrored;
  }
  step.reset();
  // The piece rule below reads the loops whether or not the caller wants them.
  const std::vector<features::ContactEdge> tree_loops = tree.loops;
  if (out_loops == nullptr) tree.loops.clear();
  static const joints::BrepClassifier brep_classifier;
  joints::JointInferenceServices services;
  services.brep = &brep_classifier;
  services.graph_model = models.graph;
  services.pointcloud_model = models.pointcloud;
  services.tier1_model = models.tier1;
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  // The evidence at a pair does not depend on which way the tree hangs it,
  // but the tests read it from the child first: the pairs as the contacts
  // first met them keep what they showed that way.
  // Most pairs are met the same way round by every tree: what an earlier
  // inference read serves the next.
  joints::PairEvidence evidence;
  Joints seen;  // every joint an earlier inference read, tree and loops
  if (swaps > 0) {
    Joints first_loops;
    seen = joints::infer_joints_from_tree(parts, meshes, contact_tree, mates, &first_loops, settings, services,
                                          &evidence);
    seen.insert(seen.end(), first_loops.begin(), first_loops.end());
  }
  evidence.last_inference_next();
  const std::size_t loops_before = out_loops != nullptr ? out_loops->size() : 0;
  Joints out = joints::infer_joints_from_tree(parts, meshes, tree, mates, out_loops, settings, services, &evidence);
  if (swaps > 0) joints::keep_pair_evidence(out, seen);
  if (!mates.empty()) return out;
  // A piece seated between two parts, hung as a leaf of one, is hung between
  // them where the loop it closes runs through a contact that showed nothing
  // (joints/piece_between.hpp): the tests' answers on this tree say which.
  std::vector<char> unshown(tree.edges.size(), 0);
  for (std::size_t e = 0; e < tree.edges.size() && e < out.size(); ++e) {
    const JointPrediction& j = out[e];
    const features::ContactEdge& edge = tree.edges[e];
    if (j.parent != parts[static_cast<std::size_t>(edge.parent_index)].mesh.name ||
        j.child != parts[static_cast<std::size_t>(edge.child_index)].mesh.name)
      continue;
    unshown[e] = j.kind == JointKind::FIXED &&
                 (j.source == joints::kSourceFixedDefault || j.source == joints::kSourceFixedSymmetryOnly);
  }
  // The loop joints come in the order of the loops they were read on.
  std::vector<char> moves(tree_loops.size(), 0);
  if (out_loops != nullptr)
    for (std::size_t l = 0; l < tree_loops.size() && loops_before + l < out_loops->size(); ++l) {
      const JointPrediction& j = (*out_loops)[loops_before + l];
      const features::ContactEdge& loop = tree_loops[l];
      if (j.parent == parts[static_cast<std::size_t>(loop.parent_index)].mesh.name &&
          j.child == parts[static_cast<std::size_t>(loop.child_index)].mesh.name)
        moves[l] = is_movable(j.kind);
    }
  features::ContactTree full = tree;
  full.loops = tree_loops;
  int between = 0;
  features::ContactTree hung = joints::hang_pieces_between(full, meshes, tol, unshown, moves, &between);
  if (between == 0) return out;
  seen.insert(seen.end(), out.begin(), out.end());
  if (out_loops != nullptr) {
    const auto read = out_loops->begin() + static_cast<std::ptrdiff_t>(loops_before);
    seen.insert(seen.end(), read, out_loops->end());
    out_loops->erase(read, out_loops->end());
  } else {
    hung.loops.clear();
  }
  out = joints::infer_joints_from_tree(parts, meshes, hung, mates, out_loops, settings, services, &evidence);
  joints::keep_pair_evidence(out, seen);
  return out;
}

}  // namespace kinemora::pipeline
