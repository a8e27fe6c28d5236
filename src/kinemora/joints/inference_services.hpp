#pragma once
// The producers joint inference asks besides the mesh-symmetry classifier:
// the B-rep joint classifier, the assembly graph network, the point-cloud
// joint model and the tier-1 joint model, and the contact measurement that
// re-measures a re-hung part. Each is reached through one small interface
// whose default answers "no candidate" / "not available", so the real
// producers plug in without touching joint inference and tests inject fakes.
//
// Contract of every implementation:
//  - predictions name the two parts by their mesh names; sources carry the
//    producer's family ("brep:...", "ml:...");
//  - `available()` is true only when the model can really be used; a model
//    file that is missing (or a learning library that is not built in) gives
//    false, while a model file that exists and cannot be read throws, and the
//    error ends joint inference;
//  - calls may come from any thread, one inference at a time per call chain;
//    an implementation that caches a loaded model makes that cache
//    thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

class PartCurves;  // knuckle.hpp

// (parent index, child index) of a tree edge, or an unordered part pair held
// as (smaller, larger).
using PartPair = std::pair<std::int64_t, std::int64_t>;

// Classifies one contact from the B-rep faces of the two parts. The default
// (a part list without B-rep faces, or the classifier not built) has no
// candidate.
class BrepJointClassifier {
 public:
  virtual ~BrepJointClassifier() = default;
  // `assembly_max_volume`: the largest axis-aligned box volume of any part
  // (cubic metres), absent when every box is flat.
  virtual std::optional<JointPrediction> classify(const AssemblyPart& parent, const AssemblyPart& child,
                                                  const Triple& interface_xyz,
                                                  std::optional<double> assembly_max_volume) const {
    (void)parent, (void)child, (void)interface_xyz, (void)assembly_max_volume;
    return std::nullopt;
  }
};

// The assembly graph network: joint predictions for all tree edges at once,
// and the structure head's probability that two parts are joined.
class GraphJointModel {
 public:
  virtual ~GraphJointModel() = default;
  virtual bool available() const { return false; }
  // Predictions keyed by (parent index, child index) for the edges it could
  // predict; `edges` are the tree edges in order.
  virtual std::map<PartPair, JointPrediction> predict_graph(const std::vector<AssemblyPart>& parts,
                                                            const std::vector<features::ContactEdge>& edges) const {
    (void)parts, (void)edges;
    return {};
  }
  // Probability (0..1) per candidate pair, keyed as given; pairs it cannot
  // score are left out. Empty without a model.
  virtual std::map<PartPair, double> predict_structure(const std::vector<AssemblyPart>& parts,
                                                       const std::vector<PartPair>& candidate_pairs) const {
    (void)parts, (void)candidate_pairs;
    return {};
  }
};

// A learned model that predicts one edge at a time (the point-cloud model,
// the tier-1 model).
class EdgeJointModel {
 public:
  virtual ~EdgeJointModel() = default;
  virtual bool available() const { return false; }
  virtual std::optional<JointPrediction> predict(const AssemblyPart& parent, const AssemblyPart& child,
                                                 const Triple& interface_xyz) const {
    (void)parent, (void)child, (void)interface_xyz;
    return std::nullopt;
  }
};

// Interface point (world frame, metres) between a new parent's mesh and a
// re-hung part's mesh; the composition passes the contact measurement
// (features::pair_contact(parent, orphan).interface_xyz).
using InterfaceMeasure = std::function<Triple(geometry::MeshRef parent, geometry::MeshRef orphan)>;

// What one inference may ask. A null pointer stands for the default above
// (no candidate, not available). The pointed-to objects must outlive the call.
struct JointInferenceServices {
  const BrepJointClassifier* brep = nullptr;
  const GraphJointModel* graph_model = nullptr;
  const EdgeJointModel* pointcloud_model = nullptr;
  const EdgeJointModel* tier1_model = nullptr;
  // Needed only when the structure head moves a part; a move without it is a
  // wiring error (std::logic_error).
  InterfaceMeasure measure_interface;
  // Which parts may curve, where the caller tells it for these very meshes
  // (shared with the re-hang and the mirror search); else told by each
  // inference.
  const PartCurves* curves = nullptr;
};

}  // namespace kinemora::joints
