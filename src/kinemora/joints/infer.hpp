#pragma once
// Joint inference: one JointPrediction per edge of an assembly's contact tree.
//
// In:  the parts (their mesh names, geometry and B-rep faces), one mesh per
//      part: the views part_meshes() lends of the parts' own arrays (or any
//      list of meshes with the same vertices and faces), the
//      contact tree built over them with its loop contacts
//      (features::build_contact_tree with return_loops), the mates declared
//      in the CAD file, a settings snapshot and the producers to ask.
// Out: the predictions, exactly one per tree edge in tree order (after any
//      re-hanging of orphans); `parent_index` of each edge's child part is set
//      to the edge's parent; loop contacts, when `out_loops` is given, are
//      appended to it marked is_loop, a FIXED one with no `evidence` text
//      (a loop joint is handed on only where it moves, and a pass that
//      turns a fixed one makes it anew).
//
// Composition (the pipeline does this; joints does not build the tree):
//      if (parts.size() < 2) return {};
//      const std::vector<geometry::MeshRef> meshes = joints::part_meshes(parts);  // views, no copy
//      auto tree = features::build_contact_tree(parts, meshes, {.return_loops = true});
//      services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
//        return features::pair_contact(a, b).interface_xyz;
//      };
//      auto joints = joints::infer_joints_from_tree(parts, meshes, tree, mates, &loops, settings, services);
//      The views read parts[i].mesh.vertices/faces in place: `parts` must
//      not be resized and no part's vertices or faces changed while they
//      are used (the inference itself writes only parent_index).
//
// Per tree edge, in order:
//  1. the child's parent_index is set;
//  2. a mate assigned to the edge (assign_native_mates) with a finite axis
//     decides it: kind, axis and origin of the mate, confidence
//     kMateConfidence, source "step:ap242-<pair_type>";
//  3. otherwise the mesh-symmetry candidate (classify_joint), the B-rep
//     candidate and, with learning on and not both parts B-rep parts, one
//     learned candidate are reconciled; a FIXED result whose mesh-symmetry
//     candidate was fixed-default or fixed-symmetry-only, between parts that
//     are not both B-rep parts, becomes the knuckle hinge when the two parts
//     share a pin line (knuckle_prediction); where neither moves it, the
//     assembly was exported apart (exported_with_clearance over the finite
//     tree and loop contacts) and the contact's least gap is a clearance
//     (closable_clearance against the smaller part's box diagonal), both
//     meshes are grown back out by half
//     that gap (grown_by, closed_clearance.hpp) and the mesh-symmetry
//     candidate, then the knuckle hinge, asked of them again, as the pair
//     would read drawn touching; a low-confidence FIXED result between two
//     B-rep parts is raised (maybe_confident_fixed).
// Loop contacts get the mesh-symmetry and B-rep candidates and the knuckle
// test (with the clearance closed as above) only.
//
// Learning: settings.use_ml "1" switches it on; "auto" switches it on when the
// graph network, the point-cloud model or the tier-1 model is available
// (asked in that order, first yes wins); any other text, in any letter case,
// is off and no learned service is asked. With learning on, orphans may be
// re-hung first (reconnect_orphans), and the edges are served by the first
// available of the graph network (one run over all edges; an edge it did not
// predict gets no learned candidate), the point-cloud model, the tier-1 model.
//
// Determinism: no state between calls (but the PairEvidence given, below), no
// randomness but the seeded surface samples, every tie broken by list order;
// runs on the caller's thread. The same parts, tree and settings give the same
// predictions on every run.
//
// Two inferences over the same parts and meshes (the contact tree as first
// built, then re-hung) meet mostly the same pairs: given one PairEvidence, the
// second takes from it what the first measured (each child's own symmetry, and
// the mesh-symmetry and knuckle candidates of a pair met the same way round,
// at the same interface point, its child carrying a part or not as before)
// instead of measuring it again. Those depend on nothing else, so the
// predictions are the same as without it. Of a child's measurement it holds
// only the whole-part verdict between the two (only for the children the
// second inference needs, where told its tree: next_pairs); the second draws
// the child's surface tree again from the same samples.
//
// Errors: none are caught. Errors of the classifiers, the learned services
// (an unreadable model file included) and the measurement end the call;
// parent_index values and loop joints already written stay.
// std::invalid_argument when `meshes` is not parallel to `parts`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/inference_services.hpp"
#include "kinemora/joints/native_mate.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// Confidence of a joint taken from a declared mate.
inline constexpr double kMateConfidence = 0.97;

// The settings one inference reads, handed in by the caller (the conversion's
// options carry them, read from the environment when the options were made;
// never read from the environment by the inference itself).
struct JointInferenceSettings {
  // KINEMORA_USE_ML: "1" on, "auto" on when a learned model is available,
  // anything else (the default "0") off. Compared exactly.
  std::string use_ml = "0";
};

// Lengths that scale the classifiers, from the bounding boxes of the meshes
// (vertices that faces use; meshes without faces are skipped).
struct AssemblyScale {
  std::optional<double> diag;        // diagonal of the box around all meshes; absent when 0
  std::optional<double> max_volume;  // largest single box volume (m^3); absent when 0
};
AssemblyScale assembly_scale(geometry::MeshList meshes);

// One validated mesh per part, vertices and faces as stored (no merging or
// clean-up): views of parts[i].mesh.vertices/faces, nothing copied, valid
// while `parts` is neither resized nor its meshes changed. Throws
// geometry::InvalidMeshError for a non-finite coordinate or a face index that
// names no vertex (the lowest such part's error).
std::vector<geometry::MeshRef> part_meshes(const std::vector<AssemblyPart>& parts);

// The prediction a mate decides: parent and child names, the mate's kind,
// axis and origin, kMateConfidence, "step:ap242-" + pair_type.
JointPrediction mate_prediction(const NativeMate& mate, const std::string& parent_name,
                                const std::string& child_name);

// What one inference measured of its parts and pairs, for the next over the
// same parts and meshes (above). Not shared between threads.
class PairEvidence {
 public:
  PairEvidence();
  ~PairEvidence();
  PairEvidence(const PairEvidence&) = delete;
  PairEvidence& operator=(const PairEvidence&) = delete;
  struct State;
  State& state() { return *state_; }
  // Tells that the next inference given this evidence is the last: it then
  // drops each child's own measurement once that child's pairs are weighed.
  void last_inference_next();
  // Tells, before the first inference, the tree the one after it will weigh
  // (its loop contacts cleared where that one asks for no loops): the first
  // then holds only the whole-part verdicts of children with a pair it does
  // not weigh itself, and drops the others' once their pairs are weighed. The
  // answers are the same told or not (a child measured after all where the
  // tree told was not the one weighed).
  void next_pairs(const features::ContactTree& tree);

 private:
  std::unique_ptr<State> state_;
};

std::vector<JointPrediction> infer_joints_from_tree(std::vector<AssemblyPart>& parts,
                                                    geometry::MeshList meshes,
                                                    const features::ContactTree& tree,
                                                    const std::vector<NativeMate>& mates = {},
                                                    std::vector<JointPrediction>* out_loops = nullptr,
                                                    const JointInferenceSettings& settings = {},
                                                    const JointInferenceServices& services = {},
                                                    PairEvidence* evidence = nullptr);

}  // namespace kinemora::joints
