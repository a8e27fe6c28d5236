#pragma once
// Welding, repair and outward winding of the triangle soup the mesher gives.
//
// The kernel meshes every B-rep face on its own, so vertices along shared
// edges come in coincident copies; unwelded, no solid is watertight.
//
// weld_and_repair(v, f): welds coincident vertices (geometry::weld_vertices,
//   1e-8 m quantum), drops degenerate triangles and unreferenced vertices,
//   orients a closed, winding-consistent shell outward (geometry::fix_normals)
//   and finally flips the whole mesh when its signed volume is negative. When
//   any step fails (for example a non-finite coordinate) or no triangle
//   survives, the result is the input vertices with orient_outward(v, f).
//   Throws only when that fallback fails (a face index outside `v`:
//   geometry::InvalidMeshError).
// orient_outward(v, f): `f` unchanged when the signed volume about the
//   origin is >= 0 (exactly zero included), else every row (a, b, c) becomes
//   (a, c, b).
// signed_volume(v, f): one sixth of the sum of a.(b x c) over the rows, m^3;
//   0 for no rows. Throws InvalidMeshError for an index outside `v`.
#include <utility>

#include "kinemora/models.hpp"

namespace kinemora::ingest::step {

double signed_volume(const Vertices& v, const Faces& f);

Faces orient_outward(const Vertices& v, const Faces& f);

std::pair<Vertices, Faces> weld_and_repair(const Vertices& v, const Faces& f);

}  // namespace kinemora::ingest::step
