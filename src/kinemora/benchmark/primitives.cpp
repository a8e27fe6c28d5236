/*
 * Builds closed triangle meshes for boxes, spheres and cylinders from computed vertices and index
 * triples. Each shape first checks its sizes, then fills plain vectors, which one shared helper
 * copies into the matrices of the mesh. Triangles share vertices by index, and their corner order
 * makes them face outward.
 */
#include "kinemora/benchmark/primitives.hpp"

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace kinemora::benchmark {

namespace {

// The isfinite test is needed for infinity, which would pass v > 0.0; NaN fails both.
bool usable(double v) { return std::isfinite(v) && v > 0.0; }

geometry::TriMesh make(const std::vector<Eigen::Vector3d>& vertices, const std::vector<std::array<std::int64_t, 3>>& faces) {
  geometry::TriMesh mesh;
  mesh.vertices.resize(static_cast<Eigen::Index>(vertices.size()), 3);
  for (std::size_t i = 0; i < vertices.size(); ++i) mesh.vertices.row(static_cast<Eigen::Index>(i)) = vertices[i];
  mesh.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i)
    for (int k = 0; k < 3; ++k) mesh.faces(static_cast<Eigen::Index>(i), k) = faces[i][static_cast<std::size_t>(k)];
  return mesh;
}

}  // namespace

geometry::TriMesh box_mesh(double x, double y, double z) {
  if (!usable(x) || !usable(y) || !usable(z)) return {};
  std::vector<Eigen::Vector3d> v;
  // The bits of i choose the signs of x, y and z: corner 5 is binary 101, so +x, -y, +z. The face
  // table below relies on this numbering.
  for (int i = 0; i < 8; ++i)
    v.emplace_back((i & 1 ? 0.5 : -0.5) * x, (i & 2 ? 0.5 : -0.5) * y, (i & 4 ? 0.5 : -0.5) * z);
  // Outward-facing triangles, two per side.
  const std::vector<std::array<std::int64_t, 3>> f = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return make(v, f);
}

geometry::TriMesh icosphere_mesh(double radius, int subdivisions) {
  if (!usable(radius)) return {};
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Eigen::Vector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                    {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (auto& p : v) p.normalize();
  std::vector<std::array<std::int64_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                                {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                                {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7}, {9, 8, 1}};
  for (int level = 0; level < subdivisions; ++level) {
    // Neighbouring triangles share an edge but run along it in opposite directions. Keying on the
    // sorted pair makes both get the same midpoint; otherwise the surface would split along its
    // edges. The map is renewed per level, since each level has new edges.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> midpoint;
    const auto mid = [&](std::int64_t a, std::int64_t b) {
      const auto key = std::minmax(a, b);
      const auto [it, added] = midpoint.try_emplace({key.first, key.second}, static_cast<std::int64_t>(v.size()));
      if (added) v.push_back((v[static_cast<std::size_t>(a)] + v[static_cast<std::size_t>(b)]).normalized());
      return it->second;
    };
    std::vector<std::array<std::int64_t, 3>> next;
    for (const auto& tri : f) {
      const std::int64_t a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      // Three corner triangles and the middle one, all in the parent's corner order. Faces grow
      // fourfold per level: 20, 80, 320, then 1280 at the default of 3.
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f = std::move(next);
  }
  // Scaling waits until here because normalising the midpoints assumes a unit sphere.
  for (auto& p : v) p *= radius;
  return make(v, f);
}

geometry::TriMesh cylinder_mesh(double radius, double height, int sections) {
  if (!usable(radius) || !usable(height) || sections < 3) return {};
  std::vector<Eigen::Vector3d> v = {{0, 0, -height / 2}, {0, 0, height / 2}};
  for (int i = 0; i < sections; ++i) {
    const double a = 2.0 * std::numbers::pi * i / sections;
    v.emplace_back(radius * std::cos(a), radius * std::sin(a), -height / 2);
    v.emplace_back(radius * std::cos(a), radius * std::sin(a), height / 2);
  }
  std::vector<std::array<std::int64_t, 3>> f;
  for (int i = 0; i < sections; ++i) {
    const std::int64_t b0 = 2 + 2 * i, t0 = b0 + 1;
    // Vertices 0 and 1 are the cap centres, then each section adds a bottom and a top one. The
    // modulo closes the ring: with 32 sections, i = 31 has b0 = 64 and b1 = 2.
    const std::int64_t b1 = 2 + 2 * ((i + 1) % sections), t1 = b1 + 1;
    f.push_back({0, b1, b0});
    f.push_back({1, t0, t1});
    f.push_back({b0, b1, t1});
    f.push_back({b0, t1, t0});
  }
  return make(v, f);
}

}  // namespace kinemora::benchmark
