#pragma once
// Matching declared CAD mates (NativeMate) to the edges of a contact tree.
//
// In:  the assembly's mates in reader order, the tree edges in tree order and
//      one mesh per part (metres, world frame).
// Out: per edge, the position of the mate that decides it, or nullopt.
//
// A mate can serve an edge when it has an origin, is not FIXED, and its
// origin lies within the edge's tolerance of the edge's interface point
// (distance <= tolerance, inclusive). The tolerance is
// max(kMateMatchFloor, kMateMatchFraction * half the child mesh's bounding
// box diagonal). Every mate serves at most one edge and every edge takes at
// most one mate, assigned by ascending distance over all (edge, mate) pairs:
// the nearest pair anywhere is matched first, so an earlier edge never keeps a
// mate whose origin lies nearer a later edge's contact. Equal distances go to
// the earlier edge, and for one edge to the later mate in the list.
//
// A matched mate stays taken even when it has no axis; the caller then
// infers that edge's joint instead. Pure; no errors of its own (a child index
// outside `meshes` throws std::out_of_range).
#include <cstddef>
#include <optional>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/native_mate.hpp"

namespace kinemora::joints {

// Share of the child's bounding radius a mate origin may lie from the contact.
inline constexpr double kMateMatchFraction = 0.75;
// Smallest matching tolerance, metres.
inline constexpr double kMateMatchFloor = 0.02;

// max(kMateMatchFloor, kMateMatchFraction * |extents| / 2); the floor for a
// mesh without faces.
double mate_match_tolerance(geometry::MeshRef child_mesh);

std::vector<std::optional<std::size_t>> assign_native_mates(const std::vector<NativeMate>& mates,
                                                            const std::vector<features::ContactEdge>& edges,
                                                            geometry::MeshList meshes);

}  // namespace kinemora::joints
