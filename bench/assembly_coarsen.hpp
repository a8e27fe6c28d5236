#pragma once
// Coarsens a robot's mesh assembly the way a low-resolution STL export does:
// every object keeps about a given number of triangles, so rims come out as
// polygons of a few sides and bores as prisms.
//
// Each object is decimated the way a coarse export's chord tolerance cuts
// a surface: edges are collapsed, the one that moves the surface least
// first (quadric error: the squared distances from the point two ends meet
// at to the planes of the faces round them), until the object has no more
// than the asked number of triangles. Flat faces so cost nothing and go
// first, and a round wall keeps as many sides as the asked count can pay
// for at the error it has come to: a bore becomes a prism, a rim a polygon,
// a small pin a polygon of fewer sides than a large one. Vertices at the
// same position are welded first (a triangle soup decimates as the indexed
// mesh would) and a face written twice is one face; an edge collapses only
// where the surface stays a manifold there and no face folds over, and an
// open edge keeps its line, so a closed object stays closed and an open one
// keeps its outline. Where that leaves an object above the count (shells
// drawn touching along edges), collapses that pinch the surface are allowed
// too, faces laid onto one another then merging or cancelling, so it still
// closes. An object of no more triangles than asked is kept as it is
// (welded). Polygon faces
// are cut into fans first; normal and texture lines and references are
// dropped, as the surface they belonged to has moved; every other line is
// kept in its place, and an object's new vertices and faces stand where its
// first vertex or face stood. The truth is unchanged: the joints are where
// they were, only the surfaces are cruder.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "assembly_perturb.hpp"

namespace kinemora::bench {

namespace coarsen_detail {

// One object's welded surface: distinct vertex positions and the triangles
// on them.
struct Surface {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;
};

// A surface's collapses may not turn a face by more than this against the
// way it faced (its normal's cosine with the old one at least this), so the
// surface never folds over itself.
inline constexpr double kCoarsenFoldCos = 0.2;
// An open edge holds its place as a plane square to its face through it,
// weighted this many times the face's own.
inline constexpr double kCoarsenRimWeight = 10.0;

using Quadric = Eigen::Matrix4d;

inline Quadric plane_quadric(const Eigen::Vector3d& n, const Eigen::Vector3d& at, double weight) {
  const Eigen::Vector4d p(n.x(), n.y(), n.z(), -n.dot(at));
  return weight * p * p.transpose();
}

inline double quadric_cost(const Quadric& q, const Eigen::Vector3d& x) {
  const Eigen::Vector4d h(x.x(), x.y(), x.z(), 1.0);
  return std::max(0.0, h.dot(q * h));
}

// The surface with at most `triangles` triangles (the surface itself when it
// has no more), by collapsing edges cheapest first: an edge's cost is the sum
// of squared distances from where its two ends meet to the planes of the
// faces round them (their quadrics summed), the meeting point the least-cost
// one of the two ends, the middle and the point of least cost where that
// lies within the edge's length of its middle. An edge collapses only where
// its ends share no neighbour but the third corners of its faces (the
// surface stays a manifold and closed where it was; in a second stage,
// where the first stalls above the count, that is waived) and no face round
// it folds over (kCoarsenFoldCos).
inline Surface coarsen(const Surface& in, std::size_t triangles) {
  if (in.triangles.size() <= triangles || in.vertices.empty()) return in;
  std::vector<Eigen::Vector3d> at = in.vertices;
  std::vector<std::array<std::size_t, 3>> face = in.triangles;
  std::vector<char> alive(face.size(), 1);
  std::vector<std::vector<std::size_t>> around(at.size());  // faces at each vertex (some dead)
  std::vector<Quadric> q(at.size(), Quadric::Zero());
  std::map<std::pair<std::size_t, std::size_t>, int> edge_faces;
  const auto edge = [](std::size_t a, std::size_t b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  std::size_t live = 0;
  // A face written twice facing one way is one face.
  std::map<std::array<std::size_t, 3>, std::size_t> written;
  for (std::size_t f = 0; f < face.size(); ++f) {
    const auto& t = face[f];
    std::array<std::size_t, 3> key = t;
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0] || !written.emplace(key, f).second) {
      alive[f] = 0;
      continue;
    }
    ++live;
    for (const std::size_t v : t) around[v].push_back(f);
    for (int k = 0; k < 3; ++k) ++edge_faces[edge(t[k], t[(k + 1) % 3])];
    const Eigen::Vector3d n2 = (at[t[1]] - at[t[0]]).cross(at[t[2]] - at[t[0]]);
    const double twice = n2.norm();
    if (!(twice > 0.0)) continue;
    const Quadric k = plane_quadric(n2 / twice, at[t[0]], 0.5 * twice);
    for (const std::size_t v : t) q[v] += k;
  }
  // Open edges keep their line: a plane square to the face through them.
  for (std::size_t f = 0; f < face.size(); ++f) {
    if (!alive[f]) continue;
    const auto& t = face[f];
    const Eigen::Vector3d n2 = (at[t[1]] - at[t[0]]).cross(at[t[2]] - at[t[0]]);
    const double twice = n2.norm();
    if (!(twice > 0.0)) continue;
    for (int k = 0; k < 3; ++k) {
      const std::size_t a = t[k], b = t[(k + 1) % 3];
      if (edge_faces[edge(a, b)] != 1) continue;
      const Eigen::Vector3d e = at[b] - at[a];
      const Eigen::Vector3d side = e.cross(n2 / twice);
      const double len = side.norm();
      if (!(len > 0.0)) continue;
      const Quadric k2 = plane_quadric(side / len, at[a], kCoarsenRimWeight * e.squaredNorm());
      q[a] += k2;
      q[b] += k2;
    }
  }
  std::vector<unsigned> version(at.size(), 0);
  const auto place = [&](std::size_t a, std::size_t b) {
    const Quadric sum = q[a] + q[b];
    const Eigen::Vector3d mid = 0.5 * (at[a] + at[b]);
    std::vector<Eigen::Vector3d> options{at[a], at[b], mid};
    const Eigen::Matrix3d m = sum.topLeftCorner<3, 3>();
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(m);
    if (lu.isInvertible() && lu.rcond() > 1e-9) {
      const Eigen::Vector3d x = lu.solve(-sum.topRightCorner<3, 1>());
      if ((x - mid).norm() <= (at[b] - at[a]).norm()) options.push_back(x);
    }
    Eigen::Vector3d best = options[0];
    double cost = quadric_cost(sum, best);
    for (std::size_t i = 1; i < options.size(); ++i)
      if (const double c = quadric_cost(sum, options[i]); c < cost) cost = c, best = options[i];
    return std::make_pair(cost, best);
  };
  // Cheapest first; ties to the lower vertex numbers. Entries of a vertex
  // changed since are stale.
  using Entry = std::tuple<double, std::size_t, std::size_t, unsigned, unsigned>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  const auto push = [&](std::size_t a, std::size_t b) {
    if (a > b) std::swap(a, b);
    heap.emplace(place(a, b).first, a, b, version[a], version[b]);
  };
  const auto neighbours = [&](std::size_t v) {
    std::vector<std::size_t> out;
    for (const std::size_t f : around[v])
      if (alive[f])
        for (const std::size_t w : face[f])
          if (w != v) out.push_back(w);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const auto normal = [&](const std::array<std::size_t, 3>& t, std::size_t moved, const Eigen::Vector3d& to) {
    const auto p = [&](std::size_t v) -> const Eigen::Vector3d& { return v == moved ? to : at[v]; };
    return Eigen::Vector3d((p(t[1]) - p(t[0])).cross(p(t[2]) - p(t[0])));
  };
  // Every live edge queued; an edge refused (it would fold a face, or its
  // ends share a third neighbour) may pass once the surface round it has
  // changed, so the edges are queued again while a pass collapses any.
  const auto queue_all = [&] {
    heap = {};
    std::set<std::pair<std::size_t, std::size_t>> seen;
    for (std::size_t f = 0; f < face.size(); ++f)
      if (alive[f])
        for (int k = 0; k < 3; ++k)
          if (seen.insert(edge(face[f][k], face[f][(k + 1) % 3])).second) push(face[f][k], face[f][(k + 1) % 3]);
  };
  queue_all();
  bool collapsed = false;
  // First every collapse keeps the surface a manifold where it is one; where
  // that leaves the part above the count (parts drawn of shells that touch
  // along edges), collapses that pinch are allowed too.
  bool strict = true;
  while (live > triangles) {
    if (heap.empty()) {
      if (!collapsed) {
        if (!strict) break;
        strict = false;
      }
      collapsed = false;
      queue_all();
      continue;
    }
    const auto [cost, a, b, va, vb] = heap.top();
    heap.pop();
    if (va != version[a] || vb != version[b]) continue;
    // The faces on the edge, and the link: the ends' shared neighbours
    // must be those faces' third corners, two of them.
    std::vector<std::size_t> on_edge;
    for (const std::size_t f : around[a])
      if (alive[f] && (face[f][0] == b || face[f][1] == b || face[f][2] == b)) on_edge.push_back(f);
    if (on_edge.empty()) continue;
    const auto na = neighbours(a), nb = neighbours(b);
    std::vector<std::size_t> common;
    std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
    if (strict && common.size() != on_edge.size()) continue;
    // A closed tetrahedron (or smaller) is the least a closed part keeps.
    if (on_edge.size() >= 2 && na.size() <= 3 && nb.size() <= 3) continue;
    const Eigen::Vector3d to = place(a, b).second;
    bool folds = false;
    for (const std::size_t v : {a, b}) {
      for (const std::size_t f : around[v]) {
        if (!alive[f] || std::find(on_edge.begin(), on_edge.end(), f) != on_edge.end()) continue;
        const Eigen::Vector3d before = normal(face[f], v, at[v]), after = normal(face[f], v, to);
        const double lb = before.norm(), la = after.norm();
        if (!(la > 0.0) || (lb > 0.0 && before.dot(after) < kCoarsenFoldCos * lb * la)) folds = true;
      }
      if (folds) break;
    }
    if (folds) continue;
    // b goes into a.
    collapsed = true;
    for (const std::size_t f : on_edge) alive[f] = 0, --live;
    for (const std::size_t f : around[b]) {
      if (!alive[f]) continue;
      for (std::size_t& w : face[f])
        if (w == b) w = a;
      around[a].push_back(f);
    }
    around[b].clear();
    at[a] = to;
    q[a] += q[b];
    ++version[a];
    ++version[b];
    around[a].erase(std::remove_if(around[a].begin(), around[a].end(), [&](std::size_t f) { return !alive[f]; }),
                    around[a].end());
    std::sort(around[a].begin(), around[a].end());
    around[a].erase(std::unique(around[a].begin(), around[a].end()), around[a].end());
    if (!strict) {
      // Faces the collapse laid onto one another: two facing one way are
      // one face, two facing the two ways cancel (the wall between them
      // has closed up).
      std::map<std::array<std::size_t, 3>, std::size_t> seen;
      for (const std::size_t f : around[a]) {
        std::array<std::size_t, 3> key = face[f];
        std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
        std::array<std::size_t, 3> back = {key[0], key[2], key[1]};
        if (const auto it = seen.find(key); it != seen.end() && alive[it->second]) {
          alive[f] = 0, --live;
        } else if (const auto jt = seen.find(back); jt != seen.end() && alive[jt->second]) {
          alive[f] = 0, alive[jt->second] = 0, live -= 2;
        } else {
          seen.emplace(key, f);
        }
      }
      around[a].erase(std::remove_if(around[a].begin(), around[a].end(), [&](std::size_t f) { return !alive[f]; }),
                      around[a].end());
    }
    for (const std::size_t w : neighbours(a)) push(a, w);
  }
  Surface out;
  std::vector<std::size_t> renumbered(at.size(), SIZE_MAX);
  for (std::size_t f = 0; f < face.size(); ++f) {
    if (!alive[f]) continue;
    std::array<std::size_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      std::size_t& r = renumbered[face[f][k]];
      if (r == SIZE_MAX) r = out.vertices.size(), out.vertices.push_back(at[face[f][k]]);
      t[k] = r;
    }
    out.triangles.push_back(t);
  }
  return out;
}

}  // namespace coarsen_detail

// The OBJ text with every object decimated to at most about `triangles`
// triangles (0 gives the text back unchanged).
inline std::string coarsen_obj(const std::string& text, std::size_t triangles) {
  if (triangles == 0) return text;
  const std::vector<std::string> lines = perturb_detail::lines_of(text);
  std::vector<Eigen::Vector3d> position;
  std::vector<coarsen_detail::Surface> surface(1);
  // Per object, its own number of each input vertex it uses, welded on the
  // exact position.
  std::vector<std::unordered_map<std::size_t, std::size_t>> local(1);
  std::vector<std::map<std::array<double, 3>, std::size_t>> weld(1);
  std::size_t object = 0;
  const auto is_geometry = [](const std::string& l) {
    return l.rfind("v ", 0) == 0 || l.rfind("vn ", 0) == 0 || l.rfind("vt ", 0) == 0 || l.rfind("f ", 0) == 0;
  };
  for (const std::string& line : lines) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) {
      ++object;
      surface.emplace_back();
      local.emplace_back();
      weld.emplace_back();
      continue;
    }
    if (line.rfind("v ", 0) == 0) {
      position.push_back(perturb_detail::vertex_of(line));
      continue;
    }
    if (line.rfind("f ", 0) != 0) continue;
    const auto corners = perturb_detail::face_corners(line, static_cast<long long>(position.size()));
    if (corners.size() < 3) continue;
    const auto mine = [&](long long c) {
      const std::size_t i = static_cast<std::size_t>(c - 1);
      const auto found = local[object].find(i);
      if (found != local[object].end()) return found->second;
      const Eigen::Vector3d& p = position[i];
      const auto [it, fresh] = weld[object].emplace(std::array<double, 3>{p.x(), p.y(), p.z()},
                                                    surface[object].vertices.size());
      if (fresh) surface[object].vertices.push_back(p);
      local[object].emplace(i, it->second);
      return it->second;
    };
    for (std::size_t k = 1; k + 1 < corners.size(); ++k)
      surface[object].triangles.push_back({mine(corners[0]), mine(corners[k]), mine(corners[k + 1])});
  }
  std::string out;
  out.reserve(text.size() / 2);
  std::size_t written = 0;  // vertices written so far
  std::vector<bool> emitted(surface.size(), false);
  object = 0;
  for (const std::string& line : lines) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) ++object;
    if (!is_geometry(line)) {
      out += line + "\n";
      continue;
    }
    if (emitted[object]) continue;
    emitted[object] = true;
    const coarsen_detail::Surface s = coarsen_detail::coarsen(surface[object], triangles);
    for (const Eigen::Vector3d& p : s.vertices) perturb_detail::write_vertex(out, "v", p);
    for (const auto& t : s.triangles)
      out += "f " + std::to_string(written + t[0] + 1) + " " + std::to_string(written + t[1] + 1) + " " +
             std::to_string(written + t[2] + 1) + "\n";
    written += s.vertices.size();
  }
  return out;
}

}  // namespace kinemora::bench
