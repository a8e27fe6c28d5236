/*
 * Runs the welding chain on a copy of the input and keeps its result only if triangles remain; an
 * exception or an empty result falls back to the input as given. Both ways out pass through
 * orient_outward, whose volume check rejects indices outside the vertices.
 */
#include "kinemora/ingest/step/weld_repair.hpp"

#include <exception>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::ingest::step {

double signed_volume(const Vertices& v, const Faces& f) {
  // minCoeff needs at least one coefficient, so an empty face list leaves first.
  if (f.rows() == 0) return 0.0;
  if (f.minCoeff() < 0 || f.maxCoeff() >= v.rows())
    throw geometry::InvalidMeshError("face index outside the vertex array");
  return geometry::signed_volume(v, f);
}

Faces orient_outward(const Vertices& v, const Faces& f) {
  // The negated comparison also leaves the winding alone when the volume is NaN.
  if (!(signed_volume(v, f) < 0.0)) return f;
  Faces flipped = f;
  flipped.col(1).swap(flipped.col(2));
  return flipped;
}

std::pair<Vertices, Faces> weld_and_repair(const Vertices& v, const Faces& f) {
  try {
    geometry::TriMesh mesh = geometry::make_mesh(v, f);
    mesh = geometry::weld_vertices(mesh);
    mesh = geometry::remove_degenerate_faces(std::move(mesh));
    mesh = geometry::remove_unreferenced_vertices(mesh);
    if (geometry::is_winding_consistent(mesh) && geometry::is_watertight(mesh)) mesh = geometry::fix_normals(std::move(mesh));
    if (mesh.faces.rows() > 0) {
      Faces oriented = orient_outward(mesh.vertices, mesh.faces);
      return {std::move(mesh.vertices), std::move(oriented)};
    }
  } catch (const std::exception&) {
    // fall through to the unwelded soup
  }
  return {v, orient_outward(v, f)};
}

}  // namespace kinemora::ingest::step
