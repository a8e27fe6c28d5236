/*
 * Cleans triangle meshes by flagging the faces or vertices to keep and then compacting the arrays
 * to the flagged rows. Of the two compacting helpers, keep_vertices also renumbers face corners.
 * Welding works differently: it runs referenced positions through WeldGroups, an open-addressing
 * hash table over rounded coordinates, whose group numbers become the new vertex indices.
 * clean_mesh chains the steps, and their order matters because the face filters depend on the
 * indices that welding merges.
 */
#include "kinemora/geometry/clean.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace kinemora::geometry {
namespace {

// Copies the flagged faces in order and the whole vertex array, so face indices stay valid without
// renumbering; `keep` needs one entry per face.
TriMesh keep_faces(const TriMesh& mesh, const std::vector<bool>& keep) {
  const auto count = static_cast<Eigen::Index>(std::count(keep.begin(), keep.end(), true));
  Faces faces(count, 3);
  Eigen::Index row = 0;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    if (keep[static_cast<std::size_t>(f)]) faces.row(row++) = mesh.faces.row(f);
  }
  return TriMesh{mesh.vertices, std::move(faces)};
}

// The same, reusing the mesh's own arrays: kept faces move up in place.
TriMesh keep_faces(TriMesh&& mesh, const std::vector<bool>& keep) {
  // `row` never passes `f`, so a move only overwrites a face already dealt with. With flags 1, 0,
  // 1, face 2 moves to row 1 and `row` ends at 2.
  Eigen::Index row = 0;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    if (!keep[static_cast<std::size_t>(f)]) continue;
    if (row != f) mesh.faces.row(row) = mesh.faces.row(f);
    ++row;
  }
  if (row != mesh.num_faces()) mesh.faces.conservativeResize(row, 3);
  return std::move(mesh);
}

// Keeps the vertices flagged in `keep` (in order) and re-indexes the faces,
// which must name kept vertices only.
TriMesh keep_vertices(const Vertices& vertices, const Faces& faces, const std::vector<bool>& keep) {
  // New index per old vertex, -1 for a dropped one: flags 1, 0, 1 give 0, -1, 1, so a corner
  // naming vertex 2 becomes 1. A face naming vertex 1 would get -1, hence the precondition above.
  std::vector<std::int64_t> remap(keep.size(), -1);
  std::int64_t next = 0;
  for (std::size_t v = 0; v < keep.size(); ++v) {
    if (keep[v]) remap[v] = next++;
  }
  Vertices kept(next, 3);
  for (std::size_t v = 0; v < keep.size(); ++v) {
    if (keep[v]) kept.row(remap[v]) = vertices.row(static_cast<Eigen::Index>(v));
  }
  Faces reindexed(faces.rows(), 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) reindexed(f, k) = remap[static_cast<std::size_t>(faces(f, k))];
  }
  return TriMesh{std::move(kept), std::move(reindexed)};
}

}  // namespace

namespace {
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
}  // namespace

WeldGroups::WeldGroups(std::size_t expected, double quantum) : quantum_(quantum) {
  if (!(quantum > 0.0)) throw std::invalid_argument("weld quantum must be positive");
  // The capacity is a power of two at least twice the expected count, so a mask can replace the
  // modulo: 10 expected groups give 32 slots and mask 31.
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  table_.assign(capacity, kEmpty);
  mask_ = capacity - 1;
  keys_.reserve(expected);
}

std::uint64_t WeldGroups::hash_of(const Key& key) {
  std::uint64_t h = 0;
  for (double value : key) h = h * 1000003u ^ std::hash<double>{}(value);
  h ^= h >> 33;  // spread every bit over the low ones the table uses
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Doubles the table and re-inserts the group numbers from `keys_`. The stored keys are already
// distinct, so probing needs no comparison, and numbers handed out earlier stay valid.
void WeldGroups::grow() {
  table_.assign(2 * table_.size(), kEmpty);
  mask_ = table_.size() - 1;
  for (std::size_t g = 0; g < keys_.size(); ++g) {
    std::size_t slot = hash_of(keys_[g]) & mask_;
    while (table_[slot] != kEmpty) slot = (slot + 1) & mask_;
    table_[slot] = static_cast<std::uint32_t>(g);
  }
}

// Probes linearly from the hashed slot to an equal key or a free slot, which exists because the
// table stays at most half full. Rounding snaps to a grid and does not measure distance: with
// quantum 1, 0.6 and 1.4 share key 1, while 0.4 and 0.6 get keys 0 and 1.
std::uint32_t WeldGroups::group_of(double x, double y, double z) {
  // Rounded coordinates as keys; adding 0.0 folds -0.0 into +0.0.
  const Key key{std::round(x / quantum_) + 0.0, std::round(y / quantum_) + 0.0, std::round(z / quantum_) + 0.0};
  std::size_t slot = hash_of(key) & mask_;
  while (table_[slot] != kEmpty) {
    if (keys_[table_[slot]] == key) return table_[slot];
    slot = (slot + 1) & mask_;
  }
  if (keys_.size() + 1 >= kEmpty) throw std::length_error("too many vertices to weld in one mesh");
  const auto group = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  table_[slot] = group;
  // Growing comes after the key is stored, since grow() rebuilds the table from `keys_`. With 16
  // slots the ninth group triggers it.
  if (2 * keys_.size() > table_.size()) grow();
  return group;
}

TriMesh weld_vertices(const TriMesh& mesh, double quantum) {
  // Vertices are numbered in the order the faces first use them; a vertex
  // whose key equals an earlier one's joins it.
  const auto nv = static_cast<std::size_t>(mesh.num_vertices());
  WeldGroups groups(nv, quantum);
  std::vector<std::int64_t> remap(nv, -1);
  std::vector<Eigen::Index> kept;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t v = mesh.faces(f, k);
      if (remap[static_cast<std::size_t>(v)] >= 0) continue;
      const std::uint32_t group = groups.group_of(mesh.vertices(v, 0), mesh.vertices(v, 1), mesh.vertices(v, 2));
      // Groups are numbered 0, 1, 2 and so on, so a number equal to the count kept so far is a new
      // group, and this vertex's unrounded coordinates will represent it.
      if (group == kept.size()) kept.push_back(v);
      remap[static_cast<std::size_t>(v)] = group;
    }
  }
  Vertices vertices(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    vertices.row(static_cast<Eigen::Index>(i)) = mesh.vertices.row(kept[i]);
  }
  Faces faces(mesh.num_faces(), 3);
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) faces(f, k) = remap[static_cast<std::size_t>(mesh.faces(f, k))];
  }
  return TriMesh{std::move(vertices), std::move(faces)};
}

bool is_degenerate_face(const TriMesh& mesh, Eigen::Index face, double height) {
  const std::int64_t i = mesh.faces(face, 0), j = mesh.faces(face, 1), k = mesh.faces(face, 2);
  if (i == j || j == k || i == k) return true;
  const Vec3 a = mesh.vertices.row(i), b = mesh.vertices.row(j), c = mesh.vertices.row(k);
  const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
  // The comparisons are negated so that NaN counts as degenerate. With a non-negative `height`,
  // this return also keeps the division below from dividing by zero.
  if (!(longest > height)) return true;
  // Twice the area over the longest edge is the height on that edge: a 3-4-5 triangle gives 12 / 5
  // = 2.4.
  const double twice_area = (b - a).cross(c - a).norm();
  return !(twice_area / longest > height);
}

namespace {

std::vector<bool> non_degenerate(const TriMesh& mesh, double height) {
  std::vector<bool> keep(static_cast<std::size_t>(mesh.num_faces()));
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    keep[static_cast<std::size_t>(f)] = !is_degenerate_face(mesh, f, height);
  }
  return keep;
}

// Faces by their sorted corners, ties by position: the first face of each
// run of equal keys is the one kept, as a set of seen keys would keep it.
std::vector<bool> first_of_each_face(const TriMesh& mesh) {
  const auto n = static_cast<std::size_t>(mesh.num_faces());
  std::vector<std::pair<std::array<std::int64_t, 3>, std::size_t>> keyed(n);
  for (std::size_t f = 0; f < n; ++f) {
    const auto row = static_cast<Eigen::Index>(f);
    std::array<std::int64_t, 3> key{mesh.faces(row, 0), mesh.faces(row, 1), mesh.faces(row, 2)};
    // Sorting makes the key blind to order and winding, so (0, 1, 2) and (2, 1, 0) match; the
    // surviving face still has its own corner order.
    std::sort(key.begin(), key.end());
    keyed[f] = {key, f};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<bool> keep(n, false);
  for (std::size_t i = 0; i < n; ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) keep[keyed[i].second] = true;
  return keep;
}

}  // namespace

TriMesh remove_degenerate_faces(const TriMesh& mesh, double height) {
  return keep_faces(mesh, non_degenerate(mesh, height));
}

TriMesh remove_degenerate_faces(TriMesh&& mesh, double height) {
  const std::vector<bool> keep = non_degenerate(mesh, height);
  return keep_faces(std::move(mesh), keep);
}

TriMesh remove_duplicate_faces(const TriMesh& mesh) {
  const std::vector<bool> keep = first_of_each_face(mesh);
  // With no duplicate found, the mesh is returned as a plain copy, without filtering.
  if (std::find(keep.begin(), keep.end(), false) == keep.end()) return mesh;
  return keep_faces(mesh, keep);
}

TriMesh remove_duplicate_faces(TriMesh&& mesh) {
  const std::vector<bool> keep = first_of_each_face(mesh);
  return keep_faces(std::move(mesh), keep);
}

TriMesh remove_unreferenced_vertices(const TriMesh& mesh) {
  std::vector<bool> referenced(static_cast<std::size_t>(mesh.num_vertices()), false);
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) referenced[static_cast<std::size_t>(mesh.faces(f, k))] = true;
  }
  return keep_vertices(mesh.vertices, mesh.faces, referenced);
}

TriMesh remove_non_finite(const Vertices& vertices, const Faces& faces) {
  const std::int64_t n = vertices.rows();
  std::vector<bool> finite(static_cast<std::size_t>(n));
  for (Eigen::Index v = 0; v < n; ++v) finite[static_cast<std::size_t>(v)] = vertices.row(v).allFinite();
  std::vector<Eigen::Index> kept_faces;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    bool usable = true;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = faces(f, k);
      // The range check must precede the lookup in `finite`. The loop does not stop at a
      // non-finite corner, so a bad index in a later corner still throws.
      if (index < 0 || index >= n) {
        throw InvalidMeshError("face " + std::to_string(f) + " names vertex " +
                               std::to_string(index) + " of " + std::to_string(n));
      }
      usable = usable && finite[static_cast<std::size_t>(index)];
    }
    if (usable) kept_faces.push_back(f);
  }
  Faces selected(static_cast<Eigen::Index>(kept_faces.size()), 3);
  for (std::size_t i = 0; i < kept_faces.size(); ++i) {
    selected.row(static_cast<Eigen::Index>(i)) = faces.row(kept_faces[i]);
  }
  // `selected` names finite vertices only, as keep_vertices requires. Finite vertices that lost
  // all their faces stay.
  return keep_vertices(vertices, selected, finite);
}

TriMesh clean_mesh(const TriMesh& mesh) {
  TriMesh welded = weld_vertices(mesh);
  // Welding comes first: it gives coincident triangles equal corner indices, which the duplicate
  // filter needs because it compares indices, not positions. Unreferenced vertices go last because
  // dropping faces can orphan more of them.
  return remove_unreferenced_vertices(remove_duplicate_faces(remove_degenerate_faces(welded)));
}

TriMesh clean_mesh(const Vertices& vertices, const Faces& faces) {
  return clean_mesh(remove_non_finite(vertices, faces));
}

TriMesh remove_non_finite(const std::vector<double>& xyz, const std::vector<std::int64_t>& tri) {
  // Integer division ignores an incomplete last group: 7 coordinates make 2 vertices.
  const auto nv = static_cast<Eigen::Index>(xyz.size() / 3);
  const auto nf = static_cast<Eigen::Index>(tri.size() / 3);
  Vertices v(nv, 3);
  for (Eigen::Index i = 0; i < nv; ++i)
    for (int k = 0; k < 3; ++k) v(i, k) = xyz[static_cast<std::size_t>(3 * i + k)];
  Faces f(nf, 3);
  for (Eigen::Index i = 0; i < nf; ++i)
    for (int k = 0; k < 3; ++k) f(i, k) = tri[static_cast<std::size_t>(3 * i + k)];
  return remove_non_finite(v, f);
}

}  // namespace kinemora::geometry
