/*
 * Splits a triangle mesh into two capped halves at a plane, repeats that over a list of planes,
 * and separately measures the area of a plane section. For a split, all vertices go into one
 * shared point list, which then grows by the points where edges cross the plane, and both halves
 * index into it. Triangles must be handed to their halves before capping, because the caps are
 * found from directed edges that have no reverse partner. The area measurement shares none of this
 * state and uses no tolerance.
 */
#include "kinemora/geometry/plane_cut.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Geometry>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

using Edge = std::pair<std::int64_t, std::int64_t>;

// Both sides index the one points list, and on_plane runs parallel to it, so new points must go
// through add to keep the two the same length.
struct Builder {
  std::vector<Vec3> points;
  std::vector<bool> on_plane;
  std::vector<std::array<std::int64_t, 3>> below, above;

  std::int64_t add(const Vec3& p, bool in_plane) {
    points.push_back(p);
    on_plane.push_back(in_plane);
    return static_cast<std::int64_t>(points.size()) - 1;
  }
};

// Orthonormal u, v with (u, v, m) right-handed.
std::pair<Vec3, Vec3> basis_for(const Vec3& m) {
  // The seed must not be near-parallel to the unit vector m, or the cross product would vanish.
  // When |m.x| is 0.9 or more, |m.y| is at most about 0.44, so the Y axis is a sound choice. For m
  // = (0,0,1) this gives u = (0,-1,0) and v = (1,0,0).
  const Vec3 seed = std::abs(m.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  const Vec3 u = seed.cross(m).normalized();
  return {u, m.cross(u)};
}

// Twice the signed area of triangle abc, positive when it turns counter-clockwise: (0,0), (1,0),
// (0,1) gives 1.
double cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
  return (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
}

// Ear clipping of one counter-clockwise simple loop; false when no ear is
// found (the caller then fans the loop).
bool ear_clip(const std::vector<std::int64_t>& loop, const std::vector<Eigen::Vector2d>& uv,
              std::vector<std::array<std::int64_t, 3>>& out) {
  std::vector<std::size_t> idx(loop.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Triangles are collected locally so that a failure leaves out untouched; otherwise the caller's
  // fan would cover the clipped part a second time.
  std::vector<std::array<std::int64_t, 3>> tris;
  while (idx.size() > 3) {
    bool found = false;
    const std::size_t n = idx.size();
    for (std::size_t k = 0; k < n && !found; ++k) {
      // These are positions in loop and uv, not mesh indices; loop[] translates them when a
      // triangle is stored.
      const std::size_t ip = idx[(k + n - 1) % n], ic = idx[k], in = idx[(k + 1) % n];
      const auto &a = uv[ip], &b = uv[ic], &c = uv[in];
      // Reflex and collinear corners are no ears, so a vertex on a straight edge is not clipped
      // into a zero-area triangle here.
      if (cross2(a, b, c) <= 0.0) continue;
      bool blocked = false;
      for (std::size_t m = 0; m < n && !blocked; ++m) {
        const std::size_t q = idx[m];
        if (q == ip || q == ic || q == in) continue;
        const auto& p = uv[q];
        if (p == a || p == b || p == c) continue;
        // The >= counts the triangle's border as inside, so a vertex lying exactly on the new
        // diagonal blocks the ear.
        blocked = cross2(a, b, p) >= 0.0 && cross2(b, c, p) >= 0.0 && cross2(c, a, p) >= 0.0;
      }
      if (blocked) continue;
      tris.push_back({loop[ip], loop[ic], loop[in]});
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(k));
      found = true;
    }
    if (!found) return false;
  }
  // The last three corners are taken without a test, so a loop of n vertices gives n - 2
  // triangles. The loop must have at least three.
  tris.push_back({loop[idx[0]], loop[idx[1]], loop[idx[2]]});
  out.insert(out.end(), tris.begin(), tris.end());
  return true;
}

// Closes the opening of one side in the plane. `outward` is the cap's outer
// normal (the plane normal for the negative side).
void cap_side(Builder& b, std::vector<std::array<std::int64_t, 3>>& faces, const Vec3& outward,
              const Vec3& plane_point) {
  std::map<Edge, int> count;
  for (const auto& f : faces)
    for (int k = 0; k < 3; ++k) ++count[{f[k], f[(k + 1) % 3]}];
  // The cap walks every unmatched edge in the plane backwards.
  std::vector<Edge> cap_edges;
  for (const auto& [e, c] : count) {
    const auto rev = count.find({e.second, e.first});
    const int matched = rev == count.end() ? 0 : rev->second;
    // Pushes the surplus of a directed edge over its reverse: used twice with one reverse, it
    // leaves one cap edge. Edges with an end off the plane are skipped, so holes of an open input
    // elsewhere stay open.
    for (int i = matched; i < c; ++i)
      if (b.on_plane[static_cast<std::size_t>(e.first)] && b.on_plane[static_cast<std::size_t>(e.second)])
        cap_edges.push_back({e.second, e.first});
  }
  if (cap_edges.empty()) return;

  const auto [u, v] = basis_for(outward);
  // Joins each edge to one new centre point. In a closed loop the spokes cancel in pairs, since a
  // vertex that one edge enters another leaves, so the result stays closed whatever the loop's
  // shape.
  auto fan = [&](const std::vector<Edge>& edges) {
    Vec3 centre = Vec3::Zero();
    for (const auto& e : edges) centre += b.points[static_cast<std::size_t>(e.first)];
    centre /= static_cast<double>(edges.size());
    // Vertices count as on the plane up to a tolerance away, so their mean is projected back onto
    // it.
    centre -= outward * (centre - plane_point).dot(outward);
    const std::int64_t c = b.add(centre, true);
    for (const auto& e : edges) faces.push_back({c, e.first, e.second});
  };

  std::map<std::int64_t, std::int64_t> next;
  bool simple = true;
  // A failed emplace means two cap edges leave the same vertex, which a single successor per
  // vertex cannot describe.
  for (const auto& e : cap_edges) simple = next.emplace(e.first, e.second).second && simple;
  std::vector<std::vector<std::int64_t>> loops;
  if (simple) {
    std::map<std::int64_t, bool> used;
    for (const auto& [start, unused] : next) {
      if (used[start]) continue;
      std::vector<std::int64_t> loop;
      std::int64_t at = start;
      while (!used[at]) {
        used[at] = true;
        loop.push_back(at);
        const auto it = next.find(at);
        if (it == next.end()) {
          simple = false;
          break;
        }
        at = it->second;
      }
      // Ending anywhere but at start means the walk ran into a vertex already visited, in this
      // loop or an earlier one; fewer than three vertices enclose no area.
      if (!simple || at != start || loop.size() < 3) {
        simple = false;
        break;
      }
      loops.push_back(std::move(loop));
    }
  }
  // Ear clipping needs counter-clockwise outer loops only; a clockwise loop
  // is a hole (or a fold), which the fan handles exactly.
  std::vector<std::vector<Eigen::Vector2d>> uvs;
  for (const auto& loop : loops) {
    if (!simple) break;
    std::vector<Eigen::Vector2d> uv;
    double area = 0.0;
    for (const auto i : loop) {
      const Vec3 p = b.points[static_cast<std::size_t>(i)] - plane_point;
      uv.emplace_back(p.dot(u), p.dot(v));
    }
    for (std::size_t k = 0; k < uv.size(); ++k) {
      const auto& p = uv[k];
      const auto& q = uv[(k + 1) % uv.size()];
      area += p.x() * q.y() - q.x() * p.y();
    }
    // Here area is twice the signed area, and the negated test also rejects NaN. One such loop
    // sends all cap edges to the fan, because a hole cannot be filled apart from the loop around
    // it.
    if (!(area > 0.0)) simple = false;
    uvs.push_back(std::move(uv));
  }
  if (!simple) {
    fan(cap_edges);
    return;
  }
  for (std::size_t l = 0; l < loops.size(); ++l) {
    // The loop's own uv list sits at the same index, and a failed clip falls back to a fan for
    // this loop alone.
    if (ear_clip(loops[l], uvs[l], faces)) continue;
    std::vector<Edge> edges;
    for (std::size_t k = 0; k < loops[l].size(); ++k)
      edges.push_back({loops[l][k], loops[l][(k + 1) % loops[l].size()]});
    fan(edges);
  }
}

// Copies the whole shared point list so that face indices stay valid, then leaves dropping the
// other side's points to remove_unreferenced_vertices.
TriMesh to_mesh(const Builder& b, const std::vector<std::array<std::int64_t, 3>>& faces) {
  TriMesh m;
  m.vertices.resize(static_cast<Eigen::Index>(b.points.size()), 3);
  for (std::size_t i = 0; i < b.points.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = b.points[i];
  m.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) m.faces(static_cast<Eigen::Index>(f), k) = faces[f][static_cast<std::size_t>(k)];
  return remove_unreferenced_vertices(m);
}

}  // namespace

PlaneSplit split_by_plane(const TriMesh& mesh, const Plane& plane) {
  const double len = plane.normal.norm();
  // The negated comparison also sends a NaN normal down this path, where the whole mesh is
  // returned as the non-negative side.
  if (!(len > 0.0) || mesh.empty()) return {TriMesh{}, mesh};
  const Vec3 n = plane.normal / len;
  const double diag = extents(mesh).norm();
  const double eps = 1e-9 * (diag > 0.0 ? diag : 1.0);

  Builder b;
  const auto nv = static_cast<std::size_t>(mesh.num_vertices());
  std::vector<double> d(nv);
  std::vector<int> s(nv);
  // Points are added in mesh order before anything else, so input vertex i keeps index i in the
  // builder, and d and s can be looked up by face index.
  for (std::size_t i = 0; i < nv; ++i) {
    const Vec3 p = mesh.vertices.row(static_cast<Eigen::Index>(i)).transpose();
    d[i] = (p - plane.point).dot(n);
    // The sign class is settled once per vertex, so all triangles sharing a vertex agree on its
    // side.
    s[i] = std::abs(d[i]) <= eps ? 0 : (d[i] > 0.0 ? 1 : -1);
    b.add(p, s[i] == 0);
  }
  std::map<Edge, std::int64_t> crossing;
  auto cross_point = [&](std::int64_t i, std::int64_t j) {
    // The sorted key gives both triangles at an edge the same new vertex; with separate copies
    // their edges would not pair up and cap_side would see false openings.
    const Edge key{std::min(i, j), std::max(i, j)};
    const auto it = crossing.find(key);
    if (it != crossing.end()) return it->second;
    const auto lo = static_cast<std::size_t>(key.first), hi = static_cast<std::size_t>(key.second);
    // The ends lie strictly on opposite sides, so the divisor is not zero: distances 1 and -3 give
    // t = 0.25.
    const double t = d[lo] / (d[lo] - d[hi]);
    const Vec3 p = b.points[lo] + t * (b.points[hi] - b.points[lo]);
    const std::int64_t idx = b.add(p, true);
    crossing.emplace(key, idx);
    return idx;
  };

  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    const std::array<std::int64_t, 3> tri{mesh.faces(f, 0), mesh.faces(f, 1), mesh.faces(f, 2)};
    bool pos = false, neg = false;
    for (const auto i : tri) {
      pos = pos || s[static_cast<std::size_t>(i)] > 0;
      neg = neg || s[static_cast<std::size_t>(i)] < 0;
    }
    // Such faces already close part of a side's opening. Their edges enter that side's count, so
    // cap_side does not cover the same area again.
    if (!pos && !neg) {
      // A face lying in the plane faces out of the side it bounds.
      const Vec3 p0 = b.points[static_cast<std::size_t>(tri[0])];
      const Vec3 normal = (b.points[static_cast<std::size_t>(tri[1])] - p0)
                              .cross(b.points[static_cast<std::size_t>(tri[2])] - p0);
      (normal.dot(n) > 0.0 ? b.below : b.above).push_back(tri);
      continue;
    }
    if (!pos) {
      b.below.push_back(tri);
      continue;
    }
    if (!neg) {
      b.above.push_back(tri);
      continue;
    }
    // Walking the corners in order keeps the face's winding in both polygons, and a corner on the
    // plane joins both. Signs (+,-,-) give upper = 0, x01, x20 and lower = x01, 1, 2, x20.
    std::vector<std::int64_t> lower, upper;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t i = tri[static_cast<std::size_t>(k)], j = tri[static_cast<std::size_t>((k + 1) % 3)];
      const int si = s[static_cast<std::size_t>(i)], sj = s[static_cast<std::size_t>(j)];
      if (si <= 0) lower.push_back(i);
      if (si >= 0) upper.push_back(i);
      if (si * sj < 0) {
        const std::int64_t x = cross_point(i, j);
        lower.push_back(x);
        upper.push_back(x);
      }
    }
    for (auto* poly : {&lower, &upper}) {
      auto& target = poly == &lower ? b.below : b.above;
      // Both polygons are convex, so a fan from the first corner works: three corners give one
      // triangle, four give two.
      for (std::size_t k = 1; k + 1 < poly->size(); ++k) target.push_back({(*poly)[0], (*poly)[k], (*poly)[k + 1]});
    }
  }
  // Runs after all faces are distributed, since a missing neighbour would look like an opening.
  // The negative side's cap faces along n, the other side's against it.
  cap_side(b, b.below, n, plane.point);
  cap_side(b, b.above, -n, plane.point);
  PlaneSplit out;
  if (!b.below.empty()) out.below = to_mesh(b, b.below);
  if (!b.above.empty()) out.above = to_mesh(b, b.above);
  return out;
}

std::vector<CutPiece> cut_by_planes(const TriMesh& mesh, const std::vector<Plane>& planes) {
  if (planes.size() > kMaxCutPlanes)
    throw std::invalid_argument("too many cut planes: " + std::to_string(planes.size()) + " (at most " +
                                std::to_string(kMaxCutPlanes) + ")");
  std::vector<CutPiece> pieces;
  if (mesh.empty()) return pieces;
  pieces.push_back({0, mesh});
  for (std::size_t j = 0; j < planes.size(); ++j) {
    std::vector<CutPiece> next;
    for (auto& piece : pieces) {
      PlaneSplit split = split_by_plane(piece.mesh, planes[j]);
      if (!split.below.empty()) next.push_back({piece.region, std::move(split.below)});
      // A piece above planes 0 and 2 but below plane 1 gets the code 1 | 4 = 5. The plane limit
      // keeps the highest shift at 61.
      if (!split.above.empty()) next.push_back({piece.region | (std::uint64_t{1} << j), std::move(split.above)});
    }
    pieces = std::move(next);
  }
  // Splitting leaves the pieces out of code order: two planes can yield 0, 2, 1, 3.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const CutPiece& a, const CutPiece& b) { return a.region < b.region; });
  return pieces;
}

double section_area(const TriMesh& mesh, const Plane& plane) {
  const double len = plane.normal.norm();
  if (!(len > 0.0)) return 0.0;
  const Vec3 n = plane.normal / len;
  double twice = 0.0;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) {
    std::array<Vec3, 3> p;
    std::array<double, 3> d;
    int above = 0;
    for (int k = 0; k < 3; ++k) {
      p[static_cast<std::size_t>(k)] = mesh.vertices.row(mesh.faces(f, k)).transpose() - plane.point;
      d[static_cast<std::size_t>(k)] = p[static_cast<std::size_t>(k)].dot(n);
      // A vertex exactly on the plane counts as above. With just two classes, a triangle that has
      // both changes class along exactly two edges, giving one segment.
      above += d[static_cast<std::size_t>(k)] >= 0.0 ? 1 : 0;
    }
    if (above == 0 || above == 3) continue;
    std::vector<Vec3> hits;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t j = (k + 1) % 3;
      if ((d[k] >= 0.0) == (d[j] >= 0.0)) continue;
      hits.push_back(p[k] + (p[j] - p[k]) * (d[k] / (d[k] - d[j])));
    }
    if (hits.size() != 2) continue;
    const Vec3 face_normal = (p[1] - p[0]).cross(p[2] - p[0]);
    Vec3 a = hits[0], c = hits[1];
    // Directs the segment along n x face_normal, so outer boundaries run one way round and holes
    // the other, and holes subtract in the sum.
    if ((c - a).dot(n.cross(face_normal)) < 0.0) std::swap(a, c);
    // Adds twice the signed area of the triangle from plane.point to the segment. A unit square
    // with a corner at that point sums to 0 + 1 + 1 + 0 = 2, halved to 1 below.
    twice += n.dot(a.cross(c));
  }
  return std::abs(0.5 * twice);
}

}  // namespace kinemora::geometry
