#pragma once
// Structural parts and the structural spine of a contact tree: the
// geometric evidence behind root choice.
//
// In:  parts (only their mesh names are read), their triangle meshes in
//      world coordinates (parallel to parts), the contact tree `span` and the
//      contact graph `graph` over the part indices. A null graph pointer
//      means "absent".
// Out: index sets and booleans; nothing is changed or kept between calls.
// Fails: geometry::InvalidMeshError for a mesh without faces (no bounding
//      box); nothing else of its own.
//
// The structural set is always iterated in ascending index order, so its
// first member (the seed of the spine sweeps) is its lowest index.
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "kinemora/geometry/graph.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features {

// Bounding-box volume fraction of the largest part at or below which a part
// is small hardware, not structure.
inline constexpr double kSpineHardwareFraction = 0.05;
// Structural degree from which a structural part counts as a hub.
inline constexpr int kHubMinStructuralDegree = 3;
// Bounding-box volume share of the largest part at or below which a part
// with a fastener name is a fastener.
inline constexpr double kFastenerMaxVolumeShare = 0.1;

// Product of the three bounding-box extents (0 for a flat part).
double bbox_volume(geometry::MeshRef mesh);

// box_volume <= kFastenerMaxVolumeShare * largest_box_volume, or no largest
// volume to compare with (0 or less).
bool hardware_sized(double box_volume, double largest_box_volume);

// A fastener name on a hardware-sized part: a body, hip or plate that merely
// carries such a word in its name (a product called Bolt) is no screw.
bool is_fastener_part(std::string_view name, double box_volume, double largest_box_volume);

// Diagonal of the one axis-aligned box enclosing every mesh; 0 for no meshes.
double bbox_diagonal(geometry::MeshList meshes);

// Ascending indices of the parts that are neither servo cases by name nor
// fasteners (is_fastener_part) and, when the largest bounding-box volume is
// positive, whose volume is above kSpineHardwareFraction times the largest
// (equality excludes). The largest is taken over every mesh, named hardware
// included.
std::vector<std::int64_t> structural_indices(const std::vector<AssemblyPart>& parts,
                                             geometry::MeshList meshes);

// The neighbours of i in `deg_src` that are structural, each counted once.
int structural_degree(const geometry::OrderedGraph& deg_src, std::int64_t i,
                      const std::set<std::int64_t>& structural);

// The branches that leave part i in `deg_src`: its neighbours (only those
// in `allowed`, when given) grouped so that two neighbours touching each
// other directly are one branch. A loop contact closing a serial chain (a
// link touching both the link before it and the one after) gives the link in
// the middle three neighbours but only two branches; the limbs a trunk
// carries each start a branch of their own.
int branch_count(const geometry::OrderedGraph& deg_src, std::int64_t i,
                 const std::set<std::int64_t>* allowed = nullptr);

// Whether part i is a hub: structural, in `deg_src`, with at least
// kHubMinStructuralDegree structural neighbours there. Contacts, not
// branches: it only vetoes a named base that sits inside a chain, and a
// trunk's limbs, covers and hardware touching one another must not veto it.
bool is_structural_hub(const geometry::OrderedGraph& deg_src, std::int64_t i,
                       const std::set<std::int64_t>& structural);

// Breadth-first from `start` over `span` (neighbour order), through every
// reachable node: the allowed node that leaves the queue last, i.e. an
// allowed node at the greatest hop count. `start` itself when no other
// allowed node is reachable.
std::int64_t tree_far_node(const geometry::OrderedGraph& span, std::int64_t start,
                           const std::set<std::int64_t>& allowed);

// The ends {u, v} of the longest structural path of `span` found by two
// sweeps from the lowest structural index; empty when span is absent or has
// no edges or fewer than 2 parts are structural; one member when the seed's
// component holds no other structural part.
std::set<std::int64_t> spine_ends(const std::vector<AssemblyPart>& parts,
                                  geometry::MeshList meshes,
                                  const geometry::OrderedGraph* span);

// Whether part i could be the mounting base on geometry alone: true when
// there is too little structure to judge (no span or no span edges, at most
// 2 parts, fewer than 2 structural parts, i not structural), when i is a hub
// (structural degree >= kHubMinStructuralDegree in the degree source: graph
// when it has edges, else span), or when i is a spine end; false for a
// structural part inside the chain.
bool could_be_base(std::int64_t i, const std::vector<AssemblyPart>& parts,
                   geometry::MeshList meshes, const geometry::OrderedGraph* span,
                   const geometry::OrderedGraph* graph);

// The degree source: graph when present with at least one edge, else span.
const geometry::OrderedGraph* degree_source(const geometry::OrderedGraph* span,
                                            const geometry::OrderedGraph* graph);

}  // namespace kinemora::features
