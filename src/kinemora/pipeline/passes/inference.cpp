// First inference: joints over the contact tree, and the multirotor layout
// with its rotor tree.
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/pipeline/derive_phases.hpp"

namespace kinemora::pipeline {
namespace {

// Joints over the contact tree with the B-rep classifier, the graph network
// and the tier-1 model (KINEMORA_USE_ML is read at each call); loop-closing joints go to
// out_loops when it is given.
Joints infer_over_contact_tree(Parts& parts, const std::optional<Mates>& mates, Joints* out_loops) {
  if (parts.size() < 2) return {};
  // Views of the parts' own arrays: the joint stage reads the meshes in
  // place and writes nothing of a part but its parent_index.
  const std::vector<geometry::MeshRef> meshes = joints::part_meshes(parts);
  const features::ContactTree tree =
      features::build_contact_tree(parts, meshes, {.return_loops = out_loops != nullptr});
  static const joints::BrepClassifier brep_classifier;
  joints::JointInferenceServices services;
  services.brep = &brep_classifier;
  services.graph_model = &ml::default_graph_model();
  services.tier1_model = &ml::default_tier1_model();
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  return joints::infer_joints_from_tree(parts, meshes, tree, mates.value_or(Mates{}), out_loops,
                                        joints::JointInferenceSettings::from_environment(), services);
}

}  // namespace

void add_inference_passes(DerivationPasses& passes) {
  passes.add({"infer_joints", nullptr, [](DeriveState& st) {
                st.joints = infer_over_contact_tree(st.parts, st.mates, st.out ? &st.raw_loops : nullptr);
              }});
  passes.add({"detect_rotor_layout", nullptr,
              [](DeriveState& st) { st.rotor_layout = joints::detect_rotor_layout(st.parts); }});
  passes.add({"build_rotor_tree", [](DeriveState& st) { return st.rotor_layout.has_value(); },
              [](DeriveState& st) { st.joints = joints::build_rotor_tree(st.parts, st.joints, *st.rotor_layout); }});
}

}  // namespace kinemora::pipeline
