/*
 * Checks vertex and face arrays, then hands them on as an owning mesh or a borrowed view, and
 * stacks several meshes into one. Both routes from a part go through the same validation, so they
 * fail with the same error; stacking does no checking of its own. Validation stops at the first
 * bad row, vertices before faces.
 */
#include "kinemora/geometry/mesh.hpp"

#include <cmath>

namespace kinemora::geometry {

void validate_mesh(const Vertices& vertices, const Faces& faces) {
  for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
    if (!vertices.row(i).allFinite()) {
      throw InvalidMeshError("vertex " + std::to_string(i) + " has a non-finite coordinate");
    }
  }
  const std::int64_t n = vertices.rows();
  for (Eigen::Index i = 0; i < faces.rows(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = faces(i, k);
      if (index < 0 || index >= n) {
        throw InvalidMeshError("face " + std::to_string(i) + " names vertex " +
                               std::to_string(index) + " of " + std::to_string(n));
      }
    }
  }
}

TriMesh make_mesh(Vertices vertices, Faces faces) {
  validate_mesh(vertices, faces);
  return TriMesh{std::move(vertices), std::move(faces)};
}

TriMesh mesh_of(const PartMesh& part) { return make_mesh(part.vertices, part.faces); }

MeshRef view_of(const PartMesh& part) {
  validate_mesh(part.vertices, part.faces);
  return MeshRef(part.vertices, part.faces);
}

TriMesh concatenate_meshes(const std::vector<const TriMesh*>& meshes) {
  Eigen::Index nv = 0, nf = 0;
  for (const auto* m : meshes) {
    nv += m->num_vertices();
    nf += m->num_faces();
  }
  TriMesh out;
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Eigen::Index ov = 0, of = 0;
  for (const auto* m : meshes) {
    out.vertices.middleRows(ov, m->num_vertices()) = m->vertices;
    // Indices shift by the vertex rows already placed, so ov may only advance after this line:
    // following a mesh of 4 vertices, face (0, 1, 2) becomes (4, 5, 6).
    out.faces.middleRows(of, m->num_faces()) = (m->faces.array() + ov).matrix();
    ov += m->num_vertices();
    of += m->num_faces();
  }
  return out;
}

}  // namespace kinemora::geometry
