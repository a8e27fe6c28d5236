#pragma once
// The toolkit's triangle mesh: double vertices, 64-bit face indices.
//
// A TriMesh built through make_mesh() is valid: every coordinate is finite
// and every face index names an existing vertex, so no later library (Qhull,
// CGAL, nanoflann, meshoptimizer) ever sees undefined input. Functions of the
// toolkit take and return TriMesh by value or const reference and never
// change their input unless their name says so.
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <string>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::geometry {

using kinemora::Faces;
using kinemora::Vertices;
using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;
// A point set, one point per row.
using Points = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

struct TriMesh {
  Vertices vertices;
  Faces faces;

  std::int64_t num_vertices() const noexcept { return vertices.rows(); }
  std::int64_t num_faces() const noexcept { return faces.rows(); }
  bool empty() const noexcept { return faces.rows() == 0; }
};

// A mesh whose coordinates or indices are unusable; the message says which
// row is at fault.
class InvalidMeshError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Checks finite coordinates and in-range indices; throws InvalidMeshError.
void validate_mesh(const Vertices& vertices, const Faces& faces);

// Builds a validated mesh (throws InvalidMeshError).
TriMesh make_mesh(Vertices vertices, Faces faces);

// The geometry of a part (validated).
TriMesh mesh_of(const PartMesh& part);

// The meshes' vertices stacked in order, each mesh's faces re-indexed onto
// its rows; nothing is welded or validated.
TriMesh concatenate_meshes(const std::vector<const TriMesh*>& meshes);

}  // namespace kinemora::geometry
