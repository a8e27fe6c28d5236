#include "kinemora/joints/infer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/mate_match.hpp"
#include "kinemora/joints/orphans.hpp"
#include "kinemora/joints/reconcile.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::joints {

namespace {

using features::ContactEdge;
using geometry::Vec3;

const BrepJointClassifier kNoBrep;
const GraphJointModel kNoGraphModel;
const EdgeJointModel kNoEdgeModel;

bool finite(const Triple& t) { return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]); }

// Which learned model serves the per-edge candidates (at most one).
struct LearnedChoice {
  bool on = false;
  bool gnn = false;
  bool pointcloud = false;
  bool tier1 = false;
};

LearnedChoice choose_learned(const JointInferenceSettings& settings, const GraphJointModel& gnn,
                             const EdgeJointModel& pointcloud, const EdgeJointModel& tier1) {
  LearnedChoice c;
  if (settings.use_ml == "1") {
    c.on = true;
  } else if (settings.use_ml == "auto") {
    c.on = gnn.available() || pointcloud.available() || tier1.available();
  }
  return c;
}

// A pair as one inference met it: child, parent, the interface point's
// bits, and whether the child carried a part in that tree.
using PairKey = std::tuple<std::int64_t, std::int64_t, std::array<std::uint64_t, 3>, bool>;

PairKey pair_key(const ContactEdge& edge, bool carries) {
  std::array<std::uint64_t, 3> bits{};
  for (std::size_t k = 0; k < 3; ++k) std::memcpy(&bits[k], &edge.interface_xyz[k], sizeof(double));
  return {edge.child_index, edge.parent_index, bits, carries};
}

// The geometric answer of each pair, one slot per pair (the tree edges,
// then the loop contacts), each written only by its own task. The loop
// contacts' answers are held as a list of joints rather than in optional
// slots: that list becomes the loop joints handed back, so a field of like
// parts, with several loop contacts per part, does not hold each contact's
// answer twice (its slot and the loop joint made of it) at the end.
class PairAnswers {
 public:
  PairAnswers(std::size_t edges, std::size_t loops) : tree_(edges), loops_(loops), loop_held_(loops, 0) {}

  std::size_t size() const { return tree_.size() + loops_.size(); }
  // The answer held at pair i, or null where there is none.
  const JointPrediction* find(std::size_t i) const {
    if (i < tree_.size()) return tree_[i] ? &*tree_[i] : nullptr;
    return loop_held_[i - tree_.size()] ? &loops_[i - tree_.size()] : nullptr;
  }
  void put(std::size_t i, std::optional<JointPrediction> answer) {
    if (i < tree_.size()) {
      tree_[i] = std::move(answer);
      return;
    }
    const std::size_t l = i - tree_.size();
    loop_held_[l] = answer ? 1 : 0;
    loops_[l] = answer ? std::move(*answer) : JointPrediction{};
  }
  std::optional<JointPrediction> copy(std::size_t i) const {
    const JointPrediction* held = find(i);
    return held != nullptr ? std::optional<JointPrediction>(*held) : std::nullopt;
  }
  // The answer at pair i moved out; the slot holds none after.
  std::optional<JointPrediction> take(std::size_t i) {
    if (i < tree_.size()) return std::exchange(tree_[i], std::nullopt);
    const std::size_t l = i - tree_.size();
    if (!loop_held_[l]) return std::nullopt;
    loop_held_[l] = 0;
    return std::move(loops_[l]);
  }
  // The loop contacts' slots, in order: each answer taken, the slot then
  // takes the loop joint made of it.
  std::vector<JointPrediction>& loops() { return loops_; }
  // The text of a loop contact's answer left fixed given back: no reader of
  // loop joints reads a fixed one's, and a field of like parts holds one
  // such answer for every touching pair.
  void drop_fixed_loop_text(std::size_t i) {
    if (i < tree_.size()) return;
    const std::size_t l = i - tree_.size();
    if (loop_held_[l] && loops_[l].kind == JointKind::FIXED) std::string().swap(loops_[l].evidence);
  }

 private:
  std::vector<std::optional<JointPrediction>> tree_;
  std::vector<JointPrediction> loops_;
  std::vector<char> loop_held_;
};

}  // namespace

struct PairEvidence::State {
  // Per part: measured once (measure_child may fail: then left empty, as
  // without a memo).
  std::vector<char> measured_once;
  std::vector<std::optional<ChildSymmetry>> measured;
  // Per part: the whole-part verdict of a measurement whose surface tree was
  // given back between the inferences (verdict_held), for the later one to
  // draw the tree again rather than measure the whole part again.
  std::vector<char> verdict_held;
  std::vector<std::optional<ChildSymmetry::Whole>> verdict;
  struct Candidates {
    std::optional<JointPrediction> geometric;
    std::unique_ptr<JointPrediction> knuckle;  // held apart: most pairs show no pin line
    // Whether the answers may depend on whether the child carries a part:
    // where not, they serve the pair met the same way with the child
    // carrying or not.
    bool carries_read = true;
  };
  std::map<PairKey, Candidates> pairs;
  bool last = false;  // no inference reads this after the next
  // The pairs the inference after the next will weigh, sorted, where told.
  bool next_known = false;
  std::vector<PairKey> next_pairs;
};

PairEvidence::PairEvidence() : state_(std::make_unique<State>()) {}
PairEvidence::~PairEvidence() = default;
void PairEvidence::last_inference_next() { state_->last = true; }
void PairEvidence::next_pairs(const features::ContactTree& tree) {
  std::int64_t most = -1;
  for (const std::vector<ContactEdge>* list : {&tree.edges, &tree.loops})
    for (const ContactEdge& e : *list) most = std::max({most, e.parent_index, e.child_index});
  std::vector<char> carries(static_cast<std::size_t>(most + 1), 0);
  for (const ContactEdge& e : tree.edges)
    if (e.parent_index >= 0) carries[static_cast<std::size_t>(e.parent_index)] = 1;
  std::vector<PairKey>& keys = state_->next_pairs;
  keys.clear();
  for (const std::vector<ContactEdge>* list : {&tree.edges, &tree.loops})
    for (const ContactEdge& e : *list)
      if (e.child_index >= 0) keys.push_back(pair_key(e, carries[static_cast<std::size_t>(e.child_index)] != 0));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  state_->next_known = true;
}

AssemblyScale assembly_scale(geometry::MeshList meshes) {
  AssemblyScale scale;
  std::optional<geometry::Bounds> all;
  double max_volume = 0.0;
  for (const auto& mesh : meshes) {
    if (mesh.empty()) continue;
    const geometry::Bounds b = geometry::bounds(mesh);
    all = all ? geometry::Bounds{all->min.cwiseMin(b.min), all->max.cwiseMax(b.max)} : b;
    max_volume = std::max(max_volume, (b.max - b.min).prod());
  }
  if (all) {
    const double diag = (all->max - all->min).norm();
    if (diag != 0.0) scale.diag = diag;
  }
  if (max_volume != 0.0) scale.max_volume = max_volume;
  return scale;
}

std::vector<geometry::MeshRef> part_meshes(const std::vector<AssemblyPart>& parts) {
  // Validated on several threads; an invalid part throws the error of the
  // lowest such part, as a serial loop would. Nothing is copied.
  parallel_for_index(parts.size(), [&](std::size_t i) { geometry::validate_mesh(parts[i].mesh.vertices, parts[i].mesh.faces); });
  std::vector<geometry::MeshRef> meshes;
  meshes.reserve(parts.size());
  for (const AssemblyPart& part : parts) meshes.emplace_back(part.mesh.vertices, part.mesh.faces);
  return meshes;
}

JointPrediction mate_prediction(const NativeMate& mate, const std::string& parent_name,
                                const std::string& child_name) {
  JointPrediction p;
  p.parent = parent_name;
  p.child = child_name;
  p.kind = mate.kind;
  p.axis = mate.world_axis;
  p.origin_xyz = mate.world_origin.value_or(Triple{0.0, 0.0, 0.0});
  p.confidence = kMateConfidence;
  p.source = "step:ap242-" + mate.pair_type;
  return p;
}

std::vector<JointPrediction> infer_joints_from_tree(std::vector<AssemblyPart>& parts,
                                                    geometry::MeshList meshes,
                                                    const features::ContactTree& tree,
                                                    const std::vector<NativeMate>& mates,
                                                    std::vector<JointPrediction>* out_loops,
                                                    const JointInferenceSettings& settings,
                                                    const JointInferenceServices& services,
                                                    PairEvidence* evidence) {
  if (parts.size() < 2) return {};
  if (meshes.size() != parts.size())
    throw std::invalid_argument("joint inference needs one mesh per part");

  const BrepJointClassifier& brep_classifier = services.brep ? *services.brep : kNoBrep;
  const GraphJointModel& gnn = services.graph_model ? *services.graph_model : kNoGraphModel;
  const EdgeJointModel& pointcloud = services.pointcloud_model ? *services.pointcloud_model : kNoEdgeModel;
  const EdgeJointModel& tier1 = services.tier1_model ? *services.tier1_model : kNoEdgeModel;

  // The sections of one inference, each timed as it ends (KINEMORA_TIMINGS).
  std::optional<ScopedTiming> step(std::in_place, "derive/infer_joints/pairs/setup");
  const AssemblyScale scale = assembly_scale(meshes);

  LearnedChoice learned = choose_learned(settings, gnn, pointcloud, tier1);
  std::vector<ContactEdge> edges = tree.edges;
  if (learned.on) {
    edges = reconnect_orphans(parts, meshes, edges, tree.root, gnn, services.measure_interface);
    // Availability is asked again here, in order, stopping at the first yes.
    learned.gnn = gnn.available();
    learned.pointcloud = !learned.gnn && pointcloud.available();
    learned.tier1 = !learned.gnn && !learned.pointcloud && tier1.available();
  }
  std::map<PartPair, JointPrediction> gnn_preds;
  if (learned.gnn) gnn_preds = gnn.predict_graph(parts, edges);

  const auto learned_candidate = [&](const AssemblyPart& parent, const AssemblyPart& child,
                                     const ContactEdge& edge) -> std::optional<JointPrediction> {
    if (learned.gnn) {
      const auto it = gnn_preds.find({edge.parent_index, edge.child_index});
      if (it == gnn_preds.end()) return std::nullopt;
      return it->second;
    }
    if (learned.pointcloud) return pointcloud.predict(parent, child, edge.interface_xyz);
    if (learned.tier1) return tier1.predict(parent, child, edge.interface_xyz);
    return std::nullopt;
  };
  // What the geometric classifier measures of a child alone, once per part
  // (and once for both inferences that share `evidence`).
  PairEvidence::State own_evidence;
  PairEvidence::State& kept = evidence != nullptr ? evidence->state() : own_evidence;
  if (kept.measured.size() != parts.size()) {
    kept.measured.clear();
    kept.measured.resize(parts.size());
    kept.measured_once.assign(parts.size(), 0);
    kept.verdict_held.assign(parts.size(), 0);
    kept.verdict.assign(parts.size(), std::nullopt);
    kept.pairs.clear();
  }
  std::vector<std::optional<ChildSymmetry>>& measured = kept.measured;
  // Parts that carry another part in the tree.
  std::vector<char> carries(parts.size(), 0);
  for (const ContactEdge& e : edges) carries.at(static_cast<std::size_t>(e.parent_index)) = 1;
  const auto geometric_candidate = [&](const AssemblyPart& parent, const AssemblyPart& child,
                                       const ContactEdge& edge, bool* carries_read) {
    const auto c = static_cast<std::size_t>(edge.child_index);
    return classify_joint(parent.mesh.name, child.mesh.name, meshes.at(c), edge.interface_xyz, scale.diag,
                          meshes.at(static_cast<std::size_t>(edge.parent_index)),
                          measured[c] ? &*measured[c] : nullptr, carries[c] != 0, carries_read);
  };

  const auto assigned = assign_native_mates(mates, edges, meshes);

  // The mesh-symmetry candidates depend only on the meshes: computed for
  // every edge (and loop contact) at once on several threads, each into its
  // own slot, before the edges are walked in order.
  const auto mate_decides = [&](std::size_t e) {
    if (!assigned[e]) return false;
    const NativeMate& mate = mates[*assigned[e]];
    return mate.world_axis && finite(*mate.world_axis);
  };
  const std::size_t loop_count = out_loops != nullptr ? tree.loops.size() : 0;
  const auto edge_at = [&](std::size_t i) -> const ContactEdge& {
    return i >= edges.size() ? tree.loops[i - edges.size()] : edges[i];
  };
  std::vector<char> wanted(parts.size(), 0);
  for (std::size_t i = 0; i < edges.size() + loop_count; ++i)
    if (i >= edges.size() || !mate_decides(i)) wanted[static_cast<std::size_t>(edge_at(i).child_index)] = 1;
  for (std::size_t c = 0; c < parts.size(); ++c)
    if (kept.measured_once[c]) wanted[c] = 0;
  // A child is measured as its first pair is weighed, not all children
  // ahead of every pair: with the measurement dropped after its last pair
  // (below), only the children being weighed hold their surface trees at
  // once, rather than every part's. The measurement depends on the mesh
  // alone, so the answers are the same whenever it is made.
  std::vector<std::once_flag> measuring(parts.size());
  const auto measure_once = [&](std::size_t c) {
    if (!wanted[c]) return;
    std::call_once(measuring[c], [&] {
      kept.measured_once[c] = 1;
      try {
        // A part whose whole-part verdict was kept is not measured again:
        // its surface tree, where a test reads it, is the same samples
        // drawn again.
        if (kept.verdict_held[c]) {
          ChildSymmetry held;
          held.whole = kept.verdict[c];
          if (!meshes[c].vertices.allFinite()) held.tree(meshes[c]);
          measured[c] = std::move(held);
        } else measured[c] = measure_child(meshes[c], scale.diag);
        measured[c]->ball = whole_ball(meshes[c]);
      } catch (const std::exception&) {
        // Left to classify_joint, which decides by name first and reports a
        // failing measurement as it always has.
      }
    });
  };
  PairAnswers geometric(edges.size(), loop_count);
  // Per pair, whether its answers may depend on whether its child carries a
  // part (classify_joint's carries_read), each slot written only by its own
  // task (a plain array: one bool to a slot).
  const std::unique_ptr<bool[]> carries_read = std::make_unique<bool[]>(geometric.size());
  const auto classified = [&](std::size_t i) { return i >= edges.size() || !mate_decides(i); };
  // A pair that recurs translated (identical parts meeting the same way
  // elsewhere: a row of blocks) finds what the first of its kind left in
  // the band memo: the first of each kind is classified before the rest, so
  // that the rest, side by side, do not all search at once.
  step.emplace("derive/infer_joints/pairs/placement-waves");
  PlacementWaves waves =
      placement_waves(geometric.size(), [&](std::size_t i) -> std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>> {
        if (!classified(i)) return std::nullopt;
        const ContactEdge& edge = edge_at(i);
        return std::pair<geometry::MeshRef, geometry::MeshRef>(meshes.at(static_cast<std::size_t>(edge.child_index)),
                                           meshes.at(static_cast<std::size_t>(edge.parent_index)));
      });
  // Where the symmetry tests leave a pair fixed, a pin line that both parts
  // carry round walls about (a finger's knuckle, a linkage pivot) hinges it.
  // Asked as soon as the pair's own symmetry tests end, in the same task: a
  // pair's knuckle test needs nothing of the other pairs, and a few pairs
  // then keep the threads busy until the slowest of them ends.
  // One slot per pair, though few pairs show a pin line: an empty slot is a
  // null pointer rather than room for a whole answer.
  std::vector<std::unique_ptr<JointPrediction>> knuckle(geometric.size());
  const auto held = [](std::optional<JointPrediction> pin) {
    return pin ? std::make_unique<JointPrediction>(std::move(*pin)) : nullptr;
  };
  // Two parts neither of which may curve show no pin line: told once per
  // part, though a part is asked of each of its contacts.
  std::optional<PartCurves> own_curves;
  const PartCurves& curves = PartCurves::of(meshes, services.curves, own_curves);
  const auto knuckle_test = [&](std::size_t i) {
    const JointPrediction* answer = geometric.find(i);
    if (!answer || answer->kind != JointKind::FIXED) return;
    if (answer->source != kSourceFixedDefault && answer->source != kSourceFixedSymmetryOnly) return;
    const ContactEdge& edge = edge_at(i);
    const auto c = static_cast<std::size_t>(edge.child_index), p = static_cast<std::size_t>(edge.parent_index);
    if (has_brep_features(parts.at(p)) && has_brep_features(parts.at(c))) return;  // the B-rep classifier decides
    if (curves.both_flat(c, p)) return;
    knuckle[i] = held(knuckle_prediction(parts.at(p).mesh.name, parts.at(c).mesh.name, meshes.at(c), meshes.at(p),
                                         edge.interface_xyz));
  };
  // A pair that stands a clearance apart and shows nothing is read once
  // more as drawn touching: both surfaces moved back out by half the least
  // gap, the shapes' axes and centres where they were. Only in an assembly
  // exported apart, where most contacts stand a clearance apart: a drawing
  // whose parts touch at most of their contacts stands the few others off
  // on purpose (a cover, a foot, a guard).
  std::vector<double> diagonal(parts.size(), 0.0);
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (!meshes[k].empty()) diagonal[k] = geometry::extents(meshes[k]).norm();
  const auto smaller_of = [&](const ContactEdge& e) {
    return std::min(diagonal.at(static_cast<std::size_t>(e.child_index)),
                    diagonal.at(static_cast<std::size_t>(e.parent_index)));
  };
  std::size_t contacts = 0, apart = 0;
  for (const std::vector<ContactEdge>* list : {static_cast<const std::vector<ContactEdge>*>(&edges), &tree.loops})
    for (const ContactEdge& e : *list) {
      if (!std::isfinite(e.distance)) continue;
      ++contacts;
      apart += closable_clearance(e.distance, smaller_of(e)) ? 1 : 0;
    }
  const bool exported_apart = exported_with_clearance(apart, contacts);
  // The clearance the assembly's own seams stand open by, which a pair's
  // seam is measured against (seam_closing).
  double seam_clearance = 0.0;
  if (exported_apart) {
    std::vector<ContactGap> gaps;
    for (const std::vector<ContactEdge>* list : {static_cast<const std::vector<ContactEdge>*>(&edges), &tree.loops})
      for (const ContactEdge& e : *list) gaps.push_back({e.distance, smaller_of(e)});
    seam_clearance = assembly_clearance(gaps);
  }
  // A pair drawn apart along its joint's line, read with the child seated
  // back across the seam (of `clearance`): only a line along the move counts,
  // so the line found is the drawn pair's too; where `centred`, only a line
  // both parts lie evenly about (kSeamCentring). A part drawn apart at two
  // joints of one chain may face its parent across two even seams of one
  // gap, the one its own joint opened and one its parent's carried along:
  // where the seam taken first shows no line along its move, the others are
  // read too, by the symmetry tests only (a pin line read across a seam the
  // joint did not open is a line of the wrong way).
  const auto seam_test = [&](std::size_t i, double clearance, bool centred = false) {
    if (!(clearance > 0.0) || knuckle[i]) return;
    const ContactEdge& edge = edge_at(i);
    const auto c = static_cast<std::size_t>(edge.child_index), p = static_cast<std::size_t>(edge.parent_index);
    // Whether the pair seated back by `move` shows a line along it, the
    // knuckle test also asked where `pin_too`.
    const auto seated_along = [&](const Vec3& move, bool pin_too) {
      // Where no line along the move can have both parts lie evenly about
      // it, nothing the pair is read as seated back would be kept.
      if (centred && !may_centre_both(meshes.at(p), meshes.at(c), move, kSeamAxisDeg)) return false;
      geometry::TriMesh child = meshes.at(c).copy();
      child.vertices.rowwise() += move.transpose();
      const PairHold seated_hold(child, meshes.at(p));
      const auto along = [&](const JointPrediction& j) {
        if (!j.axis) return false;
        const Vec3 line = Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).normalized();
        if (!lies_along_move(line, move)) return false;
        if (!centred) return true;
        const Vec3 at(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
        return centring_about(meshes.at(p), at, line) >= kSeamCentring &&
               centring_about(meshes.at(c), at, line) >= kSeamCentring;
      };
      JointPrediction again = classify_joint(parts.at(p).mesh.name, parts.at(c).mesh.name, child, edge.interface_xyz,
                                             scale.diag, meshes.at(p), nullptr, carries[c] != 0, &carries_read[i]);
      if (again.kind != JointKind::FIXED) {
        if (!along(again)) return false;
        geometric.put(i, std::move(again));
        return true;
      }
      if (!pin_too || (again.source != kSourceFixedDefault && again.source != kSourceFixedSymmetryOnly)) return false;
      auto pin = knuckle_prediction(parts.at(p).mesh.name, parts.at(c).mesh.name, child, meshes.at(p), edge.interface_xyz);
      if (!pin || !along(*pin)) return false;
      knuckle[i] = held(std::move(pin));
      return true;
    };
    const std::vector<Vec3> moves = seam_closings(meshes.at(c), meshes.at(p), clearance);
    for (std::size_t k = 0; k < moves.size(); ++k)
      if (seated_along(moves[k], k == 0)) return;
  };
  const auto closed_test = [&](std::size_t i) {
    const JointPrediction* answer = geometric.find(i);
    if (!answer || answer->kind != JointKind::FIXED || knuckle[i]) return;
    if (answer->source != kSourceFixedDefault && answer->source != kSourceFixedSymmetryOnly) return;
    const ContactEdge& edge = edge_at(i);
    const auto c = static_cast<std::size_t>(edge.child_index), p = static_cast<std::size_t>(edge.parent_index);
    if (has_brep_features(parts.at(p)) && has_brep_features(parts.at(c))) return;
    const double smaller = smaller_of(edge);
    // In a drawing whose parts touch at most joints, a pair standing apart
    // by a clearance was mostly drawn so on purpose (a cover, a guard, two
    // levers lapped at their eyes with room between) and is left as it
    // reads, unless seated back across its own gap it turns about a line
    // both parts lie evenly about: a flange, a drum or a gripper's palm slid
    // open along its own line, as an exploded view draws it. One standing
    // off wider than a clearance of its size may be a small part slid along
    // its joint's line by a good share of its size (a hand's cross-piece
    // slid off its palm's socket while the knuckles beside it still touch):
    // a rigid slide keeps its shape, so its faces still show the seam evenly
    // across that gap, its own clearance.
    if (!exported_apart) {
      if (!std::isfinite(edge.distance)) return;
      if (edge.distance > kClearanceMaxShare * smaller) seam_test(i, edge.distance);
      else if (closable_clearance(edge.distance, smaller)) seam_test(i, edge.distance, true);
      return;
    }
    if (!closable_clearance(edge.distance, smaller)) return seam_test(i, seam_clearance);
    const geometry::TriMesh child = grown_by(meshes.at(c), 0.5 * edge.distance);
    const geometry::TriMesh parent = grown_by(meshes.at(p), 0.5 * edge.distance);
    const PairHold grown_hold(child, parent);
    JointPrediction again = classify_joint(parts.at(p).mesh.name, parts.at(c).mesh.name, child, edge.interface_xyz,
                                           scale.diag, geometry::MeshRef(parent), nullptr, carries[c] != 0,
                                           &carries_read[i]);
    if (again.kind != JointKind::FIXED) {
      geometric.put(i, std::move(again));
      return;
    }
    if (again.source != kSourceFixedDefault && again.source != kSourceFixedSymmetryOnly) return;
    knuckle[i] = held(knuckle_prediction(parts.at(p).mesh.name, parts.at(c).mesh.name, child, parent, edge.interface_xyz));
    seam_test(i, seam_clearance);
  };
  // A tree contact still fixed for want of evidence whose faces across the
  // joint stand one even gap apart other than the one read above (its least
  // gap a touch at a rim while the seam stands open by a good share of the
  // part, or a seam wider than the assembly's own clearance) is read seated
  // back across that seam of its own: the reach follows the pair's own gap
  // rather than a tolerance. Only a line along the move counts (seam_test),
  // and the seam must drive nothing into the parent, so parts that merely
  // pass close by (an edge or a corner near the other part) show none. In a
  // drawing whose parts touch at most joints, a pair whose least gap is
  // itself a clearance was mostly drawn apart on purpose (above) and is read
  // so only about a line both parts lie evenly about, as there. The loop
  // contacts are left as they read: a contact the tree passed over is no
  // joint to be seated back.
  const auto own_seam_test = [&](std::size_t i) {
    if (i >= edges.size()) return;
    const JointPrediction* answer = geometric.find(i);
    if (!answer || answer->kind != JointKind::FIXED || knuckle[i]) return;
    if (answer->source != kSourceFixedDefault && answer->source != kSourceFixedSymmetryOnly) return;
    const ContactEdge& edge = edge_at(i);
    const auto c = static_cast<std::size_t>(edge.child_index), p = static_cast<std::size_t>(edge.parent_index);
    if (has_brep_features(parts.at(p)) && has_brep_features(parts.at(c))) return;
    const double smaller = smaller_of(edge);
    if (const auto gap = own_seam_gap(meshes.at(c), meshes.at(p), kClearanceMinShare * smaller,
                                      kClearanceMaxShare * smaller))
      seam_test(i, *gap, !exported_apart && closable_clearance(edge.distance, smaller));
  };
  const auto key_of = [&](std::size_t i) {
    const ContactEdge& edge = edge_at(i);
    return pair_key(edge, carries.at(static_cast<std::size_t>(edge.child_index)) != 0);
  };
  // What was kept of pair i: of the pair met the same way, or else of the
  // pair met the same way with its child carrying a part where this one's
  // does not (or the reverse), where nothing that made those answers read
  // which: they are then the answers here too.
  const auto kept_of = [&](std::size_t i) {
    PairKey key = key_of(i);
    if (const auto met = kept.pairs.find(key); met != kept.pairs.end()) return met;
    std::get<3>(key) = !std::get<3>(key);
    const auto met = kept.pairs.find(key);
    return met != kept.pairs.end() && !met->second.carries_read ? met : kept.pairs.end();
  };
  // With no later inference to serve, a child's measurement (a surface
  // tree of every part) is dropped as soon as the last of its pairs has been
  // weighed (at once where none is left to weigh), rather than held while
  // the other pairs' bands are made.
  // A later inference told its pairs (PairEvidence::next_pairs) measures
  // only the children with a pair this one does not weigh: the others'
  // measurements are not held for it but dropped here the same way, and
  // marked unmeasured, so that a child the later one does weigh anew after
  // all is measured again there (the same measurement: it depends on the
  // mesh alone). Of a child the later one may weigh anew, only the
  // whole-part verdict is held through it, not the surface tree: most of a
  // measurement's cost is the verdict, most of its size the tree, which
  // the later inference draws again from the same samples.
  const bool drop_measured = evidence == nullptr || kept.last;
  std::vector<char> droppable;
  if (drop_measured) {
    droppable.assign(parts.size(), 1);
  } else if (kept.next_known) {
    std::vector<PairKey> weighed;
    for (std::size_t i = 0; i < geometric.size(); ++i)
      if (classified(i)) weighed.push_back(key_of(i));
    std::sort(weighed.begin(), weighed.end());
    droppable.assign(parts.size(), 1);
    for (const PairKey& next : kept.next_pairs) {
      const auto c = static_cast<std::size_t>(std::get<0>(next));
      if (c < droppable.size() && !std::binary_search(weighed.begin(), weighed.end(), next)) droppable[c] = 0;
    }
  } else {
    droppable.assign(parts.size(), 0);
  }
  std::vector<std::atomic<int>> pairs_left(parts.size());
  const auto drop_child = [&](std::size_t c) {
    if (!drop_measured && !droppable[c] && measured[c]) {
      kept.verdict[c] = measured[c]->whole;
      kept.verdict_held[c] = 1;
    }
    measured[c].reset();
    if (!drop_measured) kept.measured_once[c] = 0;
  };
  for (std::size_t i = 0; i < geometric.size(); ++i) {
    const auto c = static_cast<std::size_t>(edge_at(i).child_index);
    if (classified(i) && kept_of(i) == kept.pairs.end()) pairs_left[c].fetch_add(1);
  }
  for (std::size_t c = 0; c < parts.size(); ++c)
    if (pairs_left[c].load() == 0) drop_child(c);
  // Each wave weighs a child's pairs one after another (by child, in list
  // order within it), so a child's measurement lives from its first pair to
  // its last, not from its tree contact to its loop contacts far down the
  // list. Each pair's answer goes to its own slot, whatever the order.
  for (std::vector<std::size_t>* wave : {&waves.first, &waves.rest})
    std::stable_sort(wave->begin(), wave->end(), [&](std::size_t a, std::size_t b) {
      return edge_at(a).child_index < edge_at(b).child_index;
    });
  // In the last inference a pair met before takes what was kept of it
  // rather than a copy, where no other pair of this one asks the same entry
  // (looked up here, before the pairs are weighed side by side): nothing
  // reads the evidence after it.
  using Kept = decltype(kept.pairs)::iterator;
  std::vector<Kept> met_before(kept.last ? geometric.size() : 0, kept.pairs.end());
  std::map<const void*, int> asking;
  for (std::size_t i = 0; i < met_before.size(); ++i)
    if (classified(i))
      if (const auto met = kept_of(i); met != kept.pairs.end()) {
        met_before[i] = met;
        ++asking[&*met];
      }
  // A loop contact's fixed answer keeps its text only while the evidence
  // kept for a later inference may copy it, where the tree may take that
  // pair in as a joint of its own.
  const bool loop_text_unread = evidence == nullptr || kept.last;
  for (const std::vector<std::size_t>* wave : {&waves.first, &waves.rest}) {
    step.emplace(wave == &waves.first ? "derive/infer_joints/pairs/first-of-kind" : "derive/infer_joints/pairs/rest");
    parallel_for_index(wave->size(), [&](std::size_t k) {
      const std::size_t i = (*wave)[k];
      if (const auto met = met_before.empty() ? kept_of(i) : met_before[i]; met != kept.pairs.end()) {
        carries_read[i] = met->second.carries_read;
        if (!met_before.empty() && asking.at(&*met) == 1) {
          geometric.put(i, std::move(met->second.geometric));
          knuckle[i] = std::move(met->second.knuckle);
        } else {
          geometric.put(i, met->second.geometric);
          if (met->second.knuckle) knuckle[i] = std::make_unique<JointPrediction>(*met->second.knuckle);
        }
        if (loop_text_unread) geometric.drop_fixed_loop_text(i);
        return;
      }
      const ContactEdge& edge = edge_at(i);
      measure_once(static_cast<std::size_t>(edge.child_index));
      // The pair's placement and digests are made once for all its tests.
      const PairHold pair_hold(meshes.at(static_cast<std::size_t>(edge.child_index)),
                               meshes.at(static_cast<std::size_t>(edge.parent_index)));
      geometric.put(i, geometric_candidate(parts.at(static_cast<std::size_t>(edge.parent_index)),
                                         parts.at(static_cast<std::size_t>(edge.child_index)), edge,
                                         &carries_read[i]));
      knuckle_test(i);
      closed_test(i);
      own_seam_test(i);
      if (loop_text_unread) geometric.drop_fixed_loop_text(i);
      const auto c = static_cast<std::size_t>(edge.child_index);
      if (pairs_left[c].fetch_sub(1) == 1) drop_child(c);
    });
  }
  step.emplace("derive/infer_joints/pairs/keep");
  if (evidence != nullptr && !kept.last)
    for (std::size_t i = 0; i < geometric.size(); ++i)
      if (classified(i))
        kept.pairs.emplace(key_of(i), PairEvidence::State::Candidates{
                                          geometric.copy(i), knuckle[i] ? std::make_unique<JointPrediction>(*knuckle[i]) : nullptr,
                                          carries_read[i]});
  if (kept.last) {
    met_before.clear();
    kept.pairs.clear();
  }
  const auto hinge_knuckle = [&](JointPrediction& best, std::size_t i) {
    if (best.kind == JointKind::FIXED && knuckle[i]) best = std::move(*knuckle[i]);
  };

  step.emplace("derive/infer_joints/pairs/reconcile");
  std::vector<JointPrediction> predictions;
  predictions.reserve(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const ContactEdge& edge = edges[e];
    AssemblyPart& child = parts.at(static_cast<std::size_t>(edge.child_index));
    const AssemblyPart& parent = parts.at(static_cast<std::size_t>(edge.parent_index));
    child.parent_index = static_cast<int>(edge.parent_index);

    if (assigned[e]) {
      const NativeMate& mate = mates[*assigned[e]];
      // A mate without a usable axis is ignored (and stays taken).
      if (mate.world_axis && finite(*mate.world_axis)) {
        predictions.push_back(mate_prediction(mate, parent.mesh.name, child.mesh.name));
        continue;
      }
    }

    std::optional<JointPrediction> geom = geometric.take(e);
    std::optional<JointPrediction> brep =
        brep_classifier.classify(parent, child, edge.interface_xyz, scale.max_volume);
    const bool brep_authoritative = has_brep_features(parent) && has_brep_features(child);
    std::optional<JointPrediction> ml;
    if (learned.on && !brep_authoritative) ml = learned_candidate(parent, child, edge);

    JointPrediction best = reconcile({std::move(geom), std::move(brep), std::move(ml)});
    if (!brep_authoritative) hinge_knuckle(best, e);
    maybe_confident_fixed(best, parent, child);
    mark_rigid_on_cylinder(best, parent, child, edge.interface_xyz);
    predictions.push_back(std::move(best));
  }

  if (out_loops != nullptr) {
    // Each loop joint is made in its contact's own slot. A field of like
    // parts has several loop contacts per part, and the loops are kept to
    // the end of the stage: the slots are handed back as the list where it
    // is empty (held at their own size), appended to it where not.
    std::vector<JointPrediction>& loops = geometric.loops();
    for (std::size_t l = 0; l < tree.loops.size(); ++l) {
      const ContactEdge& edge = tree.loops[l];
      const AssemblyPart& parent = parts.at(static_cast<std::size_t>(edge.parent_index));
      const AssemblyPart& child = parts.at(static_cast<std::size_t>(edge.child_index));
      std::optional<JointPrediction> geom = geometric.take(edges.size() + l);
      std::optional<JointPrediction> brep =
          brep_classifier.classify(parent, child, edge.interface_xyz, scale.max_volume);
      JointPrediction best = reconcile({std::move(geom), std::move(brep)});
      if (!(has_brep_features(parent) && has_brep_features(child))) hinge_knuckle(best, edges.size() + l);
      best.is_loop = true;
      if (best.kind == JointKind::FIXED) std::string().swap(best.evidence);
      loops[l] = std::move(best);
    }
    if (out_loops->empty()) {
      out_loops->swap(loops);
    } else {
      out_loops->reserve(out_loops->size() + loops.size());
      std::move(loops.begin(), loops.end(), std::back_inserter(*out_loops));
    }
  }
  return predictions;
}

}  // namespace kinemora::joints
