#pragma once
// The toolkit's triangle mesh: double vertices, 64-bit face indices.
//
// A TriMesh built through make_mesh() is valid: every coordinate is finite
// and every face index names an existing vertex, so no later library (Qhull,
// CGAL, nanoflann, meshoptimizer) ever sees undefined input. Functions of the
// toolkit take and return TriMesh by value or const reference (or read one
// through a MeshRef) and never change their input unless their name says so.
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// Two arrays read as one triangle mesh, without owning them: made implicitly
// from a TriMesh, or from a part's vertices and faces. The arrays must
// outlive the view and stay unchanged while it is used. A function taking a
// MeshRef by value therefore accepts a TriMesh (a temporary one too: it lives
// to the end of the call), but a MeshRef variable must never be bound to a
// temporary TriMesh. A view of arrays that have not been validated carries no
// guarantee: view_of() validates before it lends.
struct MeshRef {
  const Vertices& vertices;
  const Faces& faces;

  MeshRef(const TriMesh& mesh) noexcept : vertices(mesh.vertices), faces(mesh.faces) {}  // NOLINT: implicit by design
  MeshRef(const Vertices& v, const Faces& f) noexcept : vertices(v), faces(f) {}

  std::int64_t num_vertices() const noexcept { return vertices.rows(); }
  std::int64_t num_faces() const noexcept { return faces.rows(); }
  bool empty() const noexcept { return faces.rows() == 0; }
  // An owning copy of both arrays.
  TriMesh copy() const { return TriMesh{vertices, faces}; }
};

// A read-only list of meshes, each element seen as a MeshRef: made
// implicitly from a std::vector<TriMesh> or a std::vector<MeshRef>, so a
// function taking a MeshList accepts either without copying a mesh. The list
// only points at the vector's elements, which must outlive it and keep their
// place (never bind a MeshList variable to a temporary vector; as a parameter
// it is safe).
class MeshList {
 public:
  MeshList() noexcept = default;
  MeshList(const std::vector<TriMesh>& meshes) noexcept  // NOLINT: implicit by design
      : meshes_(meshes.data()), size_(meshes.size()) {}
  MeshList(const std::vector<MeshRef>& refs) noexcept  // NOLINT: implicit by design
      : refs_(refs.data()), size_(refs.size()) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  MeshRef operator[](std::size_t i) const noexcept { return refs_ != nullptr ? refs_[i] : MeshRef(meshes_[i]); }
  // Throws std::out_of_range when i >= size().
  MeshRef at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("mesh index " + std::to_string(i) + " of " + std::to_string(size_));
    return (*this)[i];
  }
  MeshRef front() const { return at(0); }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = MeshRef;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = MeshRef;
    iterator(const MeshList* list, std::size_t i) noexcept : list_(list), i_(i) {}
    MeshRef operator*() const noexcept { return (*list_)[i_]; }
    iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const noexcept { return i_ == o.i_; }

   private:
    const MeshList* list_;
    std::size_t i_;
  };
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size_}; }

 private:
  const TriMesh* meshes_ = nullptr;
  const MeshRef* refs_ = nullptr;
  std::size_t size_ = 0;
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

// The geometry of a part (validated): an owning copy.
TriMesh mesh_of(const PartMesh& part);

// The geometry of a part (validated) read in place: a view of
// part.vertices/faces, valid while the part is alive and unchanged. Throws
// InvalidMeshError as mesh_of does.
MeshRef view_of(const PartMesh& part);

// The meshes' vertices stacked in order, each mesh's faces re-indexed onto
// its rows; nothing is welded or validated.
TriMesh concatenate_meshes(const std::vector<const TriMesh*>& meshes);

}  // namespace kinemora::geometry
