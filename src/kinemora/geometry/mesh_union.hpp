#pragma once
// Exact boolean union of closed solids (CGAL corefinement, exact kernel).
//
// In:  any number of meshes; each is welded (weld_vertices) and split into
//      its connected shells, and every shell must be a solid: closed (every
//      edge shared by two faces, a manifold polygon mesh), free of
//      self-intersections, and bounding a volume (a shell wound inward is
//      turned outward first). So a body given as several overlapping convex
//      pieces concatenated into one mesh is united piece by piece.
// Out: the union of all shells, folded one shell at a time with exact
//      constructions and rounded to doubles once at the end: a closed,
//      outward-wound mesh with shared vertices, in the inputs' frame. When a
//      precondition fails or a fold step cannot make a manifold result, no
//      mesh and a `refusal` naming the shell and the reason ("mesh 2 shell 0
//      is not closed"); a library failure is such a refusal too. No shell at
//      all (no faces anywhere) is a refusal as well.
// Cost: corefinement of each shell against the growing union; the CGAL code
// is kept in this one file. Deterministic; no shared state.
#include <optional>
#include <string>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

struct UnionResult {
  std::optional<TriMesh> mesh;
  std::string refusal;  // empty when `mesh` is set
};

UnionResult exact_union(MeshList meshes);

// V - E + F of the mesh's referenced vertices and its distinct undirected
// edges: 2 for one closed genus-0 shell.
std::int64_t euler_characteristic(MeshRef mesh);

}  // namespace kinemora::geometry
