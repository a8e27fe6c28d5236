/*
 * Marks the vertices where a mesh's surface bends or its border turns, and extracts their rows.
 * One pass computes unit normals and counts faces per vertex, a second fills a flat vertex-to-face
 * table, and the last judges each vertex from the planes round it and the edges that bound them.
 */
#include "kinemora/joints/shape_vertices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <Eigen/Geometry>  // cross()

namespace kinemora::joints {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

std::vector<bool> shape_vertex_mask(const Vertices& vertices, const Faces& faces) {
  using Vec3 = Eigen::Vector3d;
  const auto nv = static_cast<std::size_t>(vertices.rows());
  std::vector<bool> shape(nv, false);
  // Unit normals, zero for a face of no area or naming a missing vertex.
  const auto nf = static_cast<std::size_t>(faces.rows());
  std::vector<Vec3> normal(nf, Vec3::Zero());
  // Vertex v's slice of incident will run from start[v] to start[v + 1]. Counts go in one slot
  // late, so the running sum turns them into offsets: counts 2, 3, 1 become 0, 2, 5, 6.
  std::vector<std::size_t> start(nv + 1, 0);
  for (std::size_t f = 0; f < nf; ++f) {
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t i = faces(static_cast<Eigen::Index>(f), k);
      if (i < 0 || static_cast<std::size_t>(i) >= nv) valid = false;
    }
    if (!valid) continue;
    const Vec3 a = vertices.row(faces(static_cast<Eigen::Index>(f), 0)).transpose();
    const Vec3 b = vertices.row(faces(static_cast<Eigen::Index>(f), 1)).transpose();
    const Vec3 c = vertices.row(faces(static_cast<Eigen::Index>(f), 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    const double len = n.norm();
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    normal[f] = n / len;
    for (int k = 0; k < 3; ++k) ++start[static_cast<std::size_t>(faces(static_cast<Eigen::Index>(f), k)) + 1];
  }
  for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<std::size_t> incident(start[nv]);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < nf; ++f) {
      // This must skip the same faces as the counting pass, whose normals were left zero, or the
      // slices would overrun.
      if (normal[f].isZero()) continue;
      for (int k = 0; k < 3; ++k) incident[fill[static_cast<std::size_t>(faces(static_cast<Eigen::Index>(f), k))]++] = f;
    }
  }
  const double flat = std::cos(kShapeFlatDeg * kPi / 180.0);
  const double straight = std::cos(kShapeStraightDeg * kPi / 180.0);
  std::vector<Vec3> planes;
  std::vector<std::pair<std::int64_t, std::size_t>> edges;  // (neighbour, face)
  std::vector<std::int64_t> bounding;  // the edges from v that bound a plane or the mesh
  for (std::size_t v = 0; v < nv; ++v) {
    if (start[v] == start[v + 1]) continue;
    planes.clear();
    edges.clear();
    bounding.clear();
    for (std::size_t k = start[v]; k < start[v + 1]; ++k) {
      const std::size_t f = incident[k];
      const Vec3& n = normal[f];
      if (std::none_of(planes.begin(), planes.end(), [&](const Vec3& p) { return p.dot(n) >= flat; }))
        planes.push_back(n);
      for (int c = 0; c < 3; ++c) {
        const std::int64_t w = faces(static_cast<Eigen::Index>(f), c);
        if (static_cast<std::size_t>(w) != v) edges.emplace_back(w, f);
      }
    }
    if (planes.size() > 2) {
      shape[v] = true;
      continue;
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
      std::size_t j = i;
      while (j < edges.size() && edges[j].first == edges[i].first) ++j;
      // An edge inside a surface has exactly two faces; one means open, three or more a branching.
      // The count is tested first, so edges[i + 1] is read only when it belongs to the same
      // neighbour.
      const bool crease = j - i != 2 || normal[edges[i].second].dot(normal[edges[i + 1].second]) < flat;
      if (crease) bounding.push_back(edges[i].first);
      i = j;
    }
    if (bounding.empty()) {
      // Two planes without a crease are a gentle bend: normals at 0, 0.4, 0.8 and 0.4 degrees
      // round the vertex never step by 0.5, yet 0.8 opens a second plane.
      shape[v] = planes.size() != 1;
      continue;
    }
    if (bounding.size() != 2) {
      shape[v] = true;
      continue;
    }
    const Vec3 p = vertices.row(static_cast<Eigen::Index>(v)).transpose();
    const Vec3 d1 = vertices.row(bounding[0]).transpose() - p;
    const Vec3 d2 = vertices.row(bounding[1]).transpose() - p;
    const double l = d1.norm() * d2.norm();
    // Opposite directions are a straight run: (1,0,0) and (-2,0,0) give a dot product of -2
    // against about -1.9999, so no shape; a right angle gives 0 and is kept.
    shape[v] = !(l > 0.0) || !(d1.dot(d2) <= -straight * l);
  }
  return shape;
}

geometry::Points shape_vertices(const Vertices& vertices, const Faces& faces) {
  const std::vector<bool> mask = shape_vertex_mask(vertices, faces);
  const auto kept = static_cast<Eigen::Index>(std::count(mask.begin(), mask.end(), true));
  // This fallback also returns vertices that no face names, and an empty mesh comes back empty.
  if (kept == 0) return vertices;
  geometry::Points out(kept, 3);
  Eigen::Index r = 0;
  for (Eigen::Index i = 0; i < vertices.rows(); ++i)
    if (mask[static_cast<std::size_t>(i)]) out.row(r++) = vertices.row(i);
  return out;
}

}  // namespace kinemora::joints
