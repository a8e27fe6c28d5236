#pragma once
// Generated graph-network models and assemblies for the graph-network tests.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/graph_network.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::ml::testing {

namespace shapes = geometry::shapes;
using geometry::Vec3;

// Base plate, a rod on it and a block on the rod, apart along z.
inline std::vector<AssemblyPart> small_assembly() {
  return {AssemblyPart{shapes::as_part("base", shapes::box(Vec3(0.3, 0.2, 0.02)))},
          AssemblyPart{shapes::as_part("rod", shapes::translated(shapes::cylinder(0.02, 0.15, 24), Vec3(0, 0, 0.085)))},
          AssemblyPart{shapes::as_part("block", shapes::box(Vec3(0.05, 0.04, 0.03), Vec3(0.0, 0.0, 0.175)))}};
}

// Parameter names and shapes of a network, in its order.
template <class Network>
std::vector<std::pair<std::string, std::vector<std::int64_t>>> names_and_shapes(const Network& net) {
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> out;
  for (const auto& [n, t] : net.state_dict()) out.emplace_back(n, t.shape);
  return out;
}

// The joints the derivation stage's inference pass gives the assembly (the
// environment decides which learned models it asks).
inline std::vector<JointPrediction> inferred_by_the_pass(const std::vector<AssemblyPart>& parts) {
  const pipeline::PipelineOptions options;
  pipeline::DeriveState st{"mechanism.obj", options.derivation};
  st.models = pipeline::default_services().derive.joint_models;
  st.parts = parts;
  pipeline::standard_derivation_passes().at("infer_joints").run(st);
  return st.joints;
}

// Four stacked cylinders in millimetres, one OBJ object per link.
inline std::string arm_obj() {
  std::ostringstream out;
  std::int64_t base = 1;
  for (int k = 0; k < 4; ++k) {
    const double r = 30.0 - 5.0 * k;
    const auto mesh = shapes::translated(shapes::cylinder(r, 80.0, 32), Vec3(0, 0, 40.0 + 80.0 * k));
    out << "o link_" << k << "\n";
    for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i)
      out << "v " << mesh.vertices(i, 0) << " " << mesh.vertices(i, 1) << " " << mesh.vertices(i, 2) << "\n";
    for (Eigen::Index i = 0; i < mesh.faces.rows(); ++i)
      out << "f " << mesh.faces(i, 0) + base << " " << mesh.faces(i, 1) + base << " " << mesh.faces(i, 2) + base << "\n";
    base += mesh.vertices.rows();
  }
  return out.str();
}

inline ParamTensor& param_of(StateDict& sd, const std::string& name) {
  for (auto& [n, t] : sd)
    if (n == name) return t;
  throw std::out_of_range(name);
}

inline GnnCheckpoint checkpoint_of(const GraphNetwork& net, bool has_act, bool has_reg) {
  GnnCheckpoint c;
  c.state_dict = net.state_dict();
  c.n_feats = net.settings().n_feats;
  c.width = net.settings().width;
  c.n_edge_feats = net.settings().n_edge_feats;
  c.n_axis_extra = net.settings().n_axis_extra;
  c.has_actuated_head = has_act;
  c.has_axis_reg = has_reg;
  c.type_classes = {"fixed", "revolute", "continuous", "prismatic"};
  return c;
}

// A random network of width 16 taking edge features and the axis hint.
inline GraphNetwork random_network(std::uint64_t seed = 7) {
  return GraphNetwork({.n_feats = 7, .width = 16, .n_edge_feats = 3, .n_axis_extra = 3}, seed);
}

}  // namespace kinemora::ml::testing
