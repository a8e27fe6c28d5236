#pragma once
// Closed, outward-wound solids made of unit cells, for collision and inertia
// tests: every cell face between an occupied and an empty cell becomes two
// triangles on shared grid vertices, so the surface is finely subdivided,
// welded and watertight (for shapes without edge-only contacts).
#include <array>
#include <map>
#include <set>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::testing {

using Cell = std::array<int, 3>;

inline geometry::TriMesh cell_solid(const std::vector<Cell>& cells, double unit,
                                    const geometry::Vec3& origin = geometry::Vec3::Zero()) {
  const std::set<Cell> occupied(cells.begin(), cells.end());
  std::map<Cell, std::int64_t> index;
  std::vector<geometry::Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  auto vertex = [&](const Cell& g) {
    auto [it, inserted] = index.try_emplace(g, static_cast<std::int64_t>(points.size()));
    if (inserted) points.push_back(origin + unit * geometry::Vec3(g[0], g[1], g[2]));
    return it->second;
  };
  for (const Cell& c : occupied) {
    for (int axis = 0; axis < 3; ++axis) {
      for (int dir : {-1, 1}) {
        Cell n = c;
        n[axis] += dir;
        if (occupied.count(n)) continue;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        Cell base = c;
        if (dir > 0) base[axis] += 1;
        Cell p0 = base, p1 = base, p2 = base, p3 = base;
        p1[u] += 1;
        p2[u] += 1;
        p2[v] += 1;
        p3[v] += 1;
        // (u, v, axis) is right-handed: counter-clockwise in (u, v) faces +axis.
        const auto a = vertex(p0), b = vertex(p1), cc = vertex(p2), d = vertex(p3);
        if (dir > 0) {
          tris.push_back({a, b, cc});
          tris.push_back({a, cc, d});
        } else {
          tris.push_back({a, cc, b});
          tris.push_back({a, d, cc});
        }
      }
    }
  }
  Vertices vs(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) vs.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  Faces fs(static_cast<Eigen::Index>(tris.size()), 3);
  for (std::size_t i = 0; i < tris.size(); ++i)
    for (int k = 0; k < 3; ++k) fs(static_cast<Eigen::Index>(i), k) = tris[i][static_cast<std::size_t>(k)];
  return geometry::make_mesh(std::move(vs), std::move(fs));
}

// Cells of an nx x ny x nz block starting at `start`.
inline std::vector<Cell> block(Cell start, Cell size) {
  std::vector<Cell> out;
  for (int x = 0; x < size[0]; ++x)
    for (int y = 0; y < size[1]; ++y)
      for (int z = 0; z < size[2]; ++z) out.push_back({start[0] + x, start[1] + y, start[2] + z});
  return out;
}

// A U in the x-y plane, `n` cells per arm width: two uprights 3n tall joined
// by a base n tall, 3n wide overall, n deep.
inline std::vector<Cell> u_cells(int n) {
  std::vector<Cell> cells = block({0, 0, 0}, {3 * n, n, n});
  for (const Cell& c : block({0, n, 0}, {n, 2 * n, n})) cells.push_back(c);
  for (const Cell& c : block({2 * n, n, 0}, {n, 2 * n, n})) cells.push_back(c);
  return cells;
}

}  // namespace kinemora::testing
