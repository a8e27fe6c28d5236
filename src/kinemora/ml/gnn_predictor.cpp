/*
 * Turns an assembly's parts, with contact edges or candidate pairs, into joint predictions or
 * structure probabilities. predict_graph and predict_structure share one path: fetch the model
 * through load_graph_model, flatten the inputs in build_inputs, run one forward pass, then read
 * output row k back as edge or pair k. That shared row order ties outputs to inputs, so no step
 * between them may drop or reorder a pair. The principal frame of the child's point cloud is the
 * base both for the axis hint going in and for the axis read out.
 */
#include "kinemora/ml/gnn_predictor.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "kinemora/determinism.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/joint_classes.hpp"
#include "kinemora/ml/model_cache.hpp"
#include "kinemora/ml/point_sampler.hpp"

namespace kinemora::ml {
namespace {

ModelCache<LoadedGraphModel>& cache() {
  // Never destroyed: threads may still predict while the process exits.
  static auto* c = new ModelCache<LoadedGraphModel>(2);
  return *c;
}

std::shared_ptr<const LoadedGraphModel> load_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as no file; the throwing
  // overload would let an exception escape, because this test stands outside the try block.
  if (!std::filesystem::is_regular_file(file, ec) || !torch_io_available()) return nullptr;
  try {
    const GnnCheckpoint c = read_gnn_checkpoint(file);
    // A checkpoint that does not state a flag counts as not vouching for that head, so
    // predict_graph leaves actuated unset, or passes false to head_axis.
    return std::make_shared<const LoadedGraphModel>(
        LoadedGraphModel{network_from_checkpoint(c), c.has_actuated_head.value_or(false),
                         c.has_axis_reg.value_or(false)});
  } catch (const std::exception& e) {
    warn_model_unavailable("graph network model", file, e.what());
    return nullptr;
  }
}

struct BuiltInputs {
  GraphInputs in;
  std::vector<std::vector<std::array<double, 3>>> clouds;  // per part, for the principal frames
};

// Widens the float cloud, 768 values into 256 rows, rather than keeping the sampler's doubles.
// edge_targets in the trainer also builds its frames from float points, so both sides decompose
// values of the same precision.
std::vector<std::array<double, 3>> cloud_rows(const std::vector<float>& cloud) {
  std::vector<std::array<double, 3>> rows(cloud.size() / 3);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = {cloud[3 * i], cloud[3 * i + 1], cloud[3 * i + 2]};
  return rows;
}

BuiltInputs build_inputs(const GraphNetwork& net, const std::vector<AssemblyPart>& parts,
                         const std::vector<joints::PartPair>& pairs) {
  BuiltInputs b;
  GraphInputs& in = b.in;
  in.nodes = static_cast<std::int64_t>(parts.size());
  in.points = static_cast<std::int64_t>(kNodePoints);
  for (const AssemblyPart& part : parts) {
    // Clouds are appended in part order, so part i starts at float i * 768 in node_pts and is
    // clouds[i]. Edge indices rely on this.
    std::vector<float> cloud = node_cloud(part);
    in.node_pts.insert(in.node_pts.end(), cloud.begin(), cloud.end());
    b.clouds.push_back(cloud_rows(cloud));
  }
  for (const AssemblyPart& part : parts) {
    const FeatureMap f = part_features(part);
    for (const auto name : PART_FEATURE_NAMES) in.node_feats.push_back(static_cast<float>(feature_value(f, name)));
  }
  for (const auto& [a, c] : pairs) {
    // The sign tests come first because a negative index cast to size_t would become a huge
    // number. The edge features below index parts unchecked and depend on this loop having
    // finished for the whole list.
    if (a < 0 || c < 0 || static_cast<std::size_t>(a) >= parts.size() || static_cast<std::size_t>(c) >= parts.size())
      throw std::out_of_range("graph network: edge (" + std::to_string(a) + ", " + std::to_string(c) +
                              ") names no part");
    in.edges.push_back(a);
    in.edges.push_back(c);
  }
  if (net.settings().n_edge_feats != 0) {
    std::vector<float> ef;
    for (const auto& [a, c] : pairs)
      for (const double v : edge_features(parts[static_cast<std::size_t>(a)], parts[static_cast<std::size_t>(c)]))
        ef.push_back(static_cast<float>(v));
    in.edge_feats = std::move(ef);
  }
  return b;
}

// A logit of ln 4, about 1.386, gives 0.8 and its negative gives 0.2, so predict_graph leaves
// actuation unset for logits strictly between those two.
float sigmoid(float x) { return 1.0F / (1.0F + std::exp(-x)); }

}  // namespace

std::filesystem::path gnn_model_dir() { return resolve_model_dir(kGnnModelFile); }

std::shared_ptr<const LoadedGraphModel> load_graph_model(const std::filesystem::path& model_dir) {
  return cache().get(model_dir, kGnnModelFile, &load_file);
}

bool gnn_available(const std::filesystem::path& model_dir) { return load_graph_model(model_dir) != nullptr; }

std::vector<float> node_cloud(const AssemblyPart& part) {
  const Vertices& v = part.mesh.vertices;
  const auto pts = sample_points(geometry::MeshRef(v, part.mesh.faces), kNodePoints, sample_seed());
  std::vector<float> out(kNodePoints * 3, 0.0F);
  // A mesh without vertices yields a full-size cloud of zeros, which keeps the per-part stride in
  // node_pts intact and avoids taking the minimum and maximum of an empty matrix below.
  if (v.rows() == 0) return out;
  std::array<double, 3> centre{0, 0, 0};
  for (const auto& p : pts)
    for (int k = 0; k < 3; ++k) centre[k] += p[k];
  for (double& c : centre) c /= static_cast<double>(pts.size());
  // The scale comes from the box of all vertices, the centre from the samples. A 2 x 2 x 1 box has
  // half extents (1, 1, 0.5) and so radius 1.5. Coordinates can exceed 1 when the samples crowd
  // towards one end.
  double radius = (0.5 * (v.colwise().maxCoeff() - v.colwise().minCoeff())).norm();
  if (radius == 0.0 || !std::isfinite(radius)) radius = 1.0;
  for (std::size_t i = 0; i < kNodePoints; ++i)
    for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<float>((pts[i][k] - centre[k]) / radius);
  return out;
}

std::map<joints::PartPair, JointPrediction> predict_graph(const std::vector<AssemblyPart>& parts,
                                                          const std::vector<features::ContactEdge>& edges,
                                                          const std::filesystem::path& model_dir) {
  const auto model = load_graph_model(model_dir);
  if (!model || edges.empty()) return {};
  const GraphNetwork& net = model->network;
  std::vector<joints::PartPair> pairs;
  // Repeated edges keep their own rows here; they only collapse when the result map is filled.
  for (const auto& e : edges) pairs.emplace_back(e.parent_index, e.child_index);
  BuiltInputs b = build_inputs(net, parts, pairs);
  // Decomposes the child's cloud anew on each call. The hint and the decoded axis must use this
  // same frame, since both are coefficients on its columns.
  const auto frame_of = [&](std::int64_t child) { return principal_axes(b.clouds[static_cast<std::size_t>(child)]); };
  if (net.settings().n_axis_extra != 0) {
    std::vector<float> extra;
    for (const auto& [p, c] : pairs) {
      const auto cand = candidate_axis(parts[static_cast<std::size_t>(c)]);
      const auto coeffs = edge_cand_coeffs(frame_of(c), Eigen::Vector3d(cand[0], cand[1], cand[2]));
      extra.insert(extra.end(), coeffs.begin(), coeffs.end());
    }
    b.in.axis_extra = std::move(extra);
  }
  const GraphNetworkOutputs out = net.forward(b.in);

  std::map<joints::PartPair, JointPrediction> result;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const auto& edge = edges[k];
    // Type logits lie four to an edge, so edge 2 starts at tlog[8]; the two axis heads use three
    // to an edge.
    const float* tlog = &out.tlog[4 * k];
    const std::size_t t = first_argmax(tlog, 4);
    JointPrediction p;
    p.parent = parts[static_cast<std::size_t>(edge.parent_index)].mesh.name;
    p.child = parts[static_cast<std::size_t>(edge.child_index)].mesh.name;
    p.kind = joint_kind_from_string(TYPE_CLASSES[t]);
    p.confidence = softmax_probability(tlog, 4, t);
    p.origin_xyz = edge.interface_xyz;
    p.source = kGnnSource;
    // A fixed joint keeps the default axis and actuated values, whatever the axis and actuation
    // heads put out for its row.
    if (p.kind != JointKind::FIXED) {
      const Eigen::Vector3d axis =
          head_axis(frame_of(edge.child_index), &out.alog[3 * k], &out.areg[3 * k], model->has_axis_reg);
      p.axis = Triple{axis[0], axis[1], axis[2]};
      if (model->has_actuated_head) {
        const double prob = sigmoid(out.actlog[k]);
        if (prob >= 0.8)
          p.actuated = true;
        else if (prob <= 0.2)
          p.actuated = false;
      }
    }
    result[{edge.parent_index, edge.child_index}] = std::move(p);
  }
  return result;
}

std::map<joints::PartPair, double> predict_structure(const std::vector<AssemblyPart>& parts,
                                                     const std::vector<joints::PartPair>& candidate_pairs,
                                                     const std::filesystem::path& model_dir) {
  const auto model = load_graph_model(model_dir);
  if (!model || candidate_pairs.empty()) return {};
  const BuiltInputs b = build_inputs(model->network, parts, candidate_pairs);
  const GraphNetworkOutputs out = model->network.forward(b.in);
  std::map<joints::PartPair, double> result;
  // The sigmoid is taken per pair, so the probabilities are independent and need not sum to 1.
  for (std::size_t k = 0; k < candidate_pairs.size(); ++k) result[candidate_pairs[k]] = sigmoid(out.slog[k]);
  return result;
}

bool GnnJointModel::available() const { return gnn_available(folder()); }

std::map<joints::PartPair, JointPrediction> GnnJointModel::predict_graph(
    const std::vector<AssemblyPart>& parts, const std::vector<features::ContactEdge>& edges) const {
  return ml::predict_graph(parts, edges, folder());
}

std::map<joints::PartPair, double> GnnJointModel::predict_structure(
    const std::vector<AssemblyPart>& parts, const std::vector<joints::PartPair>& candidate_pairs) const {
  return ml::predict_structure(parts, candidate_pairs, folder());
}

const joints::GraphJointModel& default_graph_model() {
  // Built on first use, with thread-safe initialisation. It holds no folder, so folder() resolves
  // the model directory again at each call.
  static const GnnJointModel model;
  return model;
}

}  // namespace kinemora::ml
