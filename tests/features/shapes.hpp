#pragma once
// Generated meshes and parts for the features tests (metres, world frame).
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::features::testing {

using geometry::TriMesh;

// Closed, outward-wound axis-aligned box with 8 vertices and 12 faces.
inline TriMesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Vertices v(8, 3);
  v << x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1;
  Faces f(12, 3);
  f << 0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7;
  return geometry::make_mesh(v, f);
}

// Closed prism about the z axis through (cx, cy): `segments` rim vertices per
// cap plus the two cap centres. A round disc or rod for many segments; a
// square, hexagon, ... for few. `phase` turns the rim (radians).
inline TriMesh prism(double radius, double z0, double z1, int segments, double cx = 0.0, double cy = 0.0,
                     double phase = 0.0) {
  Vertices v(2 * segments + 2, 3);
  for (int s = 0; s < segments; ++s) {
    const double a = phase + 2.0 * M_PI * s / segments;
    v.row(s) << cx + radius * std::cos(a), cy + radius * std::sin(a), z0;
    v.row(segments + s) << cx + radius * std::cos(a), cy + radius * std::sin(a), z1;
  }
  const int bottom = 2 * segments, top = 2 * segments + 1;
  v.row(bottom) << cx, cy, z0;
  v.row(top) << cx, cy, z1;
  Faces f(4 * segments, 3);
  for (int s = 0; s < segments; ++s) {
    const int n = (s + 1) % segments;
    f.row(4 * s + 0) << bottom, n, s;
    f.row(4 * s + 1) << top, segments + s, segments + n;
    f.row(4 * s + 2) << s, n, segments + n;
    f.row(4 * s + 3) << s, segments + n, segments + s;
  }
  return geometry::make_mesh(v, f);
}

// A square plate whose perimeter carries `per_side` evenly spaced vertices on
// each edge of both faces (for the rim test), side `side`, thickness `t`.
inline TriMesh dense_square_plate(double side, double t, int per_side) {
  std::vector<std::array<double, 2>> ring;
  const double h = side / 2;
  for (int e = 0; e < 4; ++e)
    for (int k = 0; k < per_side; ++k) {
      const double u = -h + side * k / per_side;
      if (e == 0) ring.push_back({u, -h});
      if (e == 1) ring.push_back({h, u});
      if (e == 2) ring.push_back({-u, h});
      if (e == 3) ring.push_back({-h, -u});
    }
  const int n = static_cast<int>(ring.size());
  Vertices v(2 * n + 2, 3);
  for (int s = 0; s < n; ++s) {
    v.row(s) << ring[s][0], ring[s][1], 0.0;
    v.row(n + s) << ring[s][0], ring[s][1], t;
  }
  v.row(2 * n) << 0, 0, 0;
  v.row(2 * n + 1) << 0, 0, t;
  Faces f(4 * n, 3);
  for (int s = 0; s < n; ++s) {
    const int m = (s + 1) % n;
    f.row(4 * s + 0) << 2 * n, m, s;
    f.row(4 * s + 1) << 2 * n + 1, n + s, n + m;
    f.row(4 * s + 2) << s, m, n + m;
    f.row(4 * s + 3) << s, n + m, n + s;
  }
  return geometry::make_mesh(v, f);
}

// The mesh with every triangle cut into four at its edge midpoints, shared
// by the triangles that share the edge: the same surface, four times the
// faces and about four times the vertices.
inline TriMesh cut_in_four(const TriMesh& mesh) {
  std::vector<Eigen::RowVector3d> points;
  for (Eigen::Index k = 0; k < mesh.vertices.rows(); ++k) points.push_back(mesh.vertices.row(k));
  std::map<std::pair<Eigen::Index, Eigen::Index>, Eigen::Index> midpoint;
  const auto mid = [&](Eigen::Index a, Eigen::Index b) {
    const auto [it, fresh] = midpoint.emplace(std::pair{std::min(a, b), std::max(a, b)}, 0);
    if (fresh) {
      it->second = static_cast<Eigen::Index>(points.size());
      points.push_back(0.5 * (mesh.vertices.row(a) + mesh.vertices.row(b)));
    }
    return it->second;
  };
  Faces f(4 * mesh.faces.rows(), 3);
  for (Eigen::Index t = 0; t < mesh.faces.rows(); ++t) {
    const Eigen::Index a = mesh.faces(t, 0), b = mesh.faces(t, 1), c = mesh.faces(t, 2);
    const Eigen::Index ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
    f.row(4 * t + 0) << a, ab, ca;
    f.row(4 * t + 1) << ab, b, bc;
    f.row(4 * t + 2) << ca, bc, c;
    f.row(4 * t + 3) << ab, bc, ca;
  }
  Vertices v(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t k = 0; k < points.size(); ++k) v.row(static_cast<Eigen::Index>(k)) = points[k];
  return geometry::make_mesh(v, f);
}

// The mesh cut in four `times` times over.
inline TriMesh cut_in_four(TriMesh mesh, int times) {
  for (int k = 0; k < times; ++k) mesh = cut_in_four(mesh);
  return mesh;
}

inline AssemblyPart part(const std::string& name, const TriMesh& mesh) {
  return AssemblyPart{geometry::shapes::as_part(name, mesh)};
}

inline std::vector<TriMesh> meshes_of(const std::vector<AssemblyPart>& parts) {
  std::vector<TriMesh> out;
  for (const auto& p : parts) out.push_back(geometry::mesh_of(p.mesh));
  return out;
}

}  // namespace kinemora::features::testing
