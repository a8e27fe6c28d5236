#include "kinemora/pipeline/infer_parts.hpp"

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "kinemora/ml/tier1_predictor.hpp"

namespace kinemora::pipeline {

// Joints over the contact tree with the B-rep classifier, the graph network, the point-cloud
// model and the tier-1 model (KINEMORA_USE_ML is read at each call); loop-closing joints go to
// out_loops when it is given.
Joints infer_joints(Parts& parts, const std::vector<joints::NativeMate>& mates, Joints* out_loops) {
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
  services.pointcloud_model = &ml::default_pointcloud_model();
  services.tier1_model = &ml::default_tier1_model();
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  return joints::infer_joints_from_tree(parts, meshes, tree, mates, out_loops,
                                        joints::JointInferenceSettings::from_environment(), services);
}

}  // namespace kinemora::pipeline
