#pragma once
// Choice of the kinematic root of a contact tree: the part that becomes the
// robot's fixed base link.
//
// In:  parts (mesh names; the wheel-like test also reads vertices and
//      faces), their triangle meshes in world coordinates (parallel to
//      parts), and optionally the contact tree `span` and the contact graph
//      `graph` over the part indices (null pointer: absent).
// Out: one part index in 0..n-1. Nothing is changed or kept.
// Fails: std::invalid_argument for zero parts or mismatched list lengths;
//      geometry::InvalidMeshError for a mesh without faces.
//
// Tie rules: wherever several candidates share the largest key, the first in
// the stated candidate order wins; keys compare member by member with false
// below true. The structural set is walked in ascending index order.
#include <cstdint>
#include <vector>

#include "kinemora/geometry/graph.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features {

// Root rank of part k: not wheel-like first, then the larger bounding-box
// volume.
struct RootRank {
  bool not_wheel_like = false;
  double volume = 0.0;
  bool operator<(const RootRank& o) const {
    if (not_wheel_like != o.not_wheel_like) return !not_wheel_like;
    return volume < o.volume;
  }
};
RootRank root_rank(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                   std::int64_t k);

// The heuristic pick, first rule that decides. "Own box volume" is the
// volume of a part's near-minimal box of any orientation (its world box when
// it has none), which the pose the robot was exported in leaves as it is:
// 1. name: parts whose name is a base name and that are no fastener
//    (is_fastener_part: a fastener name on a hardware-sized part), kept
//    when could_be_base; best by (is a spine end or a structural hub,
//    own box volume), a hub being a structural part with at least
//    kHubMinStructuralDegree structural neighbours in the degree source
//    (looked for only when there are spine ends);
// 2a. dominant hub (span with edges, n > 2): the first part in contact in
//    `graph` with every other part whose own box volume is larger than the
//    other parts' summed (a gripper's base carrying its jaws); else the
//    dominant trunk: the first part larger than the others summed with at
//    least two neighbours in `span`, two of whose sides (the parts the span
//    reaches through one neighbour without it) weigh alike, the lighter at
//    least half the heavier by summed own box volume (a biped's body
//    between its legs);
// 2. structural hub (span with edges, n > 2, >= 2 structural parts): the
//    structural part with the most branches of structural neighbours in the
//    degree source (branch_count: neighbours touching each other are one
//    branch), if at least 3; best by (branches, volume). A hub whose
//    structural neighbours but one are leaves (their one structural
//    neighbour the hub) and that, with them, weighs less by bbox volume
//    than all the other parts is a hand at an arm's end: the root is then the
//    structural part farthest from it in `span` (tree_far_node);
// 3. contact hub (span with edges, n > 2, whatever the structural count):
//    the part with the most contacts in `graph`, every part counted (with
//    >= 2 structural parts, as branches), when it has at least 3 and
//    strictly more than any other part (a gripper's base carrying its
//    knuckles); otherwise, with >= 2 structural parts, the structural spine:
//    the better spine end by root rank (u first);
// 4. principal axis: the better of the two extreme centroids along the
//    principal direction by root rank (smallest projection first); with
//    n <= 2, or non-finite centroids, the best of all parts by root rank.
std::int64_t choose_root_impl(const std::vector<AssemblyPart>& parts,
                              geometry::MeshList meshes,
                              const geometry::OrderedGraph* span = nullptr,
                              const geometry::OrderedGraph* graph = nullptr);

// choose_root_impl, then the wheel veto: a wheel-like pick is replaced by
// the bulkiest part that is not wheel-like, structural parts first (lowest
// index on equal volume). Only an all-wheel-like assembly keeps a wheel, and
// a pick wheel-like by its shape alone (not named a wheel) that is a
// structural hub (is_structural_hub in the degree source) is kept: a wheel
// ends a chain, a round mount carrying its links does not.
std::int64_t choose_root(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                         const geometry::OrderedGraph* span = nullptr,
                         const geometry::OrderedGraph* graph = nullptr);

}  // namespace kinemora::features
