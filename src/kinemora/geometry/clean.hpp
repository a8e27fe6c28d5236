#pragma once
// Mesh clean-up: welding coincident vertices and dropping unusable faces and
// vertices.
//
// Every function returns a new mesh and leaves its input alone. Vertex and
// face order is kept wherever something survives (first occurrence wins), so
// the same input always gives the same arrays. None of them fails on a valid
// TriMesh; the raw-array forms throw InvalidMeshError for a face index that
// names no vertex.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

// Coordinates that round to the same multiple of this quantum (metres, or the
// file's unit) are one vertex for weld_vertices.
inline constexpr double kWeldQuantum = 1e-8;

// A triangle whose longest edge or whose height on that edge is at most this
// length is degenerate.
inline constexpr double kDegenerateHeight = 1e-8;

// Merges vertices whose coordinates agree after rounding to `quantum`: one
// vertex is kept per position, in the order in which positions first occur
// among the referenced vertices, and faces are re-indexed onto them.
// Vertices that no face references are dropped. Only positions are compared
// (no normals or texture coordinates exist here). `quantum` must be positive
// (std::invalid_argument). An STL file's three vertices per triangle thus
// become a shared-vertex mesh.
TriMesh weld_vertices(const TriMesh& mesh, double quantum = kWeldQuantum);

// The grouping weld_vertices makes, for callers that offer positions one at
// a time: positions whose coordinates agree after rounding to `quantum`
// (-0.0 as +0.0; a NaN coordinate matches nothing) share a group, and groups
// are numbered in the order they are first offered. A few bytes per group,
// no allocation per position. `quantum` must be positive.
class WeldGroups {
 public:
  // `expected`: about how many groups there will be (the table grows past it).
  explicit WeldGroups(std::size_t expected, double quantum = kWeldQuantum);
  // The group of the position (an earlier one with an equal key, else a new one).
  std::uint32_t group_of(double x, double y, double z);
  std::size_t size() const { return keys_.size(); }

 private:
  using Key = std::array<double, 3>;
  static std::uint64_t hash_of(const Key& key);
  void grow();

  double quantum_;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> table_;  // group numbers; kEmpty where none
  std::size_t mask_ = 0;
};

// True when face number `face` is degenerate: two equal indices, or a
// triangle whose longest edge, or whose height on that edge, is at most
// `height`.
bool is_degenerate_face(const TriMesh& mesh, Eigen::Index face, double height = kDegenerateHeight);

// Drops degenerate faces (see is_degenerate_face); vertices are kept.
TriMesh remove_degenerate_faces(const TriMesh& mesh, double height = kDegenerateHeight);

// Keeps the first face of every set of faces naming the same three vertices
// (in any order or winding); vertices are kept.
TriMesh remove_duplicate_faces(const TriMesh& mesh);

// The same two on a mesh given up by the caller: the answer reuses its
// arrays (kept faces move up in place), so no copy is made.
TriMesh remove_degenerate_faces(TriMesh&& mesh, double height = kDegenerateHeight);
TriMesh remove_duplicate_faces(TriMesh&& mesh);

// Drops vertices that no face references and re-indexes faces; the kept
// vertices stay in their order.
TriMesh remove_unreferenced_vertices(const TriMesh& mesh);

// Turns raw arrays into a valid mesh by dropping every vertex with a
// non-finite coordinate and every face that names such a vertex. Throws
// InvalidMeshError when a face names an index outside the vertex array.
TriMesh remove_non_finite(const Vertices& vertices, const Faces& faces);
// The same from flat arrays: 3 coordinates per vertex, 3 indices per face.
TriMesh remove_non_finite(const std::vector<double>& xyz, const std::vector<std::int64_t>& tri);

// The clean-up applied to a freshly loaded mesh: non-finite values dropped,
// vertices welded, degenerate and duplicate faces dropped, then unreferenced
// vertices dropped. The raw-array form throws InvalidMeshError for an index
// that names no vertex.
TriMesh clean_mesh(const TriMesh& mesh);
TriMesh clean_mesh(const Vertices& vertices, const Faces& faces);

}  // namespace kinemora::geometry
