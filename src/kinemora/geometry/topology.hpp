#pragma once
// Edge topology of a triangle mesh: closedness, winding, hole filling and
// connected components.
//
// Edges are pairs of vertex indices, so a closed surface stored with separate
// copies of shared vertices is open until weld_vertices has run. Two faces are
// connected when they are the only two faces of an edge; an edge used by three
// or more faces joins nothing, so closed shells that touch along an edge stay
// separate bodies, and faces that meet only at a vertex too. Results are
// deterministic: components are ordered by their lowest face index and keep
// their faces in ascending order. Nothing here changes its input.
//
// Closedness, winding and components depend on the face indices alone and are
// computed together, once per distinct face array: they are remembered in a
// bounded, thread-safe per-process table keyed by a digest of the face bytes
// (no mesh is held), so asking again about an unchanged mesh costs a digest
// of its faces, not an edge table.
#include <cstdint>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

// The volume, as a share of its area^1.5, at or below which a component
// encloses nothing for fix_normals (a cube holds about 0.068, a plate a
// hundredth as thick as it is wide about 0.0034).
inline constexpr double kEnclosesNothing = 1e-6;

// True when the mesh has faces and every edge is used by exactly two faces.
bool is_watertight(MeshRef mesh);

// True when no directed edge is used twice and every edge shared by exactly
// two faces is traversed in opposite directions by them. An open surface can
// be consistent; combine with is_watertight for a closed, oriented surface.
bool is_winding_consistent(MeshRef mesh);

// Face indices of each connected component, ordered by lowest face index,
// faces ascending.
std::vector<std::vector<std::int64_t>> component_faces(MeshRef mesh);

// The connected components as separate meshes, in component_faces order.
// Each keeps only the vertices its faces use, in ascending original order.
std::vector<TriMesh> split_components(MeshRef mesh);

// Makes the winding consistent and outward, component by component: the
// lowest face of a component keeps its winding and the orientation spreads
// to its neighbours; then a component whose signed volume (taken about its
// own area centroid) is negative is inverted. A component that encloses next
// to nothing (|volume| at most kEnclosesNothing * area^1.5: a flat sheet drawn
// with both sides) has no outside and keeps the winding spread from its
// lowest face, so rounding noise in its volume flips nothing. On a
// non-orientable surface the first orientation reached wins. Vertices are
// unchanged; only the order of indices within faces changes.
TriMesh fix_normals(const TriMesh& mesh);
// The same on a mesh given up by the caller, re-winding its own faces.
TriMesh fix_normals(TriMesh&& mesh);

// Closes every boundary loop of exactly three or four edges with one or two
// triangles wound to match their neighbours (a four-edge loop is split along
// its shorter diagonal). Larger holes, boundaries that pass a vertex twice and
// patches that would repeat an existing face are left open. New faces are
// appended after the existing ones; vertices are unchanged. Check
// is_watertight on the result to know whether the mesh is now closed.
TriMesh fill_small_holes(MeshRef mesh);

// Empties the table of remembered topology (tests, long-lived processes).
void clear_topology_cache();

}  // namespace kinemora::geometry
