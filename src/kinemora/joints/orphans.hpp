#pragma once
// Re-hanging the parts the contact search never reached (orphans on fallback
// edges of infinite distance) under their most probable partner, as scored
// by the structure head of the assembly graph network.
//
// In:  parts, one mesh per part (metres, world frame), the tree edges in tree
//      order, the root part, the graph model and the interface measurement.
// Out: the tree edges, one per input edge in input order, where the edge of
//      each moved orphan is replaced by (new parent, orphan, measured
//      interface point, distance +inf); every other edge is carried over as
//      it was. The input comes back unchanged when there is no orphan, fewer
//      than two parts, no available graph model, no candidate pair, no
//      probability, or no orphan whose best partner scores at least
//      kStructThreshold.
//
// Candidate pairs: each part with its kStructK nearest other parts by area
// centroid (ties by lower index), plus the two ends of every contact edge,
// scored together in ascending pair order. An orphan may hang only from a
// part already connected to the root (the root, a child of a contact edge,
// or an orphan moved before); passes over the unmoved orphans (in edge order,
// pairs in ascending order, the later of equal probabilities winning) repeat
// while one moves something, so chains of moved orphans form. The result is
// again a tree rooted at the root.
//
// Errors of the model's availability test and of the measurement reach the
// caller; a scoring call that fails leaves the edges as they came. A move
// with no measurement given throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/inference_services.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// Least structure probability at which a pair may carry an orphan (inclusive).
inline constexpr double kStructThreshold = 0.5;
// Nearest other parts, by centroid, each part contributes to the candidate pairs.
inline constexpr std::size_t kStructK = 3;

std::vector<features::ContactEdge> reconnect_orphans(const std::vector<AssemblyPart>& parts,
                                                     geometry::MeshList meshes,
                                                     const std::vector<features::ContactEdge>& edges,
                                                     std::int64_t root_index, const GraphJointModel& model,
                                                     const InterfaceMeasure& measure_interface);

}  // namespace kinemora::joints
