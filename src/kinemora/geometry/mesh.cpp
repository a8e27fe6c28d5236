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

}  // namespace kinemora::geometry
