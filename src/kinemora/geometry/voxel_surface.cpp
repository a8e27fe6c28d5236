/*
 * Walks the cubes between neighbouring cell centres and collects the triangles that part occupied
 * nodes from empty ones. voxel_surface classifies the eight corners of a cube and hands a mixed
 * cube, tetrahedron by tetrahedron, to a Surface, which appends to two flat buffers. Triangles
 * name their vertices by index through one edge map, so cubes that meet on a lattice edge reuse
 * its vertex. The buffers become the rows of the mesh once the walk is over.
 */
#include "kinemora/geometry/voxel_surface.hpp"

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

namespace kinemora::geometry {
namespace {

// Cube corners numbered dx + 2 dy + 4 dz; the six tetrahedra share the
// diagonal 0-7, so the split is the same in every cube and their faces meet.
constexpr std::array<std::array<int, 4>, 6> kTets = {{{0, 7, 1, 3}, {0, 7, 3, 2}, {0, 7, 2, 6},
                                                      {0, 7, 6, 4}, {0, 7, 4, 5}, {0, 7, 5, 1}}};

struct Surface {
  const VoxelGrid& grid;
  // Lattice nodes run from -1 to shape (the empty border) on each axis.
  std::int64_t nx, ny, nz;
  std::vector<double> xyz;
  std::vector<std::int64_t> tri;
  std::unordered_map<std::uint64_t, std::int64_t> on_edge;  // lattice edge -> vertex

  explicit Surface(const VoxelGrid& g)
      : grid(g), nx(g.shape.x() + 2), ny(g.shape.y() + 2), nz(g.shape.z() + 2) {}

  // The shift by one gives the border index 0, and k varies fastest. In a 1 x 1 x 1 grid each axis
  // has 3 nodes, so node(0, 0, 0) = (1 * 3 + 1) * 3 + 1 = 13, which position() takes apart again
  // into 0, 0, 0.
  std::int64_t node(int i, int j, int k) const { return ((i + 1) * ny + (j + 1)) * nz + (k + 1); }
  bool inside(int i, int j, int k) const {
    // Border nodes have no cell in the grid, so they are answered here and never reach occupied().
    if (i < 0 || j < 0 || k < 0 || i >= grid.shape.x() || j >= grid.shape.y() || k >= grid.shape.z()) return false;
    return grid.occupied(i, j, k);
  }
  Vec3 position(std::int64_t n) const {
    const std::int64_t k = n % nz - 1, j = (n / nz) % ny - 1, i = n / (nz * ny) - 1;
    return grid.origin + grid.pitch * Vec3(static_cast<double>(i), static_cast<double>(j), static_cast<double>(k));
  }
  // The vertex at the midpoint of the lattice edge a-b, made once.
  std::int64_t midpoint(std::int64_t a, std::int64_t b) {
    // Sorted ends give a-b and b-a the same key; otherwise two tetrahedra could each make their
    // own vertex and the surface would come apart there.
    if (a > b) std::swap(a, b);
    const std::uint64_t key = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(nx * ny * nz) + static_cast<std::uint64_t>(b);
    // The candidate index is the row the new vertex will take, so the coordinates must be appended
    // right after a fresh entry.
    const auto [it, fresh] = on_edge.try_emplace(key, static_cast<std::int64_t>(xyz.size() / 3));
    if (fresh) {
      const Vec3 p = 0.5 * (position(a) + position(b));
      xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
    }
    return it->second;
  }
  Vec3 vertex(std::int64_t v) const { return {xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]}; }
  // A triangle wound so that its normal points along `outward`.
  void add(std::int64_t a, std::int64_t b, std::int64_t c, const Vec3& outward) {
    const Vec3 n = (vertex(b) - vertex(a)).cross(vertex(c) - vertex(a));
    if (n.dot(outward) < 0) std::swap(b, c);
    tri.insert(tri.end(), {a, b, c});
  }

  void tetrahedron(const std::array<std::int64_t, 4>& nodes, const std::array<bool, 4>& in) {
    std::vector<int> ins, outs;
    for (int k = 0; k < 4; ++k) (in[k] ? ins : outs).push_back(k);
    if (ins.empty() || outs.empty()) return;
    Vec3 cin = Vec3::Zero(), cout = Vec3::Zero();
    for (int k : ins) cin += position(nodes[k]);
    for (int k : outs) cout += position(nodes[k]);
    // From the centroid of the inside corners to that of the outside ones. Only its sign against
    // the normal matters, so it is not normalised.
    const Vec3 outward = cout / static_cast<double>(outs.size()) - cin / static_cast<double>(ins.size());
    auto mid = [&](int a, int b) { return midpoint(nodes[a], nodes[b]); };
    if (ins.size() == 1) {
      add(mid(ins[0], outs[0]), mid(ins[0], outs[1]), mid(ins[0], outs[2]), outward);
    } else if (outs.size() == 1) {
      add(mid(ins[0], outs[0]), mid(ins[1], outs[0]), mid(ins[2], outs[0]), outward);
    } else {
      // Two in (a, b), two out (c, d): the quad ac, ad, bd, bc.
      const std::int64_t ac = mid(ins[0], outs[0]), ad = mid(ins[0], outs[1]);
      const std::int64_t bd = mid(ins[1], outs[1]), bc = mid(ins[1], outs[0]);
      // Neighbours in the order ac, ad, bd, bc share a tetrahedron corner, so this walks the rim
      // of the quad and ac-bd is a true diagonal.
      add(ac, ad, bd, outward);
      add(ac, bd, bc, outward);
    }
  }
};

}  // namespace

TriMesh voxel_surface(const VoxelGrid& grid) {
  if (grid.count == 0) return {};
  Surface s(grid);
  // Starting at -1 puts border nodes on both sides: with shape.x() = 3 the cubes start at -1 to 2
  // and their corners reach 3. A lone occupied cell is thus wrapped whole, in 24 triangles on 14
  // vertices.
  for (int i = -1; i < grid.shape.x(); ++i)
    for (int j = -1; j < grid.shape.y(); ++j)
      for (int k = -1; k < grid.shape.z(); ++k) {
        std::array<std::int64_t, 8> nodes{};
        std::array<bool, 8> in{};
        bool any = false, all = true;
        for (int c = 0; c < 8; ++c) {
          const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
          nodes[c] = s.node(i + di, j + dj, k + dk);
          in[c] = s.inside(i + di, j + dj, k + dk);
          any = any || in[c];
          all = all && in[c];
        }
        if (!any || all) continue;
        for (const auto& t : kTets) s.tetrahedron({nodes[t[0]], nodes[t[1]], nodes[t[2]], nodes[t[3]]},
                                                  {in[t[0]], in[t[1]], in[t[2]], in[t[3]]});
      }
  const auto nv = static_cast<Eigen::Index>(s.xyz.size() / 3), nf = static_cast<Eigen::Index>(s.tri.size() / 3);
  TriMesh out;
  // Both buffers are packed three values to a row, hence the row-major maps.
  out.vertices = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(s.xyz.data(), nv, 3);
  out.faces = Eigen::Map<const Eigen::Matrix<std::int64_t, Eigen::Dynamic, 3, Eigen::RowMajor>>(s.tri.data(), nf, 3);
  return out;
}

}  // namespace kinemora::geometry
