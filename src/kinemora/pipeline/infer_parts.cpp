#include "kinemora/pipeline/infer_parts.hpp"

#include <optional>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/bare_tree.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/coaxial_tree.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/limb_tree.hpp"
#include "kinemora/joints/mirror_tree.hpp"
#include "kinemora/joints/pin_tree.hpp"
#include "kinemora/joints/ring_covers.hpp"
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
  // Which parts may curve, told once per part for every pass below.
  const joints::PartCurves curves(meshes);
  step.emplace("derive/infer_joints/rehang-limbs");
  features::ContactTree tree = joints::rehang_limbs(contact_tree, meshes, tol, &swaps, &curves);
  // Fingers whose cross pieces were drawn with no mesh hung back from the
  // palm their pin bores face (joints/pin_tree.hpp).
  step.emplace("derive/infer_joints/pin-bores");
  int pinned = 0;
  tree = joints::hang_on_pin_bores(tree, meshes, &pinned);
  swaps += pinned;
  // Limbs whose long cross pieces were drawn with no mesh hung back from
  // the part their bearings' faces meet (joints/bare_tree.hpp).
  step.emplace("derive/infer_joints/bare-faces");
  int faced = 0;
  tree = joints::hang_on_bare_faces(tree, meshes, tol, &faced);
  swaps += faced;
  // Parts an exploded view slid along their pin lines until they lie beside
  // another limb hung back from the part whose pin they were slid off
  // (joints/coaxial_tree.hpp).
  step.emplace("derive/infer_joints/coaxial-lines");
  int slid = 0;
  tree = joints::hang_on_coaxial_lines(tree, meshes, curves, &slid);
  swaps += slid;
  // Left and right hung alike (joints/mirror_tree.hpp); declared pairs hang
  // as they were declared.
  if (mates.empty()) {
    step.emplace("derive/infer_joints/mirror-tree");
    int mirrored = 0;
    // The parts' shapes the mirror search measures serve the copies' tests.
    joints::CopyShapes shapes;
    tree = joints::mirror_tree(tree, meshes, tol, &mirrored, &shapes, &curves);
    swaps += mirrored;
    step.emplace("derive/infer_joints/like-copies");
    int copied = 0;
    tree = joints::hang_like_copies(tree, meshes, tol, &copied, &shapes);
    swaps += copied;
  }
  // The pair inferences (one, or two sharing their evidence) as one section.
  step.emplace("derive/infer_joints/pairs");
  // Without loop joints asked for, the loop contacts are still read where
  // covers are re-hung (below).
  std::vector<features::ContactEdge> loop_contacts;
  if (out_loops == nullptr) loop_contacts.swap(tree.loops);
  static const joints::BrepClassifier brep_classifier;
  joints::JointInferenceServices services;
  services.brep = &brep_classifier;
  services.graph_model = models.graph;
  services.pointcloud_model = models.pointcloud;
  services.tier1_model = models.tier1;
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  services.curves = &curves;
  // A cover the tree hung from a hip turning in one of its cutouts hangs
  // from the body the hips it rings turn against (joints/ring_covers.hpp).
  const auto covers_rehung = [&](Joints out) {
    step.emplace("derive/infer_joints/ring-covers");
    joints::rehang_ring_covers(parts, meshes, out_loops != nullptr ? tree.loops : loop_contacts, out, out_loops, tol);
    return out;
  };
  if (swaps == 0)
    return covers_rehung(joints::infer_joints_from_tree(parts, meshes, tree, mates, out_loops, settings, services));
  // The evidence at a pair does not depend on which way the tree hangs it,
  // but the tests read it from the child first: the pairs as the contacts
  // first met them keep what they showed that way.
  // Most pairs are met the same way round by both trees: what the first
  // inference measured serves the second.
  joints::PairEvidence evidence;
  evidence.next_pairs(tree);
  Joints first_loops;
  Joints first =
      joints::infer_joints_from_tree(parts, meshes, contact_tree, mates, &first_loops, settings, services, &evidence);
  // Only the joints the first tree found moving can be given back, so only
  // they are held through the second inference (in order, tree joints
  // first), not one joint per contact.
  Joints moving;
  for (Joints* list : {&first, &first_loops}) {
    for (JointPrediction& j : *list)
      if (is_movable(j.kind)) moving.push_back(std::move(j));
    Joints().swap(*list);
  }
  evidence.last_inference_next();
  Joints out = joints::infer_joints_from_tree(parts, meshes, tree, mates, out_loops, settings, services, &evidence);
  joints::keep_pair_evidence(out, moving);
  return covers_rehung(std::move(out));
}

}  // namespace kinemora::pipeline
