#include "kinemora/joints/knuckle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/turned_joints.hpp"
#include "kinemora/joints/vertex_rings.hpp"

namespace kinemora::joints {
namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Vec3;
using Vec2 = Eigen::Vector2d;

constexpr double kPi = 3.14159265358979323846;
// Margin of the meeting zone round the overlap of the boxes, as a share of
// the smaller part's diagonal.
constexpr double kZoneMargin = 0.03;
// The reach round the smaller part of the second look (a fork's cheeks
// beside a small boss), as a share of its diagonal.
constexpr double kForkReach = 1.0;
// Triangles of one part's zone looked at, at most (evenly thinned beyond).
constexpr std::size_t kMaxZoneTriangles = 24000;
// Neighbour reach, as a share of the zone's diagonal, and neighbours kept.
constexpr double kNeighbourReach = 0.04;
constexpr std::size_t kMaxNeighbours = 10;
// Normals of neighbours on a curved surface differ by this much (degrees).
constexpr double kCurveMinDeg = 2.0;
constexpr double kCurveMaxDeg = 60.0;
// Neighbours whose normals differ by less than this (degrees) are not kept:
// below both the curve's least turn and the centre vote's least crossing.
constexpr double kParallelDeg = 1.0;
// Directions voted per part, and the angle that tells two apart.
constexpr std::size_t kDirections = 4;
constexpr double kSameDirectionDeg = 6.0;
// A voted direction is replaced by the one its best line's walls turn about
// when that lies this far from it (degrees): closer is the vote's own
// scatter, farther is another surface's curve.
constexpr double kRefineMinDeg = 2.0;
constexpr double kRefineMaxDeg = 15.0;
// A wall's normal lies across the direction within this |cos|.
constexpr double kWallCos = 0.3;
// Centre grid cell, as a share of the zone's diagonal; centres per part.
constexpr double kCentreCell = 0.01;
constexpr std::size_t kCentres = 4;
// Angular bins of a wall's arc.
constexpr int kArcBins = 36;
// The walls of a hinge read across a clearance stand at most this many
// clearances apart.
constexpr double kClearanceWalls = 3.0;
// A clearance is small beside the parts: at most this share of the smaller
// one's diagonal (parts further apart than that are not meeting).
constexpr double kClearanceShare = 0.1;
// The share of the bins where the walls may stand the other way round.
constexpr double kClearanceCrossShare = 0.1;
// A coarse wall's sides turn one way about its line on at least one part:
// their mean turn away from it (1 out, -1 in) is at least this either way,
// three in four of them facing alike.
constexpr double kCoarseWallOneWay = 0.5;
// The least turn of each facet of a coarse cut's short wall (degrees): a
// circle of 90 sides.
constexpr double kCoarseFacetDeg = 4.0;

double cross2(const Vec2& a, const Vec2& b) { return a.x() * b.y() - a.y() * b.x(); }

// Face f's corners and its (b - a) x (c - a), twice its area long.
struct Facet {
  Vec3 a, b, c, n;
};
Facet facet(MeshRef mesh, Eigen::Index f) {
  const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
  const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
  const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
  return {a, b, c, (b - a).cross(c - a)};
}

// Two facets sharing an edge whose unit normals differ by less than this
// (degrees) lie in one plane: the pieces a facet is cut into, whatever the
// rounding of their corners, and far below the turn between the facets of
// any ring drawn round.
constexpr double kSamePlaneDeg = 0.05;

struct Zone {
  std::vector<Vec3> centre, normal;
  std::vector<double> area;
  std::vector<std::vector<std::uint32_t>> near;  // neighbours within reach
  // Where not 0, a wall's facets face its centre: their normal lines pass it
  // within this share of the radius too (the sine of the facing angle).
  double facing = 0.0;
  // Where broad flat sides are joined into one facet (a coarse wall's sides),
  // each such facet's corners: a side covers the turn between them.
  std::vector<std::vector<Vec3>> corners;
  // Where set, a wall's facets that follow each other round its centre at
  // most a hexagon's side apart are one wall over the turn between them.
  bool polygon = false;
};

// A simple polygon in the plane square to `normal` (its corners in order
// round it), cut into triangles by ear clipping; none where no ear is left
// to clip (the corners do not make a simple polygon).
std::optional<std::vector<std::array<Vec3, 3>>> ear_clipped(const std::vector<Vec3>& corners, const Vec3& normal) {
  const Vec3 u = normal.unitOrthogonal(), v = normal.cross(u);
  std::vector<Vec2> flat2;
  for (const Vec3& c : corners) flat2.emplace_back(c.dot(u), c.dot(v));
  double twice_area = 0.0;
  for (std::size_t i = 0; i < flat2.size(); ++i) twice_area += cross2(flat2[i], flat2[(i + 1) % flat2.size()]);
  std::vector<std::size_t> left(corners.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = twice_area >= 0.0 ? i : left.size() - 1 - i;
  std::vector<std::array<Vec3, 3>> out;
  bool stuck = false;
  while (left.size() > 3 && !stuck) {
    stuck = true;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const std::size_t ia = left[(i + left.size() - 1) % left.size()], ib = left[i], ic = left[(i + 1) % left.size()];
      const Vec2 &a = flat2[ia], &b = flat2[ib], &c = flat2[ic];
      if (!(cross2(b - a, c - b) > 0.0)) continue;  // no convex corner
      bool holds_other = false;
      for (const std::size_t j : left) {
        if (j == ia || j == ib || j == ic) continue;
        const Vec2& q = flat2[j];
        if (cross2(b - a, q - a) >= 0.0 && cross2(c - b, q - b) >= 0.0 && cross2(a - c, q - c) >= 0.0) {
          holds_other = true;
          break;
        }
      }
      if (holds_other) continue;
      out.push_back({corners[ia], corners[ib], corners[ic]});
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
      stuck = false;
      break;
    }
  }
  if (stuck) return std::nullopt;
  out.push_back({corners[left[0]], corners[left[1]], corners[left[2]]});
  return out;
}

// The triangles of a zone (`inside`, the facets with `in_zone` set the
// zone's own, the rest its margin), each flat piece that is a finer cut of
// one facet read as that facet was drawn: its outline's corners
// triangulated (below), so every vote reads the surface, not its cut.
template <class Within>
std::vector<std::array<Vec3, 3>> drawn_triangles(MeshRef mesh, const std::vector<Eigen::Index>& inside,
                                                 const std::vector<char>& in_zone, const Within& within) {
  // A facet's edge as one key, its two vertices in ascending order.
  const auto edge_key = [&](std::size_t i, int e) {
    auto u = static_cast<std::uint64_t>(mesh.faces(inside[i], e));
    auto v = static_cast<std::uint64_t>(mesh.faces(inside[i], (e + 1) % 3));
    if (u > v) std::swap(u, v);
    return (u << 32) | v;
  };
  // Each facet's unit normal; zero for a facet with no area.
  std::vector<Vec3> unit(inside.size(), Vec3::Zero());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const Vec3 n = facet(mesh, inside[i]).n;
    const double twice = n.norm();
    if (twice > 0.0 && std::isfinite(twice)) unit[i] = n / twice;
  }
  // The patches of the zone's facets, joined before any are thinned out so
  // that a patch is the whole flat piece the zone holds.
  DisjointSet pieces(inside.size());
  {
    const double same = std::cos(kSamePlaneDeg * kPi / 180.0);
    std::unordered_map<std::uint64_t, std::size_t> by_edge;
    by_edge.reserve(3 * inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (unit[i].isZero()) continue;
      for (int e = 0; e < 3; ++e) {
        const auto [it, fresh] = by_edge.emplace(edge_key(i, e), i);
        if (!fresh && unit[i].dot(unit[it->second]) >= same) pieces.unite(i, it->second);
      }
    }
  }
  // A patch: a flat piece of the surface, facets joined across shared edges
  // in one plane. However finely a facet is cut, its pieces make one patch.
  std::vector<std::uint32_t> patch_of(inside.size(), std::numeric_limits<std::uint32_t>::max());
  std::vector<std::vector<Eigen::Index>> patch_vertices;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (unit[i].isZero()) continue;
    const std::size_t r = pieces.find(i);
    if (patch_of[r] == std::numeric_limits<std::uint32_t>::max()) {
      patch_of[r] = static_cast<std::uint32_t>(patch_vertices.size());
      patch_vertices.emplace_back();
    }
    const std::uint32_t p = patch_of[i] = patch_of[r];
    for (int e = 0; e < 3; ++e) patch_vertices[p].push_back(mesh.faces(inside[i], e));
  }
  const std::size_t patches = patch_vertices.size();
  for (auto& v : patch_vertices) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  // The outline of each patch: the edges only one of its facets has. A
  // vertex is a corner of it where its outline edges there meet other than
  // straight on; a finer cut of a facet puts its new vertices inside the
  // facet or at the middles of its edges, which are no corners of it.
  struct EdgeUse {
    std::uint32_t patch[2];
    int n = 0;
  };
  std::unordered_map<std::uint64_t, EdgeUse> edge_use;
  edge_use.reserve(3 * inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (patch_of[i] == std::numeric_limits<std::uint32_t>::max()) continue;
    for (int e = 0; e < 3; ++e) {
      EdgeUse& use = edge_use[edge_key(i, e)];
      if (use.n < 2) use.patch[use.n] = patch_of[i];
      ++use.n;
    }
  }
  // Per (patch, vertex): its outline edges there, and the far ends of the
  // first two.
  struct Outline {
    int n = 0;
    std::uint64_t far[2] = {0, 0};
  };
  std::unordered_map<std::uint64_t, Outline> outline;
  const auto add_outline = [&](std::uint32_t patch, std::uint64_t at, std::uint64_t far) {
    Outline& o = outline[(static_cast<std::uint64_t>(patch) << 32) | at];
    if (o.n < 2) o.far[o.n] = far;
    ++o.n;
  };
  for (const auto& [key, use] : edge_use) {
    const std::uint64_t u = key >> 32, v = key & 0xffffffffu;
    // An edge two facets of one patch share is inside it; any other is on
    // the outline of each patch it bounds (three or more facets on one edge
    // count as outline for the first two).
    if (use.n == 2 && use.patch[0] == use.patch[1]) continue;
    for (int k = 0; k < std::min(use.n, 2); ++k) {
      add_outline(use.patch[k], u, v);
      add_outline(use.patch[k], v, u);
    }
  }
  const auto vertex = [&](std::uint64_t k) -> Vec3 { return mesh.vertices.row(static_cast<Eigen::Index>(k)).transpose(); };
  // An outline that bends at a vertex by less than two facets of one plane
  // differ runs straight on there: the midpoint of an edge, written to a few
  // significant digits, stands that little off the edge's line.
  const double straight = std::sin(kSamePlaneDeg * kPi / 180.0);
  const auto corner = [&](std::uint32_t patch, std::uint64_t k) {
    const auto it = outline.find((static_cast<std::uint64_t>(patch) << 32) | k);
    if (it == outline.end()) return false;  // inside its patch
    if (it->second.n != 2) return true;
    const Vec3 a = vertex(it->second.far[0]) - vertex(k), b = vertex(it->second.far[1]) - vertex(k);
    return !(a.cross(b).norm() <= straight * a.norm() * b.norm() && a.dot(b) < 0.0);
  };
  // A flat piece each of whose triangles reaches at most one of its corners
  // (the rest inside it or partway along a straight edge of it: a finer cut
  // of it) is read as its outline's corners triangulated, the piece as it
  // was drawn before the cut: every vote of the zone then counts the
  // surface, not the pieces it was cut into. Only a piece whose outline is
  // one simple loop is redrawn; any other keeps its triangles.
  const std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<char> fine(patches, 1);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (patch_of[i] == none) continue;
    int corners = 0;
    for (int e = 0; e < 3; ++e) corners += corner(patch_of[i], static_cast<std::uint64_t>(mesh.faces(inside[i], e))) ? 1 : 0;
    // A piece cut from a facet lies inside it and reaches at most one of
    // its corners; a triangle reaching two of its patch's corners (a fan
    // round a middle vertex, a strip along an edge) is drawn so.
    if (corners > 1) fine[patch_of[i]] = 0;
  }
  std::vector<Vec3> patch_normal(patches, Vec3::Zero());
  for (std::size_t i = 0; i < inside.size(); ++i)
    if (patch_of[i] != none) patch_normal[patch_of[i]] += facet(mesh, inside[i]).n;
  std::vector<std::vector<std::array<Vec3, 3>>> redrawn(patches);
  for (std::size_t p = 0; p < patches; ++p) {
    if (!fine[p]) continue;
    const double normal_len = patch_normal[p].norm();
    if (!(normal_len > 0.0) || !std::isfinite(normal_len)) continue;
    const Vec3 normal = patch_normal[p] / normal_len;
    // The outline's vertices, each with two outline edges, walked once round.
    std::vector<std::uint64_t> on_outline;
    bool simple = true;
    for (const Eigen::Index k : patch_vertices[p]) {
      const auto it = outline.find((static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(k));
      if (it == outline.end()) continue;
      if (it->second.n != 2 || it->second.far[0] == it->second.far[1]) simple = false;
      on_outline.push_back(static_cast<std::uint64_t>(k));
    }
    if (!simple || on_outline.size() < 3) continue;
    std::vector<std::uint64_t> loop;
    std::uint64_t prev = on_outline.front(), at = on_outline.front();
    bool first = true;
    while (loop.size() <= on_outline.size()) {
      loop.push_back(at);
      const Outline& o = outline.at((static_cast<std::uint64_t>(p) << 32) | at);
      const std::uint64_t next = first || o.far[0] != prev ? o.far[0] : o.far[1];
      first = false;
      prev = at;
      at = next;
      if (at == loop.front()) break;
    }
    if (at != loop.front() || loop.size() != on_outline.size()) continue;  // more than one loop
    std::vector<Vec3> corners;
    for (const std::uint64_t k : loop)
      if (corner(static_cast<std::uint32_t>(p), k)) corners.push_back(vertex(k));
    if (corners.size() < 3) continue;
    auto out = ear_clipped(corners, normal);
    if (!out) continue;
    redrawn[p] = std::move(*out);
  }
  // The zone's triangles in facet order, a redrawn piece's at its first facet.
  std::vector<std::array<Vec3, 3>> listed;
  listed.reserve(inside.size());
  std::vector<char> placed(patches, 0);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const std::uint32_t p = patch_of[i];
    if (p != none && !redrawn[p].empty()) {
      if (placed[p]) continue;
      placed[p] = 1;
      for (const auto& t : redrawn[p])
        if (within(Vec3((t[0] + t[1] + t[2]) / 3.0))) listed.push_back(t);
      continue;
    }
    if (!in_zone[i]) continue;
    const Facet f = facet(mesh, inside[i]);
    listed.push_back({f.a, f.b, f.c});
  }
  return listed;
}

// The part's triangles with their centroid where `within` holds; `lo` is
// the corner the neighbour grid is counted from. The flat pieces are read
// over the triangles with a corner where `around` holds (the zone and a
// margin round it), so a piece the zone's edge crosses is still whole.
template <class Within, class Around>
Zone zone_of(MeshRef mesh, const Within& within, const Around& around, const Vec3& lo, double reach,
             bool across_edges) {
  Zone z;
  std::vector<Eigen::Index> inside;
  std::vector<char> in_zone;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 m = (a + b + c) / 3.0;
    const bool in = within(m);
    if (!in && !around(a) && !around(b) && !around(c)) continue;
    inside.push_back(f);
    in_zone.push_back(in ? 1 : 0);
  }
  const std::vector<std::array<Vec3, 3>> listed = drawn_triangles(mesh, inside, in_zone, within);
  const std::size_t step = listed.size() / kMaxZoneTriangles + 1;
  // With `across_edges`, the triangles kept that share an edge (its two
  // corners, exactly), by edge, and their corners.
  std::map<std::array<double, 6>, std::vector<std::uint32_t>> by_edge;
  std::vector<std::array<Vec3, 3>> kept;
  for (std::size_t k = 0; k < listed.size(); k += step) {
    const auto& [a, b, c] = listed[k];
    const Vec3 n = (b - a).cross(c - a);
    const double twice = n.norm();
    if (!(twice > 0.0) || !std::isfinite(twice)) continue;
    const auto i = static_cast<std::uint32_t>(z.centre.size());
    z.centre.push_back((a + b + c) / 3.0);
    z.normal.push_back(n / twice);
    z.area.push_back(twice / 2.0);
    if (!across_edges) continue;
    kept.push_back({a, b, c});
    const std::array<const Vec3*, 3> corner{&a, &b, &c};
    for (int e = 0; e < 3; ++e) {
      std::array<double, 3> u{corner[e]->x(), corner[e]->y(), corner[e]->z()};
      std::array<double, 3> v{corner[(e + 1) % 3]->x(), corner[(e + 1) % 3]->y(), corner[(e + 1) % 3]->z()};
      if (v < u) std::swap(u, v);
      by_edge[{u[0], u[1], u[2], v[0], v[1], v[2]}].push_back(i);
    }
  }
  if (across_edges && !z.centre.empty()) {
    // A broad flat side of a coarse wall (an edge longer than the reach)
    // drawn as two or more triangles is one facet at its middle: a regular
    // polygon's sides face its centre from their middles, a triangle's
    // centre of a side stands off that by a sixth of the side. A finer cut's
    // flat faces keep their triangles.
    std::vector<char> broad(z.centre.size(), 0);
    for (std::size_t i = 0; i < kept.size(); ++i)
      for (int e = 0; e < 3; ++e)
        if ((kept[i][(e + 1) % 3] - kept[i][e]).norm() > reach) broad[i] = 1;
    DisjointSet sides(z.centre.size());
    const double same = std::cos(kSamePlaneDeg * kPi / 180.0);
    for (const auto& [key, tris] : by_edge)
      for (std::size_t x = 1; x < tris.size(); ++x)
        if (broad[tris[0]] && broad[tris[x]] && z.normal[tris[0]].dot(z.normal[tris[x]]) >= same)
          sides.unite(tris[0], tris[x]);
    std::vector<std::uint32_t> side_of(z.centre.size(), std::numeric_limits<std::uint32_t>::max());
    Zone joined;
    for (std::size_t i = 0; i < z.centre.size(); ++i) {
      const std::size_t r = sides.find(i);
      if (side_of[r] == std::numeric_limits<std::uint32_t>::max()) {
        side_of[r] = static_cast<std::uint32_t>(joined.centre.size());
        joined.centre.push_back(Vec3::Zero());
        joined.normal.push_back(Vec3::Zero());
        joined.area.push_back(0.0);
        joined.corners.emplace_back();
      }
      const std::uint32_t j = side_of[i] = side_of[r];
      if (broad[i]) joined.corners[j].insert(joined.corners[j].end(), kept[i].begin(), kept[i].end());
      joined.centre[j] += z.area[i] * z.centre[i];
      joined.normal[j] += z.area[i] * z.normal[i];
      joined.area[j] += z.area[i];
    }
    for (std::size_t j = 0; j < joined.centre.size(); ++j) {
      joined.centre[j] /= joined.area[j];
      joined.normal[j].normalize();
    }
    for (auto& [key, tris] : by_edge) {
      for (std::uint32_t& t : tris) t = side_of[t];
      std::sort(tris.begin(), tris.end());
      tris.erase(std::unique(tris.begin(), tris.end()), tris.end());
    }
    z = std::move(joined);
  }
  // Neighbours through a grid of cells one reach wide, held as one list of
  // centres by cell over the cells the centres span (the zone is a few dozen
  // reaches across, so the span is small). A centre reads its own cell and
  // those of the 26 round it that may hold one of its kept neighbours; which
  // it reads first does not matter, as the kept neighbours are the least of
  // distinct pairs.
  const std::size_t count = z.centre.size();
  std::vector<std::array<long long, 3>> cell(count);
  std::array<long long, 3> cell_lo{}, cell_hi{};
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3& p = z.centre[i];
    cell[i] = {static_cast<long long>(std::floor((p.x() - lo.x()) / reach)),
               static_cast<long long>(std::floor((p.y() - lo.y()) / reach)),
               static_cast<long long>(std::floor((p.z() - lo.z()) / reach))};
    for (std::size_t k = 0; k < 3; ++k) {
      cell_lo[k] = i == 0 ? cell[i][k] : std::min(cell_lo[k], cell[i][k]);
      cell_hi[k] = i == 0 ? cell[i][k] : std::max(cell_hi[k], cell[i][k]);
    }
  }
  // Cells laid out z fastest, so the three cells along z round a centre's
  // are one run of the list; a span too large to lay out densely (not met
  // in a zone of this size) is read through the cells that hold centres.
  std::array<long long, 3> dims{};
  double cells = 1.0;
  for (std::size_t k = 0; k < 3; ++k) {
    dims[k] = count == 0 ? 1 : cell_hi[k] - cell_lo[k] + 1;
    cells *= static_cast<double>(dims[k]);
  }
  const bool dense = cells <= static_cast<double>(std::size_t{1} << 22);
  const auto flat = [&](long long x, long long y, long long zz) {
    return static_cast<std::size_t>(((x - cell_lo[0]) * dims[1] + (y - cell_lo[1])) * dims[2] + (zz - cell_lo[2]));
  };
  std::vector<std::uint32_t> start, by_cell(count);
  std::vector<Vec3> centre_by_cell;
  std::map<std::array<long long, 3>, std::vector<std::uint32_t>> sparse;
  if (dense) {
    start.assign(static_cast<std::size_t>(cells) + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++start[flat(cell[i][0], cell[i][1], cell[i][2]) + 1];
    for (std::size_t c = 0; c + 1 < start.size(); ++c) start[c + 1] += start[c];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      by_cell[fill[flat(cell[i][0], cell[i][1], cell[i][2])]++] = static_cast<std::uint32_t>(i);
    // The centres themselves in that order too, read in runs.
    centre_by_cell.reserve(count);
    for (const std::uint32_t j : by_cell) centre_by_cell.push_back(z.centre[j]);
  } else {
    for (std::size_t i = 0; i < count; ++i) sparse[cell[i]].push_back(static_cast<std::uint32_t>(i));
  }
  z.near.resize(count);
  const double parallel = std::sin(kParallelDeg * kPi / 180.0);
  // No centre further than this (squared) is within reach: a first cut
  // before the exact test, wide of any rounding.
  const double beyond_sq = reach * reach * (1.0 + 1e-9);
  // The nearest kMaxNeighbours so far, a heap with the furthest on top
  // (the pairs are distinct, so the kept set and its order are the full
  // sort's): a dense zone has many more within reach.
  std::vector<std::pair<double, std::uint32_t>> found;
  found.reserve(kMaxNeighbours);
  // The squared distance from centre i to the side of its own cell facing
  // the neighbouring cell `step` (-1, 0 or 1) away along axis k, less a
  // slack far beyond any rounding of where a centre falls: no centre of that
  // cell lies nearer along the axis, so the three axes' squares summed bound
  // the squared distance of every centre there.
  const double slack =
      1e-9 * (reach + lo.cwiseAbs().maxCoeff() + static_cast<double>(std::max({dims[0], dims[1], dims[2]}) + 2) * reach);
  const auto side_sq = [&](std::size_t i, std::size_t k, long long step) {
    if (step == 0) return 0.0;
    const double own = static_cast<double>(cell[i][k]);
    const double p = z.centre[i](static_cast<Eigen::Index>(k));
    const double face = lo(static_cast<Eigen::Index>(k)) + (step > 0 ? own + 1.0 : own) * reach;
    const double g = (step > 0 ? face - p : p - face) - slack - 1e-9 * std::abs(p);
    return g > 0.0 ? g * g : 0.0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto [cx, cy, cz] = cell[i];
    found.clear();
    // Past this squared distance no centre is within reach or, once
    // kMaxNeighbours are kept, nearer than the furthest of them (wide of any
    // rounding of the distances).
    double cut_sq = beyond_sq;
    // `apart`: centre j less centre i, already within the squared cut.
    const auto consider = [&](std::uint32_t j, const Vec3& apart) {
      if (j == i) return;
      const double d = apart.norm();
      if (!(d <= reach)) return;
      const std::pair<double, std::uint32_t> here(d, j);
      if (found.size() == kMaxNeighbours && !(here < found.front())) return;
      // A facet parallel to this one votes for neither a direction
      // nor a centre with it; counting it among the nearest would let
      // a finer cut of the same surface (the pieces of one facet lie
      // in its plane) crowd out the neighbours that show its curve.
      if (z.normal[i].cross(z.normal[j]).norm() < parallel && z.normal[i].dot(z.normal[j]) > 0.0) return;
      if (found.size() == kMaxNeighbours) {
        std::pop_heap(found.begin(), found.end());
        found.back() = here;
      } else {
        found.push_back(here);
      }
      std::push_heap(found.begin(), found.end());
      if (found.size() == kMaxNeighbours) {
        const double far = found.front().first * (1.0 + 1e-9);
        cut_sq = std::min(beyond_sq, far * far);
      }
    };
    if (!dense) {
      for (long long dx = -1; dx <= 1; ++dx)
        for (long long dy = -1; dy <= 1; ++dy)
          for (long long dz = -1; dz <= 1; ++dz) {
            const auto it = sparse.find({cx + dx, cy + dy, cz + dz});
            if (it != sparse.end())
              for (const std::uint32_t j : it->second) {
                const Vec3 apart = z.centre[j] - z.centre[i];
                if (apart.squaredNorm() <= cut_sq) consider(j, apart);
              }
          }
    } else {
      const auto read_cell = [&](std::size_t c) {
        for (std::uint32_t k = start[c]; k < start[c + 1]; ++k)
          if (const Vec3 apart = centre_by_cell[k] - z.centre[i]; apart.squaredNorm() <= cut_sq)
            consider(by_cell[k], apart);
      };
      // The centre's own cell first. Once kMaxNeighbours are found, a
      // neighbouring cell all of whose centres lie further than the
      // furthest of the nearest kMaxNeighbours so far holds none of those
      // kept, and is not read.
      read_cell(flat(cx, cy, cz));
      for (long long dx = -1; dx <= 1; ++dx)
        for (long long dy = -1; dy <= 1; ++dy)
          for (long long dz = -1; dz <= 1; ++dz) {
            const long long x = cx + dx, y = cy + dy, zz = cz + dz;
            if (x < cell_lo[0] || x > cell_hi[0] || y < cell_lo[1] || y > cell_hi[1] || zz < cell_lo[2] ||
                zz > cell_hi[2] || (dx == 0 && dy == 0 && dz == 0))
              continue;
            if (!(side_sq(i, 0, dx) + side_sq(i, 1, dy) + side_sq(i, 2, dz) <= cut_sq)) continue;
            read_cell(flat(x, y, zz));
          }
    }
    // The kMaxNeighbours nearest, nearest first.
    std::sort_heap(found.begin(), found.end());
    for (const auto& [d, j] : found) z.near[i].push_back(j);
  }
  // On a coarse surface the facets next to each other across an edge may
  // stand further apart than the reach: a round wall cut into a few broad
  // sides. Those are neighbours all the same (unless parallel, as for any
  // kept neighbour), besides the nearest.
  for (const auto& [key, tris] : by_edge)
    for (const std::uint32_t i : tris)
      for (const std::uint32_t j : tris) {
        if (i == j || (z.centre[j] - z.centre[i]).norm() <= reach) continue;
        if (z.normal[i].cross(z.normal[j]).norm() < parallel && z.normal[i].dot(z.normal[j]) > 0.0) continue;
        if (std::find(z.near[i].begin(), z.near[i].end(), j) == z.near[i].end()) z.near[i].push_back(j);
      }
  return z;
}

// Curvature-axis directions of a zone, strongest first.
std::vector<Vec3> curvature_directions(const Zone& z) {
  const double lo = std::sin(kCurveMinDeg * kPi / 180.0), hi = std::sin(kCurveMaxDeg * kPi / 180.0);
  std::vector<std::pair<Vec3, double>> votes;
  std::map<std::array<long long, 3>, double> bins;
  for (std::size_t i = 0; i < z.centre.size(); ++i)
    for (std::uint32_t j : z.near[i]) {
      if (j < i) continue;
      const Vec3 c = z.normal[i].cross(z.normal[j]);
      const double s = c.norm();
      if (!(s >= lo && s <= hi) || z.normal[i].dot(z.normal[j]) <= 0.0) continue;
      const Vec3 d = geometry::canonical_sign(c / s);
      const double w = std::min(z.area[i], z.area[j]);
      votes.emplace_back(d, w);
      bins[{std::llround(d.x() * 24.0), std::llround(d.y() * 24.0), std::llround(d.z() * 24.0)}] += w;
    }
  std::vector<std::pair<double, Vec3>> ranked;
  for (const auto& [key, w] : bins)
    ranked.emplace_back(w, Vec3(static_cast<double>(key[0]), static_cast<double>(key[1]), static_cast<double>(key[2])).normalized());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  std::vector<Vec3> out;
  for (const auto& ranked_seed : ranked) {
    const Vec3& seed = ranked_seed.second;
    if (out.size() >= kDirections) break;
    if (std::any_of(out.begin(), out.end(), [&](const Vec3& o) { return std::abs(o.dot(seed)) >= same; })) continue;
    Vec3 sum = Vec3::Zero();
    for (const auto& [d, vw] : votes)
      if (std::abs(d.dot(seed)) >= same) sum += (d.dot(seed) < 0.0 ? -vw : vw) * d;
    if (sum.norm() > 0.0) out.push_back(geometry::canonical_sign(sum.normalized()));
  }
  return out;
}

// Whether some two facets of the mesh bend against each other as the
// neighbours on a curved surface do (unit normals, made as a zone makes
// them, kCurveMinDeg to kCurveMaxDeg apart and facing the same way). A
// zone's triangles are some of the mesh's, so where no two facets of either
// part bend so, no zone of the pair votes a direction and the pair shows no
// knuckle: a part of flat faces square or parallel to one another (a box, a
// plate) is known so from its few distinct normals without building a zone.
// The normals are grouped on a grid of about a millionth; past
// kMaxFlatNormals groups the part is taken to curve. Two normals of one
// group lie within two millionths of each other (no bend), and a pair of
// groups stands for every pair of their normals within a margin of 1e-4,
// far wider than that.
constexpr std::size_t kMaxFlatNormals = 64;
}  // namespace

bool may_curve(MeshRef mesh) {
  const double lo = std::sin(kCurveMinDeg * kPi / 180.0), hi = std::sin(kCurveMaxDeg * kPi / 180.0);
  constexpr double kGrid = 1048576.0;
  constexpr double kMargin = 1e-4;
  std::vector<std::array<long long, 3>> keys;
  std::vector<Vec3> firsts;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 n = facet(mesh, f).n;
    const double twice = n.norm();
    if (!(twice > 0.0) || !std::isfinite(twice)) continue;
    const Vec3 u = n / twice;
    const std::array<long long, 3> key{std::llround(u.x() * kGrid), std::llround(u.y() * kGrid),
                                       std::llround(u.z() * kGrid)};
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    if (keys.size() == kMaxFlatNormals) return true;
    keys.push_back(key);
    firsts.push_back(u);
  }
  for (std::size_t i = 0; i < firsts.size(); ++i)
    for (std::size_t j = i + 1; j < firsts.size(); ++j) {
      const double s = firsts[i].cross(firsts[j]).norm();
      if (s >= lo - kMargin && s <= hi + kMargin && firsts[i].dot(firsts[j]) > -kMargin) return true;
    }
  return false;
}

PartCurves::PartCurves(geometry::MeshList meshes)
    : meshes_(meshes), told_(std::make_unique<std::atomic<std::uint8_t>[]>(meshes.size())) {
  for (std::size_t k = 0; k < meshes.size(); ++k) told_[k].store(0, std::memory_order_relaxed);
}

bool PartCurves::tells(geometry::MeshList meshes) const noexcept {
  if (meshes.size() != meshes_.size()) return false;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    const MeshRef a = meshes[k], b = meshes_[k];
    if (&a.vertices != &b.vertices || &a.faces != &b.faces) return false;
  }
  return true;
}

const PartCurves& PartCurves::of(geometry::MeshList meshes, const PartCurves* given, std::optional<PartCurves>& own) {
  if (given != nullptr && given->tells(meshes)) return *given;
  return own.emplace(meshes);
}

bool PartCurves::may_curve(std::size_t part) const {
  const MeshRef mesh = meshes_.at(part);
  std::atomic<std::uint8_t>& told = told_[part];
  std::uint8_t t = told.load(std::memory_order_relaxed);
  if (t == 0) {
    t = joints::may_curve(mesh) ? 2 : 1;
    told.store(t, std::memory_order_relaxed);
  }
  return t == 2;
}

namespace {

// Whether neither part bends anywhere as a curved surface does: then no
// meeting of theirs shows a knuckle (may_curve).
bool both_flat(MeshRef child, MeshRef parent) { return !may_curve(child) && !may_curve(parent); }

struct Plane {
  Vec3 u, v;
  Vec2 at(const Vec3& p) const { return {p.dot(u), p.dot(v)}; }
  // The plane square to `d`, seen along it.
  static Plane across(const Vec3& d) {
    const Vec3 u = d.unitOrthogonal();
    return Plane{u, d.cross(u)};
  }
};

struct Walls {
  std::vector<std::size_t> index;  // zone triangles across the direction
  std::vector<Vec2> q, m;          // their centres and normals in the plane
};

Walls walls_of(const Zone& z, const Vec3& axis, const Plane& plane) {
  Walls w;
  for (std::size_t i = 0; i < z.centre.size(); ++i) {
    if (std::abs(z.normal[i].dot(axis)) >= kWallCos) continue;
    const Vec2 m = plane.at(z.normal[i]);
    if (!(m.norm() > 0.0)) continue;
    w.index.push_back(i);
    w.q.push_back(plane.at(z.centre[i]));
    w.m.push_back(m.normalized());
  }
  return w;
}

// Centres where neighbouring wall normals meet, strongest first.
std::vector<Vec2> centre_votes(const Zone& z, const Walls& w, double cell, double zone_diag, const Vec2& origin) {
  std::unordered_map<std::size_t, std::size_t> slot;
  for (std::size_t k = 0; k < w.index.size(); ++k) slot.emplace(w.index[k], k);
  const double parallel = std::sin(3.0 * kPi / 180.0);
  // Looked up once per vote and nine times per cell: hashed, and the cells
  // ranked below in the order of their numbers.
  using Cell = std::pair<long long, long long>;
  struct CellHash {
    std::size_t operator()(const Cell& c) const {
      return std::hash<long long>{}(c.first) * 0x9E3779B97F4A7C15ULL ^ std::hash<long long>{}(c.second);
    }
  };
  std::unordered_map<Cell, std::pair<double, Vec2>, CellHash> grid;  // weight, weighted sum
  for (std::size_t a = 0; a < w.index.size(); ++a)
    for (std::uint32_t j : z.near[w.index[a]]) {
      const auto it = slot.find(j);
      if (it == slot.end() || it->second <= a) continue;
      const std::size_t b = it->second;
      const double den = cross2(w.m[a], w.m[b]);
      if (std::abs(den) < parallel) continue;
      const double s = cross2(w.q[b] - w.q[a], w.m[b]) / den;
      const Vec2 c = w.q[a] + s * w.m[a];
      const double ra = std::abs(s), rb = (c - w.q[b]).norm();
      if (!(ra > 0.0) || ra > zone_diag || std::abs(ra - rb) > 0.2 * std::max(ra, rb)) continue;
      const double weight = std::min(z.area[w.index[a]], z.area[j]);
      // Cells counted from the zone's corner: the same parts placed
      // elsewhere vote into the same cells.
      const auto [g_it, fresh] = grid.try_emplace({std::llround(std::floor((c.x() - origin.x()) / cell)),
                                                   std::llround(std::floor((c.y() - origin.y()) / cell))},
                                                  0.0, Vec2::Zero());
      auto& g = g_it->second;
      g.first += weight;
      g.second += weight * c;
    }
  std::vector<Cell> cells;
  cells.reserve(grid.size());
  for (const auto& entry : grid) cells.push_back(entry.first);
  std::sort(cells.begin(), cells.end());
  std::vector<std::tuple<double, long long, long long>> ranked;
  ranked.reserve(cells.size());
  for (const Cell& key : cells) {
    double sum = 0.0;
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        if (const auto it = grid.find({key.first + dx, key.second + dy}); it != grid.end()) sum += it->second.first;
    ranked.emplace_back(sum, key.first, key.second);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::vector<Vec2> out;
  for (const auto& [sum, x, y] : ranked) {
    if (out.size() >= kCentres) break;
    Vec2 acc = Vec2::Zero();
    double wsum = 0.0;
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        if (const auto it = grid.find({x + dx, y + dy}); it != grid.end()) {
          acc += it->second.second;
          wsum += it->second.first;
        }
    const Vec2 c = acc / wsum;
    if (std::any_of(out.begin(), out.end(), [&](const Vec2& o) { return (o - c).norm() < 4.0 * cell; })) continue;
    out.push_back(c);
  }
  return out;
}

struct Arc {
  double deg = 0.0;
  double along = 0.0;   // mean height of the wall along the axis
  double radius = 0.0;  // mean radius of the wall about the centre
  double outward = 0.0;  // its facets' mean turn away from the centre (1 out, -1 in)
  std::size_t facets = 0;  // the facets it is drawn in
};

// The turn of an octagon's side and of a hexagon's, in radians; the
// corners of a polygon's side stand on one circle, their radii within
// kPolygonCornerTol of each other where decimation moved them.
constexpr double kOctagonSide = kPi / 4.0;
constexpr double kHexagonSide = kPi / 3.0;
constexpr double kPolygonCornerTol = 0.15;

// Per angular bin, the mean radius of a wall's facets there (0 where none).
using BinRadii = std::array<double, kArcBins>;

// A pin decimated to a few sides, each cut into triangles that may span
// past a side or stand off one circle, still shows its sides' middles all
// round its line, one after the other: the bins between two facets of the
// wall (`on`'s slots `start` to `end`, by radius) that follow each other
// round `centre` at most a hexagon's side apart are the wall's too. Three
// facets at the least: two are an edge.
void polygon_turns(const Walls& w, const std::vector<std::pair<double, std::size_t>>& on, std::size_t start,
                   std::size_t end, const Vec2& centre, std::array<bool, kArcBins>& bins) {
  if (end - start < 3) return;
  std::vector<double> turns;
  for (std::size_t k = start; k < end; ++k) {
    const Vec2 d = w.q[on[k].second] - centre;
    turns.push_back(std::atan2(d.y(), d.x()));
  }
  std::sort(turns.begin(), turns.end());
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const double from = turns[k];
    const double gap = (k + 1 < turns.size() ? turns[k + 1] : turns.front() + 2.0 * kPi) - from;
    if (!(gap <= kHexagonSide + 1e-9)) continue;
    for (int c = 0; c < kArcBins; ++c) {
      // The bin's middle, as a turn on from `from`.
      const double turn = std::remainder(-kPi + (c + 0.5) * 2.0 * kPi / kArcBins - from, 2.0 * kPi);
      if ((turn < 0.0 ? turn + 2.0 * kPi : turn) <= gap) bins[static_cast<std::size_t>(c)] = true;
    }
  }
}

// The widest round wall of the zone about the centre; its facets' mean
// radius per bin in `radii` when asked.
// `outward`, when asked: per bin, the mean of how far the wall's facets
// there face away from the centre (1 outward, -1 towards it; 0 where none).
// `widest_side`: the widest turn a broad side covers (in radians).
Arc best_arc(const Zone& z, const Walls& w, const Vec3& axis, const Vec2& centre, double cell,
             BinRadii* radii = nullptr, BinRadii* outward = nullptr, double widest_side = kOctagonSide) {
  std::vector<std::pair<double, std::size_t>> on;  // radius, wall slot
  for (std::size_t k = 0; k < w.index.size(); ++k) {
    const Vec2 d = w.q[k] - centre;
    const double r = d.norm();
    if (!(r > 0.0)) continue;
    const double miss = std::abs(cross2(d, w.m[k]));
    if (miss > std::max(2.0 * cell, 0.05 * r)) continue;  // normal line misses the centre
    if (z.facing > 0.0 && miss > z.facing * r) continue;  // faces away from it
    on.emplace_back(r, k);
  }
  std::sort(on.begin(), on.end());
  // The plane the walls were seen in (walls_of's, as every caller makes it).
  const Vec3 plane_u = axis.unitOrthogonal(), plane_v = axis.cross(plane_u);
  Arc best;
  std::size_t start = 0;
  while (start < on.size()) {
    std::size_t end = start + 1;
    while (end < on.size() && on[end].first - on[end - 1].first <= std::max(cell, 0.05 * on[end].first)) ++end;
    std::array<bool, kArcBins> bins{};
    BinRadii sum{}, count{}, facing{};
    double along = 0.0, radius = 0.0, turned_out = 0.0;
    for (std::size_t k = start; k < end; ++k) {
      radius += on[k].first;
      const Vec2 d = w.q[on[k].second] - centre;
      const double angle = std::atan2(d.y(), d.x());
      const int b = std::clamp(static_cast<int>(std::floor((angle + kPi) / (2.0 * kPi) * kArcBins)), 0, kArcBins - 1);
      bins[static_cast<std::size_t>(b)] = true;
      if (!z.corners.empty()) {
        // A broad side covers the turn its corners span about the centre,
        // where that is a side of a round wall: at most the side of an
        // octagon, the coarsest polygon still drawn for a circle, or of the
        // `widest_side` asked. A side wider than an octagon's is a polygon's
        // only where its corners stand on the one circle the polygon is
        // drawn for (their radii within kPolygonCornerTol of each other).
        double from = 0.0, to = 0.0, near = std::numeric_limits<double>::infinity(), far = 0.0;
        for (const Vec3& p : z.corners[w.index[on[k].second]]) {
          const Vec2 r = Vec2(p.dot(plane_u), p.dot(plane_v)) - centre;
          const double turn = std::atan2(cross2(d, r), d.dot(r));
          from = std::min(from, turn), to = std::max(to, turn);
          near = std::min(near, r.norm()), far = std::max(far, r.norm());
        }
        const bool side = to - from <= kOctagonSide + 1e-9 ||
                          (to - from <= widest_side + 1e-9 && far <= (1.0 + kPolygonCornerTol) * near);
        if (side)
          for (int c = 0; c < kArcBins; ++c) {
            // The bin's middle, as a turn from the side's own middle.
            const double turn = std::remainder(-kPi + (c + 0.5) * 2.0 * kPi / kArcBins - angle, 2.0 * kPi);
            if (turn >= from && turn <= to) bins[static_cast<std::size_t>(c)] = true;
          }
      }
      sum[static_cast<std::size_t>(b)] += on[k].first;
      count[static_cast<std::size_t>(b)] += 1.0;
      facing[static_cast<std::size_t>(b)] += w.m[on[k].second].dot(d) / on[k].first;
      turned_out += w.m[on[k].second].dot(d) / on[k].first;
      along += z.centre[w.index[on[k].second]].dot(axis);
    }
    if (z.polygon) polygon_turns(w, on, start, end, centre, bins);
    const double deg = 360.0 * static_cast<double>(std::count(bins.begin(), bins.end(), true)) / kArcBins;
    const double n = static_cast<double>(end - start);
    if (deg > best.deg) {
      best = {deg, along / n, radius / n, turned_out / n, end - start};
      if (radii)
        for (std::size_t b = 0; b < radii->size(); ++b) (*radii)[b] = count[b] > 0.0 ? sum[b] / count[b] : 0.0;
      if (outward)
        for (std::size_t b = 0; b < outward->size(); ++b)
          (*outward)[b] = count[b] > 0.0 ? facing[b] / count[b] : 0.0;
    }
    start = end;
  }
  return best;
}

// The long direction of an elongated part (its vertices reach at least
// kElongation times further along their principal direction than along the
// second one), or none.
constexpr double kElongation = 2.0;
std::optional<Vec3> long_direction(MeshRef mesh) {
  const auto& v = mesh.vertices;
  if (v.rows() < 4) return std::nullopt;
  const Eigen::RowVector3d mean = v.colwise().mean();
  const Eigen::MatrixXd centred = v.rowwise() - mean;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(centred.transpose() * centred);
  if (solver.info() != Eigen::Success) return std::nullopt;
  const Vec3 first = solver.eigenvectors().col(2), second = solver.eigenvectors().col(1);
  const Eigen::VectorXd a = centred * first, b = centred * second;
  const double along = a.maxCoeff() - a.minCoeff(), across = b.maxCoeff() - b.minCoeff();
  if (!(along >= kElongation * across)) return std::nullopt;
  return first.normalized();
}

// Whether a line of direction `d` runs along an elongated part's length
// (within kAlongLongDeg of its long direction `long_dir`, where it has one).
constexpr double kAlongLongDeg = 20.0;
bool along_long(const Vec3& d, const std::optional<Vec3>& long_dir) {
  static const double along = std::cos(kAlongLongDeg * kPi / 180.0);
  return long_dir && std::abs(d.dot(*long_dir)) >= along;
}

struct Shared {
  Vec3 axis;
  Vec2 centre;
  Plane plane;
  Arc child, parent;
};

// A part's own frame: the axes its box is measured along. The world's, unless
// the part's least box (of any orientation) is markedly smaller than its
// world box: a link turned off the drawn axes (a posed limb) swells its
// world box and would take walls of its neighbour into the meeting zone or
// leave its own out. A part drawn square to the world keeps the world's
// axes exactly, so its zone is the box overlap it always was.
constexpr double kOwnFrameGain = 0.8;
struct Frame {
  Mat3 axes = Mat3::Identity();  // columns: the frame's axes in the world
  bool world = true;
  Vec3 local(const Vec3& p) const { return world ? p : Vec3(axes.transpose() * p); }
  Vec3 placed(const Vec3& q) const { return world ? q : Vec3(axes * q); }
};

struct FramedBox {
  Frame frame;
  Vec3 lo, hi;  // in the frame
  bool holds(const Vec3& p) const {
    const Vec3 q = frame.local(p);
    return (q.array() >= lo.array()).all() && (q.array() <= hi.array()).all();
  }
};

// The box of the part's face corners along `frame`.
FramedBox box_along(MeshRef mesh, const Frame& frame) {
  FramedBox b{frame, Vec3::Constant(std::numeric_limits<double>::infinity()),
              Vec3::Constant(-std::numeric_limits<double>::infinity())};
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const Vec3 q = frame.local(mesh.vertices.row(mesh.faces(f, k)).transpose());
      b.lo = b.lo.cwiseMin(q);
      b.hi = b.hi.cwiseMax(q);
    }
  return b;
}

FramedBox measured_own_box(MeshRef mesh) {
  const FramedBox world = box_along(mesh, Frame{});
  const double world_volume = (world.hi - world.lo).prod();
  if (!(world_volume > 0.0) || !std::isfinite(world_volume)) return world;
  geometry::OrientedBox least;
  try {
    least = geometry::oriented_bounding_box(mesh);
  } catch (const geometry::BoundingShapeError&) {
    return world;
  }
  if (!(least.volume() < kOwnFrameGain * world_volume)) return world;
  const FramedBox own = box_along(mesh, Frame{least.rotation, false});
  return (own.hi - own.lo).prod() < kOwnFrameGain * world_volume ? own : world;
}

// A part's own box depends on its vertices and faces alone, and the least
// box is costly, while the knuckle tests ask it of the same parts over and
// over (every look at a pair, every pair a part meets as it is weighed, on
// whichever thread weighs it): one memo for the process, keyed by the mesh's
// contents, so each part's box is measured once. An entry is a few hundred
// bytes.
using OwnBoxMemo = BoundedCache<ContentDigest, FramedBox, ContentDigestHash>;
constexpr std::size_t kOwnBoxMemoCapacity = std::size_t{1} << 13;
FramedBox own_box(MeshRef mesh) {
  static OwnBoxMemo memo(kOwnBoxMemoCapacity);
  const std::array<ContentDigest, 2> parts{array_content_digest(mesh.vertices), array_content_digest(mesh.faces)};
  return memo.get_or_compute(content_digest(parts.data(), sizeof(parts)), [&] { return measured_own_box(mesh); });
}

// The meeting zone of two parts: the triangles of each inside the overlap
// of their boxes, grown by a margin, both boxes measured along the larger
// part's own frame. A limb posed as a whole turns that frame with it, so
// its parts meet in the zone they meet in drawn; a part drawn square keeps
// the world's axes, and its zone is the world boxes' overlap.
struct Meeting {
  Zone zc, zp;
  Vec3 lo;  // the zone's corner, in the world
  FramedBox box;  // the zone itself
  double diag = 0.0, cell = 0.0;
  bool child_small = true;  // the child is the smaller part
  bool broad_sides = false;  // the walls' broad flat sides read as a coarse polygon's
};

// The box where two parts meet: the overlap of their boxes, both measured
// along the larger part's own frame (the world's where `own_frames` is
// false), grown by kZoneMargin of the smaller part's own diagonal and by
// `clearance`; the smaller part's box grown first by `grow` of that
// diagonal. None where the parts' boxes do not meet so.
struct MeetingBox {
  FramedBox box;
  bool child_small = true;
};
std::optional<MeetingBox> meeting_box(MeshRef child, MeshRef parent, double grow, bool own_frames,
                                      double clearance) {
  if (child.empty() || parent.empty()) return std::nullopt;
  const FramedBox oc = own_frames ? own_box(child) : box_along(child, Frame{});
  const FramedBox op = own_frames ? own_box(parent) : box_along(parent, Frame{});
  const double own_c = (oc.hi - oc.lo).norm(), own_p = (op.hi - op.lo).norm();
  const bool child_small = own_c <= own_p;
  const Frame& frame = child_small ? op.frame : oc.frame;
  FramedBox bc = child_small ? box_along(child, frame) : oc, bp = child_small ? op : box_along(parent, frame);
  // Sizes from the parts' own boxes: the same however the pair is turned.
  const double margin = kZoneMargin * std::min(own_c, own_p) + clearance;
  if (grow > 0.0) {
    FramedBox& small = child_small ? bc : bp;
    const Vec3 by = Vec3::Constant(grow * std::min(own_c, own_p));
    small.lo -= by;
    small.hi += by;
  }
  FramedBox zone{frame, bc.lo.cwiseMax(bp.lo) - Vec3::Constant(margin), bc.hi.cwiseMin(bp.hi) + Vec3::Constant(margin)};
  if (!(zone.lo.array() < zone.hi.array()).all()) return std::nullopt;
  return MeetingBox{zone, child_small};
}

// `one_side`: a zone holding only one part's triangles will do. `grow`: the
// smaller part's box is grown by that share of its diagonal before the
// boxes are overlapped (a fork's cheeks lie beside the boss they hold).
// `walls`: KnuckleWalls::facing asks a wall's facets to face its centre.
// `own_frames`: false measures both boxes along the world's axes, as drawn.
// `clearance`: the margin grows by it (parts standing that far apart).
// `broad_sides`: a wall's broad flat sides are read as a coarse polygon's
// (zone_of's `across_edges`).
std::optional<Meeting> meeting_of(MeshRef child, MeshRef parent, bool one_side = false, double grow = 0.0,
                                  KnuckleWalls walls = KnuckleWalls::within_cells, bool own_frames = true,
                                  double clearance = 0.0, bool broad_sides = false) {
  const auto met = meeting_box(child, parent, grow, own_frames, clearance);
  if (!met) return std::nullopt;
  const FramedBox& zone = met->box;
  const Frame& frame = zone.frame;
  Meeting m;
  m.child_small = met->child_small;
  m.lo = frame.placed(zone.lo);
  m.box = zone;
  m.diag = (zone.hi - zone.lo).norm();
  if (!(m.diag > 0.0) || !std::isfinite(m.diag)) return std::nullopt;
  const double reach = kNeighbourReach * m.diag;
  m.cell = kCentreCell * m.diag;
  const auto within = [&](const Vec3& p) { return zone.holds(p); };
  const FramedBox wider{frame, zone.lo - Vec3::Constant(reach), zone.hi + Vec3::Constant(reach)};
  const auto around = [&](const Vec3& p) { return wider.holds(p); };
  m.zc = zone_of(child, within, around, m.lo, reach, broad_sides);
  m.zp = zone_of(parent, within, around, m.lo, reach, broad_sides);
  m.broad_sides = broad_sides;
  if (walls == KnuckleWalls::facing) m.zc.facing = m.zp.facing = std::sin(kKnuckleFacingDeg * kPi / 180.0);
  if (one_side ? m.zc.centre.empty() && m.zp.centre.empty() : m.zc.centre.empty() || m.zp.centre.empty())
    return std::nullopt;
  return m;
}

// Whether the full ring `ring` of zone `z` about `centre` (seen along `axis`
// in `plane`) is a ball's: the zone's walls about a line across `axis`
// through the ring's middle turn at least kKnuckleMinArcDeg, at the ring's
// own radius within kBallRadiusTol.
bool ball_ring(const Zone& z, const Vec3& axis, const Plane& plane, const Vec2& centre, const Arc& ring, double cell) {
  const Vec3 point = centre.x() * plane.u + centre.y() * plane.v + ring.along * axis;
  for (const Vec3& across : {plane.u, plane.v}) {
    const Plane seen = Plane::across(across);
    const Arc a = best_arc(z, walls_of(z, across, seen), across, seen.at(point), cell);
    if (a.deg >= kKnuckleMinArcDeg && std::abs(a.radius - ring.radius) <= kBallRadiusTol * ring.radius) return true;
  }
  return false;
}

// Every centre of a line of direction `axis` either part's walls vote for
// (votes within 4 cells of one already taken merged into it), with each
// part's best wall arc about it: visit(centre, plane, child arc, parent arc).
// Where broad sides are read, a coarse export draws a round wall with as
// few as six sides, each wider than the octagon's a side's own turn is
// counted for: beside a full ring of the other part about the same centre
// (the shaft or the bore the wall stands round), the short part's sides
// each cover their own turn up to a hexagon's. A ball's ring is no such
// line: a ball is round about the lines across too, and the few sides of a
// cup round it hold no pin, so beside it the sides count as drawn.
template <class Visit>
void arcs_about_centres(const Meeting& m, const Vec3& axis, Visit&& visit) {
  const Plane plane = Plane::across(axis);
  const Walls wc = walls_of(m.zc, axis, plane), wp = walls_of(m.zp, axis, plane);
  const Vec2 origin = plane.at(m.lo);
  std::vector<Vec2> centres = centre_votes(m.zc, wc, m.cell, m.diag, origin);
  for (const Vec2& c : centre_votes(m.zp, wp, m.cell, m.diag, origin))
    if (std::none_of(centres.begin(), centres.end(), [&](const Vec2& o) { return (o - c).norm() < 4.0 * m.cell; }))
      centres.push_back(c);
  for (const Vec2& c : centres) {
    Arc ac = best_arc(m.zc, wc, axis, c, m.cell), ap = best_arc(m.zp, wp, axis, c, m.cell);
    if (m.broad_sides) {
      if (ac.deg >= kHousingWiderArcDeg && ap.deg < kKnuckleMinArcDeg && !ball_ring(m.zc, axis, plane, c, ac, m.cell))
        ap = best_arc(m.zp, wp, axis, c, m.cell, nullptr, nullptr, kHexagonSide);
      else if (ap.deg >= kHousingWiderArcDeg && ac.deg < kKnuckleMinArcDeg &&
               !ball_ring(m.zp, axis, plane, c, ap, m.cell))
        ac = best_arc(m.zc, wc, axis, c, m.cell, nullptr, nullptr, kHexagonSide);
    }
    // A ball is round about every line through its centre, and read as a
    // polygon's, a cup's few sides round it follow each other round any of
    // them: no pin line is read from a ball's ring so.
    if (m.zc.polygon && ((ac.deg >= kKnuckleMinArcDeg && ball_ring(m.zc, axis, plane, c, ac, m.cell)) ||
                         (ap.deg >= kKnuckleMinArcDeg && ball_ring(m.zp, axis, plane, c, ap, m.cell))))
      continue;
    visit(c, plane, ac, ap);
  }
}

// The normal scatter of a shared line's round walls: each part's facets
// about the line's centre at its wall's radius (weighted by area), the
// child's where `child`, the parent's where `parent`. A round wall's normals
// all lie across its axis, so the scatter's least direction is that axis.
struct WallScatter {
  Vec3 axis;     // the least direction, canonical sign
  Vec3 moments;  // ascending, summing to 1
};
std::optional<WallScatter> wall_scatter(const Meeting& m, const Shared& s, bool child, bool parent) {
  Mat3 scatter = Mat3::Zero();
  double total = 0.0;
  const auto add = [&](const Zone& z, const Arc& arc) {
    if (!(arc.radius > 0.0)) return;
    const Walls w = walls_of(z, s.axis, s.plane);
    for (std::size_t k = 0; k < w.index.size(); ++k) {
      const Vec2 d = w.q[k] - s.centre;
      const double r = d.norm();
      if (!(r > 0.0)) continue;
      const double miss = std::abs(cross2(d, w.m[k]));
      if (miss > std::max(2.0 * m.cell, 0.05 * r) || (z.facing > 0.0 && miss > z.facing * r)) continue;
      if (std::abs(r - arc.radius) > std::max(2.0 * m.cell, 0.2 * arc.radius)) continue;
      const std::size_t i = w.index[k];
      scatter += z.area[i] * z.normal[i] * z.normal[i].transpose();
      total += z.area[i];
    }
  };
  if (child) add(m.zc, s.child);
  if (parent) add(m.zp, s.parent);
  if (!(total > 0.0)) return std::nullopt;
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(scatter / total);
  if (solver.info() != Eigen::Success) return std::nullopt;
  return WallScatter{geometry::canonical_sign(Vec3(solver.eigenvectors().col(0)).normalized()), solver.eigenvalues()};
}

// The least arcs a shared line asks of the two parts' walls: the wider of
// the two at least `wider`, the other at least `other`.
struct ArcNeeds {
  double wider = kKnuckleMinArcDeg;
  double other = kKnuckleMinArcDeg;
  // Where set, the other wall's arc below kKnuckleMinArcDeg counts only
  // where the two walls are a pin in its bore: one faces out from the line
  // (its facets' mean turn outward) and the other, no narrower, faces into
  // it at least kCoarseWallOneWay (a boss wider than the hole it would turn
  // in is no pin of it, two walls facing in are two holes on one line, and
  // a wall turned both ways is a body's outline); and only where the short
  // wall is a coarse cut, each of its facets turning kCoarseFacetDeg at the
  // least: a finely drawn wall that turns a third of a round is that short.
  bool coarse_short = false;
  // Where set, the walls are read as coarse polygons (Zone::polygon) and
  // every axis either part is drawn square to is read, whether or not a
  // vote lies near it: a pin cut to a few sides is a small part of its
  // links' surface, and their broad walls' votes pass it by.
  bool polygon = false;
};

// The lines of direction `axis` both parts carry a round wall about. One
// pin may vote two centres a little apart, a pin drawn slid off its bore's
// line: each part's full ring about its own centre, the other part's wall
// about it only an edge, so neither centre is shared. Two full rings of one
// size (radii within kOnePinRadiusRatio), one on each part, overlapping as
// seen along the line, are that pin where one faces out (its facets' mean
// outward turn at least kOnePinOutward) and the other does not: a pin and
// its bore, one line between the centres. Two rings that both face one way
// are two pins or two holes side by side, no hinge. A pin's wall and its
// bore's run along their line, so the facets' normals of each lie square to
// it; read along a direction some degrees slanted off it, the pin still
// rings full about a centre, and so does the bore, and the pair would hinge
// on the slant. A pin slid off its bore is moved across the line, not
// turned off it, so the pair counts only where the normals of each ring
// turn about a direction within kRefineMinDeg of the line read (the vote's
// own scatter): a pin slanted off its bore is no pin slid off it.
constexpr double kOnePinRadiusRatio = 1.25;
constexpr double kOnePinOutward = 0.5;
void shared_lines(const Meeting& m, const Vec3& axis, std::vector<Shared>& shared, const ArcNeeds& needs = {}) {
  const auto meets = [&](const Arc& ac, const Arc& ap) {
    const Arc& shorter = ac.deg <= ap.deg ? ac : ap;
    if (needs.coarse_short && shorter.deg < kKnuckleMinArcDeg) {
      const Arc& pin = ac.outward >= ap.outward ? ac : ap;
      const Arc& bore = &pin == &ac ? ap : ac;
      if (!(pin.outward > 0.0) || !(bore.outward <= -kCoarseWallOneWay) || !(pin.radius <= bore.radius)) return false;
      if (!(shorter.deg >= kCoarseFacetDeg * static_cast<double>(shorter.facets))) return false;
    }
    return std::max(ac.deg, ap.deg) >= needs.wider && std::min(ac.deg, ap.deg) >= needs.other;
  };
  const double along_line = std::cos(kRefineMinDeg * kPi / 180.0);
  std::vector<Shared> unshared;
  arcs_about_centres(m, axis, [&](const Vec2& c, const Plane& plane, const Arc& ac, const Arc& ap) {
    if (meets(ac, ap))
      shared.push_back({axis, c, plane, ac, ap});
    else
      unshared.push_back({axis, c, plane, ac, ap});
  });
  // Whether a ring's facet normals turn about the line read: the child's
  // ring of `s` where `child`, else the parent's.
  const auto runs_along = [&](const Shared& s, bool child) {
    const auto ring = wall_scatter(m, s, child, !child);
    return ring && std::abs(ring->axis.dot(axis)) >= along_line;
  };
  for (const Shared& b : unshared) {
    if (!(b.child.deg >= kHousingWiderArcDeg)) continue;
    std::optional<bool> child_along;  // read once, where a ring first pairs with b's
    for (const Shared& p : unshared) {
      if (&p == &b || !(p.parent.deg >= kHousingWiderArcDeg)) continue;
      const double small = std::min(b.child.radius, p.parent.radius), large = std::max(b.child.radius, p.parent.radius);
      if (!(small > 0.0) || large > kOnePinRadiusRatio * small || (b.centre - p.centre).norm() >= small + large) continue;
      const bool child_pin = b.child.outward >= kOnePinOutward;
      if (child_pin == (p.parent.outward >= kOnePinOutward) || !meets(b.child, p.parent)) continue;
      if (!child_along) child_along = runs_along(b, true);
      if (!*child_along || !runs_along(p, false)) continue;
      shared.push_back({axis, 0.5 * (b.centre + p.centre), b.plane, b.child, p.parent});
    }
  }
}

std::pair<double, double> arc_key(const Shared& s) {
  return {std::min(s.child.deg, s.parent.deg), std::max(s.child.deg, s.parent.deg)};
}

// The direction a shared line's round walls turn about, read from the
// walls themselves: the least direction of both parts' wall normals about
// the line. Absent where the walls are no cylinder about
// any one direction (their normals stray from the plane across it by more
// than kWallAxisTiltDeg, root mean square: a faceted cylinder's facets face
// straight across its axis, a decimated or blended surface's do not), or
// turn too little about it to fix it (the middle moment of the normals
// below kWallAxisTurn).
constexpr double kWallAxisTiltDeg = 1.0;
constexpr double kWallAxisTurn = 0.1;
std::optional<Vec3> wall_axis(const Meeting& m, const Shared& s) {
  const auto w = wall_scatter(m, s, true, true);
  if (!w) return std::nullopt;
  const double tilt = std::sin(kWallAxisTiltDeg * kPi / 180.0);
  if (!(w->moments(0) <= tilt * tilt) || !(w->moments(1) >= kWallAxisTurn)) return std::nullopt;
  return w->axis;
}

Vec3 line_point(const Shared& s) {
  return s.centre.x() * s.plane.u + s.centre.y() * s.plane.v + 0.5 * (s.child.along + s.parent.along) * s.axis;
}

// How far line `j` of the same direction lies from line `i` where `i`
// meets the parts: the distance from i's point to line j. Lines of one
// direction may still differ by a few degrees (one pin read along
// neighbouring votes), and a line is kept as the point where it crosses the
// plane across it through the world's origin, which may lie far along it
// from the meeting zone: measured across `i` from there, two readings of
// one pin stand apart by their small angle times that distance.
double apart_from(const Shared& i, const Shared& j) {
  const Vec3 other = j.centre.x() * j.plane.u + j.centre.y() * j.plane.v;
  const Vec3 off = line_point(i) - other;
  return (off - off.dot(j.axis) * j.axis).norm();
}

// The best shared line. One pin read from a coarse mesh often votes two
// centres a little apart: the bore's full ring about one, the pin's about
// the other, each part's wall about the other centre only partial. Both are
// the pin, and ranking each by its own arcs alone lets a line elsewhere with
// two middling walls win or lose on a bin or two of arc (where the meshes
// round one way or another). So a line is ranked by each part's widest wall
// about it or about another line of its direction whose wall encircles it
// (the same housing fitted off its centre, as apart_line reads it), then by
// its own arcs; the point and arcs reported are still the line's own.
std::size_t best_shared(const std::vector<Shared>& shared, double cell) {
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  using Key = std::tuple<double, double, double, double>;
  const auto key_of = [&](std::size_t i) {
    double child = shared[i].child.deg, parent = shared[i].parent.deg;
    for (std::size_t j = 0; j < shared.size(); ++j) {
      if (j == i || std::abs(shared[j].axis.dot(shared[i].axis)) < same) continue;
      const double apart = apart_from(shared[i], shared[j]);
      const bool near = apart <= 4.0 * cell;
      if (near || shared[j].child.radius > apart) child = std::max(child, shared[j].child.deg);
      if (near || shared[j].parent.radius > apart) parent = std::max(parent, shared[j].parent.deg);
    }
    const auto own = arc_key(shared[i]);
    return Key{std::min(child, parent), std::max(child, parent), own.first, own.second};
  };
  std::size_t best = 0;
  Key best_key = key_of(0);
  for (std::size_t i = 1; i < shared.size(); ++i)
    if (const Key k = key_of(i); k > best_key) best = i, best_key = k;
  return best;
}

// A housing's bore is a full ring only about its own line: read about a line
// slantwise across it, the ring is an ellipse whose far sides leave the
// wall, and the partial wall of the part inside it (a journal's arc, or the
// rim of a part drawn lifted off along the line) may then turn further
// about the slant than about the true line. Where another line of the zone
// crosses the ranked one within the bore, the same part's wall about it is
// a ring of the same bore (its radius within kBallRadiusTol of the ranked
// one's) and that ring turns further, that line is the housing's.
std::size_t fullest_housing_ring(const std::vector<Shared>& shared, std::size_t best) {
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  const Shared& b = shared[best];
  const bool child_wider = b.child.deg >= b.parent.deg;
  const auto wider = [&](const Shared& s) -> const Arc& { return child_wider ? s.child : s.parent; };
  const auto other = [&](const Shared& s) -> const Arc& { return child_wider ? s.parent : s.child; };
  std::size_t pick = best;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    const Shared& s = shared[i];
    if (i == best || std::abs(s.axis.dot(b.axis)) >= same) continue;
    if (!(wider(s).deg >= kHousingWiderArcDeg) || !(wider(s).deg > wider(b).deg)) continue;
    if (!(other(s).deg <= wider(s).deg)) continue;
    if (std::abs(wider(s).radius - wider(b).radius) > kBallRadiusTol * wider(b).radius) continue;
    const Vec3 off = line_point(b) - line_point(s);
    if ((off - off.dot(s.axis) * s.axis).norm() > wider(b).radius) continue;
    const Shared& p = shared[pick];
    if (pick == best || wider(s).deg > wider(p).deg ||
        (wider(s).deg == wider(p).deg && other(s).deg > other(p).deg))
      pick = i;
  }
  return pick;
}

// Another shared line of the same direction apart from the best one: a bolt
// pattern, not a pin. A line whose wider wall encircles the best line (its
// radius larger than the distance between the lines) is no bolt beside it:
// it is the same housing's wall, fitted a little off its centre. A line
// apart is a bolt where each part wraps it at least half round (a bore in
// each for a screw through both, whatever its size) or where its walls are
// of the best line's size on both parts (a pattern's holes are alike); one
// of another size that one part only edges, less than half round, is a boss
// or an eye of the other beside the pin, which that edge rings about more
// or less as the pin turns. `any_size`: every line apart counts (the lines
// across a hinge, where a second axis is added only on a line nothing else
// of its direction rings, and a linkage's pins along a given direction).
bool apart_line(const std::vector<Shared>& shared, std::size_t best, double cell, bool any_size = false) {
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  const Shared& s = shared[best];
  const auto alike = [&](double a, double b) {
    return any_size || std::max(a, b) <= kPatternRadiusRatio * std::min(a, b);
  };
  for (std::size_t i = 0; i < shared.size(); ++i) {
    if (i == best || std::abs(shared[i].axis.dot(s.axis)) < same) continue;
    const double apart = apart_from(s, shared[i]);
    if (apart <= 4.0 * cell) continue;
    if (std::max(shared[i].child.radius, shared[i].parent.radius) > apart) continue;
    const bool through = std::min(shared[i].child.deg, shared[i].parent.deg) >= kPatternBoreArcDeg;
    if (!through && (!alike(shared[i].child.radius, s.child.radius) || !alike(shared[i].parent.radius, s.parent.radius)))
      continue;
    return true;
  }
  return false;
}

// Whether the larger part holds the smaller one as a fork holds a boss:
// round walls of the larger part about the line (each of at least
// kKnuckleMinArcDeg) on both sides beyond the smaller part's ends along it.
bool forked(const Meeting& m, MeshRef child, MeshRef parent, const KnuckleAxis& line) {
  const bool child_small = m.child_small;
  const MeshRef small = child_small ? child : parent;
  const Zone& zone = child_small ? m.zp : m.zc;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (Eigen::Index i = 0; i < small.vertices.rows(); ++i) {
    const double t = (small.vertices.row(i).transpose() - line.point).dot(line.axis);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const Plane plane = Plane::across(line.axis);
  const Walls all = walls_of(zone, line.axis, plane);
  const Vec2 centre = plane.at(line.point);
  for (const bool below : {true, false}) {
    Walls side;
    for (std::size_t k = 0; k < all.index.size(); ++k) {
      const double t = (zone.centre[all.index[k]] - line.point).dot(line.axis);
      if (below ? t >= lo : t <= hi) continue;
      side.index.push_back(all.index[k]);
      side.q.push_back(all.q[k]);
      side.m.push_back(all.m[k]);
    }
    if (best_arc(zone, side, line.axis, centre, m.cell).deg < kKnuckleMinArcDeg) return false;
  }
  return true;
}

// Whether shared line `s`, its two walls of one housing (radii within
// `taken.radius_ratio`), runs along one of the `taken` lines: within
// kTakenLineDeg of its direction, the taken line passing inside s's wider
// wall where s meets the parts.
bool along_taken(const Shared& s, const TakenLines& taken) {
  const double within = std::cos(kTakenLineDeg * kPi / 180.0);
  const Vec3 at = line_point(s);
  const double ring = std::max(s.child.radius, s.parent.radius);
  if (!(std::min(s.child.radius, s.parent.radius) > 0.0) ||
      ring > taken.radius_ratio * std::min(s.child.radius, s.parent.radius))
    return false;
  return std::any_of(taken.lines.begin(), taken.lines.end(), [&](const TakenLine& t) {
    if (std::abs(t.axis.dot(s.axis)) < within) return false;
    const Vec3 off = at - t.point;
    return (off - off.dot(t.axis) * t.axis).norm() <= ring;
  });
}

// The line of a full round pocket, read from the pocket's own wall. The
// direction vote weighs both parts' curved facets, and where the other
// part's wall about the pin is no cylinder of its own (a cross's flat ends,
// a crowned nose, bits of edge caught at one radius), a line tilted off the
// pocket's axis can show that wall over more bins than the pocket's axis
// does, while a shallow pocket still reads as a full ring about the tilt:
// the vote settles there. The pocket's own normals say where its axis is.
// So where the best line's wider wall is a full ring (at least
// kHousingWiderArcDeg) and the other's is not, the least direction of the
// ring's normals alone is read: their root-mean-square tilt off the plane
// across it at most kDraftDeg (a moulded pocket's wall is a drafted cone,
// whose normals all stray by the draft and still centre on its axis), the
// middle moment at least kWallAxisTurn. It is taken where it lies more than
// kRefineMinDeg from the line, unless the other part's wall turns about a
// direction of its own nearer the line than the ring's axis (its normals
// fix one: middle moment at least kWallAxisTurn): then the pin is that
// wall's as much as the pocket's, and a pocket modelled a few degrees off
// its pin, as drawn meshes often are, does not move it. The centres are
// voted again along the ring's axis, and the line is re-aimed only where
// the pocket still reads as a full ring about one of them, the other part's
// wall still turns at least kHousingOtherArcDeg about it (seated in the
// pocket over some of its turn), that line passes inside the ring where the
// first line met the parts (the same pocket), and it does not run along an
// elongated part's length (its own shaft, as the knuckle test refuses).
constexpr double kDraftDeg = 5.0;
std::optional<Shared> pocket_line(const Meeting& m, const Shared& s, const std::array<std::optional<Vec3>, 2>& long_dirs) {
  const bool child_ring = s.child.deg > s.parent.deg;
  const Arc& ring = child_ring ? s.child : s.parent;
  const Arc& other = child_ring ? s.parent : s.child;
  if (!(ring.deg >= kHousingWiderArcDeg) || !(other.deg < kHousingWiderArcDeg)) return std::nullopt;
  const auto w = wall_scatter(m, s, child_ring, !child_ring);
  if (!w) return std::nullopt;
  const double tilt = std::sin(kDraftDeg * kPi / 180.0);
  if (!(w->moments(0) <= tilt * tilt) || !(w->moments(1) >= kWallAxisTurn)) return std::nullopt;
  if (std::abs(w->axis.dot(s.axis)) >= std::cos(kRefineMinDeg * kPi / 180.0)) return std::nullopt;
  if (const auto o = wall_scatter(m, s, !child_ring, child_ring);
      o && o->moments(1) >= kWallAxisTurn && std::abs(o->axis.dot(s.axis)) > std::abs(o->axis.dot(w->axis)))
    return std::nullopt;
  for (const auto& dir : long_dirs)
    if (along_long(w->axis, dir)) return std::nullopt;
  const Vec3 at = line_point(s);
  std::optional<Shared> best;
  arcs_about_centres(m, w->axis, [&](const Vec2& c, const Plane& plane, const Arc& ac, const Arc& ap) {
    const Arc& r = child_ring ? ac : ap;
    const Arc& o = child_ring ? ap : ac;
    if (!(r.deg >= kHousingWiderArcDeg) || !(o.deg >= kHousingOtherArcDeg)) return;
    const Vec3 off = at - (c.x() * plane.u + c.y() * plane.v);
    if ((off - off.dot(w->axis) * w->axis).norm() > ring.radius) return;
    const Shared line{w->axis, c, plane, ac, ap};
    if (!best || arc_key(line) > arc_key(*best)) best = line;
  });
  return best;
}

std::optional<KnuckleAxis> knuckle_in(const std::optional<Meeting>& meeting, MeshRef child, MeshRef parent,
                                      const ArcNeeds& needs = {}, BoltedLines* refused = nullptr,
                                      const TakenLines& taken = {}) {
  if (!meeting) return std::nullopt;
  const Zone& zc = meeting->zc;
  const Zone& zp = meeting->zp;
  const double cell = meeting->cell;
  std::vector<Vec3> directions = curvature_directions(zc);
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  for (const Vec3& d : curvature_directions(zp))
    if (std::none_of(directions.begin(), directions.end(), [&](const Vec3& o) { return std::abs(o.dot(d)) >= same; }))
      directions.push_back(d);

  // A pin across a link turns it; a round line along an elongated link's
  // length is its own shaft or a cap on its end (a foot on a shin, a tube
  // in a socket), which the symmetry tests judge, not a knuckle.
  const std::array<std::optional<Vec3>, 2> long_dirs{long_direction(child), long_direction(parent)};
  std::vector<Shared> shared;
  const auto read_lines = [&] {
    shared.clear();
    for (const Vec3& axis : directions) shared_lines(*meeting, axis, shared, needs);
    if (!taken.lines.empty())
      shared.erase(std::remove_if(shared.begin(), shared.end(), [&](const Shared& s) { return along_taken(s, taken); }),
                   shared.end());
    for (const auto& dir : long_dirs)
      shared.erase(
          std::remove_if(shared.begin(), shared.end(), [&](const Shared& s) { return along_long(s.axis, dir); }),
          shared.end());
  };
  // A coarse wall's few broad sides vote the direction it curves about
  // loosely: neighbouring sides bend by a wide angle, and a decimated wall's
  // sides lean a few degrees along its line each their own way, so their
  // crossings scatter by several degrees and the vote lands beside the line
  // (its walls read along the vote then ring neither part full, or ring
  // them about a slant). Parts are drawn square to their pins, so an axis
  // either part is drawn square to (the world's, or that of its least box)
  // lying within kRefineMaxDeg of a direction read, and not already within
  // kSameDirectionDeg of one, is read too.
  if (meeting->broad_sides) {
    const double near_vote = std::cos(kRefineMaxDeg * kPi / 180.0);
    for (const Frame& f : {Frame{}, own_box(child).frame, own_box(parent).frame})
      for (int k = 0; k < 3; ++k) {
        const Vec3 e = geometry::canonical_sign(Vec3(f.axes.col(k)));
        const auto within = [&](double cos_limit) {
          return [&e, cos_limit](const Vec3& o) { return std::abs(o.dot(e)) >= cos_limit; };
        };
        if (std::any_of(directions.begin(), directions.end(), within(same)) ||
            (!needs.polygon && std::none_of(directions.begin(), directions.end(), within(near_vote))))
          continue;
        directions.push_back(e);
      }
  }
  read_lines();
  if (shared.empty()) return std::nullopt;
  std::size_t best = best_shared(shared, cell);
  // The directions are voted in bins and may miss a pin drawn off the
  // world's axes by a few degrees: read along such a direction, one pin's
  // walls vote a centre at each of its ends, which looks like two lines of
  // a bolt pattern, and a fork's cheeks are not round about it. Where the
  // best line's own walls turn about another direction (kRefineMinDeg to
  // kRefineMaxDeg away), its direction is replaced by that one (dropped
  // where another vote gives it already) and the lines are read again.
  const double moved = std::cos(kRefineMinDeg * kPi / 180.0), near = std::cos(kRefineMaxDeg * kPi / 180.0);
  for (std::size_t round = 0; round < kDirections; ++round) {
    const Vec3 read = shared[best].axis;
    const auto w = wall_axis(*meeting, shared[best]);
    if (!w || !(std::abs(w->dot(read)) < moved && std::abs(w->dot(read)) >= near)) break;
    std::vector<Vec3> kept;
    for (const Vec3& d : directions)
      if (d != read) kept.push_back(d);
    if (std::none_of(kept.begin(), kept.end(), [&](const Vec3& o) { return std::abs(o.dot(*w)) >= same; }))
      kept.push_back(*w);
    directions = std::move(kept);
    read_lines();
    if (shared.empty()) return std::nullopt;
    best = best_shared(shared, cell);
  }
  if (needs.wider >= kHousingWiderArcDeg) best = fullest_housing_ring(shared, best);
  const Shared& s = shared[best];
  const Vec3 point = line_point(s);
  if (apart_line(shared, best, cell)) {
    if (refused) {
      refused->best = KnuckleAxis{geometry::canonical_sign(s.axis), point, s.child.deg, s.parent.deg,
                                  s.child.radius, s.parent.radius};
      const double same_dir = std::cos(kSameDirectionDeg * kPi / 180.0);
      for (std::size_t i = 0; i < shared.size(); ++i)
        if (i != best && std::abs(shared[i].axis.dot(s.axis)) >= same_dir)
          refused->others.push_back(line_point(shared[i]));
    }
    return std::nullopt;
  }
  // Round about a line across this one too, through the same point, on
  // both parts: a ball in a socket or on a rod's end, no pin. A ball's
  // walls about the across line are the same sphere, at the pin walls'
  // radius; housings of other radii about it, where both parts' walls turn
  // full rings about the pin, are the next axes of a compound joint (a
  // hip's or a wrist's axes meet in one point). A part merely rounded
  // several ways (a domed cover, a blended corner) rings no pin.
  const auto same_sphere = [](const Arc& across, const Arc& pin) {
    return !(pin.radius > 0.0) || std::abs(across.radius - pin.radius) <= kBallRadiusTol * pin.radius;
  };
  const auto round_across = [&](const Vec3& across) {
    const Plane plane = Plane::across(across);
    const Vec2 centre = plane.at(point);
    const Arc ac = best_arc(zc, walls_of(zc, across, plane), across, centre, cell);
    const Arc ap = best_arc(zp, walls_of(zp, across, plane), across, centre, cell);
    return std::pair{ac, ap};
  };
  // A ball in a cup: where a housing reading's full ring is also round about
  // a line across it through the same point, at the ring's own radius (within
  // two centre cells of faceting: one sphere, not a bulbous housing whose
  // outline rounds off at another size), that part is a ball there, and a
  // ball is round about every line through its centre, so its ring names
  // none of them. Where the other part's wall lies on that sphere too (its
  // radius within kBallRadiusTol of the ring's: a cup fitting the ball) and
  // turns less than the pin test asks, it is the cup's partial rim, no
  // housing of one line: a ball turns every way in it. A wall standing well
  // off the ball holds no ball, and the reading stands as it was.
  const bool housing = needs.wider >= kHousingWiderArcDeg;
  const bool child_ring = s.child.deg >= s.parent.deg;
  const auto ball_in_cup = [&](const Arc& ac, const Arc& ap) {
    const Arc& ring = child_ring ? s.child : s.parent;
    const Arc& cup = child_ring ? s.parent : s.child;
    const Arc& across = child_ring ? ac : ap;
    return housing && cup.deg < kKnuckleMinArcDeg && across.deg >= kKnuckleMinArcDeg && ring.radius > 0.0 &&
           std::abs(across.radius - ring.radius) <= 2.0 * cell && same_sphere(cup, ring);
  };
  for (const Vec3& across : {s.plane.u, s.plane.v}) {
    const auto [ac, ap] = round_across(across);
    if (ball_in_cup(ac, ap)) return std::nullopt;
    if (ac.deg >= kKnuckleMinArcDeg && ap.deg >= kKnuckleMinArcDeg) {
      if (std::min(s.child.deg, s.parent.deg) < kCompoundMinArcDeg ||
          (same_sphere(ac, s.child) && same_sphere(ap, s.parent)))
        return std::nullopt;
    }
  }
  // The two lines of the pin's plane follow the world's axes, so a ball
  // drawn turned may show its roundness about neither: it is looked for
  // too about the directions the zones themselves curve about, made square
  // to the pin, which turn with the parts. Those count only as one sphere
  // (walls at the pin walls' radius on both parts), the ball itself.
  const double square = std::sin(kSameDirectionDeg * kPi / 180.0);
  std::vector<Vec3> looked{s.plane.u, s.plane.v};
  for (const Vec3& d : directions) {
    if (std::abs(d.dot(s.axis)) > square) continue;
    const Vec3 q = d - d.dot(s.axis) * s.axis;
    if (!(q.norm() > 0.0)) continue;
    const Vec3 across = q.normalized();
    if (std::any_of(looked.begin(), looked.end(), [&](const Vec3& o) { return std::abs(o.dot(across)) >= same; }))
      continue;
    looked.push_back(across);
    const auto [ac, ap] = round_across(across);
    if (ball_in_cup(ac, ap)) return std::nullopt;
    if (ac.deg >= kKnuckleMinArcDeg && ap.deg >= kKnuckleMinArcDeg && same_sphere(ac, s.child) &&
        same_sphere(ap, s.parent))
      return std::nullopt;
  }
  if (const auto pocket = pocket_line(*meeting, s, long_dirs)) {
    const Shared& p = *pocket;
    return KnuckleAxis{geometry::canonical_sign(p.axis), line_point(p), p.child.deg, p.parent.deg, p.child.radius,
                       p.parent.radius, p.child.outward, p.parent.outward, p.child.along, p.parent.along};
  }
  return KnuckleAxis{geometry::canonical_sign(s.axis), point,           s.child.deg,    s.parent.deg,
                     s.child.radius,                      s.parent.radius, s.child.outward, s.parent.outward,
                     s.child.along,                       s.parent.along};
}

// The least distance between a vertex of one part and a vertex of the other,
// of those inside the zone; 0 when either has none there.
double least_vertex_gap(MeshRef child, MeshRef parent, const FramedBox& zone) {
  const auto inside = [&](MeshRef mesh) {
    std::vector<Eigen::Index> rows;
    for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
      const Vec3 p = mesh.vertices.row(i).transpose();
      if (zone.holds(p)) rows.push_back(i);
    }
    geometry::Points out(static_cast<Eigen::Index>(rows.size()), 3);
    for (std::size_t k = 0; k < rows.size(); ++k) out.row(static_cast<Eigen::Index>(k)) = mesh.vertices.row(rows[k]);
    return out;
  };
  const geometry::Points c = inside(child), p = inside(parent);
  if (c.rows() == 0 || p.rows() == 0) return 0.0;
  const geometry::KdTree tree(p);
  const auto hits = tree.nearest(c);
  return *std::min_element(hits.distance.begin(), hits.distance.end());
}

// Whether the two parts' walls about the line face each other across an
// even clearance: over the bins both walls reach (at least half of the
// narrower wall's), one wall stands inside the other (in all but a tenth of
// them), the median gap between them is at most a few clearances, and the
// middle half of the gaps spreads by no more than the median gap and two
// centre cells of faceting (a drawn pin sits unevenly in its bore, but the
// two walls follow one another round the arc).
bool even_clearance(const Meeting& m, const KnuckleAxis& line, double clearance) {
  const Plane plane = Plane::across(line.axis);
  const Vec2 centre = plane.at(line.point);
  BinRadii rc{}, rp{};
  best_arc(m.zc, walls_of(m.zc, line.axis, plane), line.axis, centre, m.cell, &rc);
  best_arc(m.zp, walls_of(m.zp, line.axis, plane), line.axis, centre, m.cell, &rp);
  std::vector<double> gaps;
  int nc = 0, np = 0;
  for (std::size_t b = 0; b < rc.size(); ++b) {
    nc += rc[b] > 0.0 ? 1 : 0;
    np += rp[b] > 0.0 ? 1 : 0;
    if (rc[b] > 0.0 && rp[b] > 0.0) gaps.push_back(rp[b] - rc[b]);
  }
  if (gaps.size() < 3 || 2 * static_cast<int>(gaps.size()) < std::min(nc, np)) return false;
  const auto n = static_cast<double>(gaps.size());
  const auto outside = static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 0.0; }));
  if (std::min(outside, n - outside) > kClearanceCrossShare * n) return false;  // the walls cross
  for (double& g : gaps) g = std::abs(g);
  std::sort(gaps.begin(), gaps.end());
  const auto at = [&](double q) { return gaps[static_cast<std::size_t>(std::lround(q * (n - 1.0)))]; };
  const double median = at(0.5);
  if (median > kClearanceWalls * clearance + 2.0 * m.cell) return false;
  return at(0.75) - at(0.25) <= median + 2.0 * m.cell;
}

}  // namespace

bool along_part_length(MeshRef part, const Vec3& d) { return along_long(d.normalized(), long_direction(part)); }

std::optional<Vec3> part_length_direction(MeshRef part) { return long_direction(part); }

// knuckle_axis's reading, with a wall's broad flat sides read as a coarse
// polygon's where `broad_sides`.
// `needs` and `taken` are knuckle_in's, for the readings where the boxes meet.
std::optional<KnuckleAxis> knuckle_axis_read(MeshRef child, MeshRef parent, KnuckleWalls walls, bool broad_sides,
                                             const ArcNeeds& needs = {}, const TakenLines& taken = {}) {
  auto plain = meeting_of(child, parent, false, 0.0, walls, true, 0.0, broad_sides);
  if (plain) plain->zc.polygon = plain->zp.polygon = needs.polygon;
  if (auto found = knuckle_in(plain, child, parent, needs, nullptr, taken)) return found;
  // Parts exported a clearance apart: their boxes overlap by less than the
  // walls that meet across it, so the zone is grown by the least gap between
  // them, and a line it shows counts only where the two walls face each
  // other across that clearance, evenly round the arc.
  if (plain) {
    const double clearance = least_vertex_gap(child, parent, plain->box);
    const double smaller = std::min(geometry::extents(child).norm(), geometry::extents(parent).norm());
    // A clearance within the zone's own margin is read already.
    if (clearance > kZoneMargin * smaller && clearance <= kClearanceShare * smaller) {
      auto grown = meeting_of(child, parent, false, 0.0, walls, true, clearance, broad_sides);
      if (grown) grown->zc.polygon = grown->zp.polygon = needs.polygon;
      if (auto found = knuckle_in(grown, child, parent, needs, nullptr, taken);
          found && even_clearance(*grown, *found, clearance))
        return found;
    }
  }
  // Nothing where the boxes meet: a small part held in a fork, whose cheeks
  // lie beside it along the pin, is looked at once more with its
  // surroundings. Its zone is grown by the smaller part's size, so its
  // centre cells are coarse beside the pin and a pin's walls may lie within
  // a few of them off their centre: every wall within the cells is read.
  // The wide zone reads every wall within the cells, broad sides or not,
  // so it is read on the first try only.
  if (broad_sides) return std::nullopt;
  const auto wide = meeting_of(child, parent, false, kForkReach);
  auto found = knuckle_in(wide, child, parent);
  if (found && !forked(*wide, child, parent, *found)) found.reset();
  return found;
}

std::optional<KnuckleAxis> knuckle_axis(MeshRef child, MeshRef parent, KnuckleWalls walls) {
  if (both_flat(child, parent)) return std::nullopt;
  return knuckle_axis_read(child, parent, walls, false);
}

std::optional<BoltedLines> bolted_lines(MeshRef child, MeshRef parent) {
  if (both_flat(child, parent)) return std::nullopt;
  BoltedLines out;
  if (knuckle_in(meeting_of(child, parent), child, parent, {}, &out) || out.others.empty()) return std::nullopt;
  return out;
}

std::optional<KnuckleAxis> housing_axis(MeshRef child, MeshRef parent, const TakenLines& taken) {
  if (both_flat(child, parent)) return std::nullopt;
  return knuckle_in(meeting_of(child, parent), child, parent, ArcNeeds{kHousingWiderArcDeg, kHousingOtherArcDeg},
                    nullptr, taken);
}

std::optional<RadialClearance> radial_clearance(MeshRef child, MeshRef parent, const KnuckleAxis& line) {
  const double norm = line.axis.norm();
  if (!(norm > 0.0) || !std::isfinite(norm) || !line.point.allFinite()) return std::nullopt;
  if (!(line.child_radius > 0.0 && line.parent_radius > 0.0) || line.child_radius == line.parent_radius)
    return std::nullopt;
  const auto meeting = meeting_of(child, parent);
  if (!meeting) return std::nullopt;
  const Meeting& m = *meeting;
  const Vec3 axis = line.axis / norm;
  const Plane plane = Plane::across(axis);
  const Vec2 centre = plane.at(line.point);
  RadialClearance out;
  out.child_inside = line.child_radius < line.parent_radius;
  out.cell = m.cell;
  const Zone& zo = out.child_inside ? m.zp : m.zc;
  // The journal's wall read with its facets facing the line: the near side
  // of a part standing off the line has facets whose normal lines pass it
  // within the centre cells, but few that face it.
  Zone zi = out.child_inside ? m.zc : m.zp;
  zi.facing = std::sin(kKnuckleFacingDeg * kPi / 180.0);
  BinRadii outer{}, inner{}, facing{};
  best_arc(zo, walls_of(zo, axis, plane), axis, centre, m.cell, &outer);
  const Arc journal = best_arc(zi, walls_of(zi, axis, plane), axis, centre, m.cell, &inner, &facing);
  out.journal_deg = journal.deg;
  std::vector<double> gaps;
  double facing_sum = 0.0;
  int journal_bins = 0;
  for (std::size_t b = 0; b < outer.size(); ++b) {
    if (!(inner[b] > 0.0)) continue;
    facing_sum += facing[b];
    ++journal_bins;
    if (outer[b] > inner[b]) gaps.push_back(outer[b] - inner[b]);
  }
  if (gaps.size() < 3) return std::nullopt;
  const auto n = static_cast<double>(gaps.size());
  out.inner_facing = facing_sum / journal_bins;
  std::sort(gaps.begin(), gaps.end());
  const auto at = [&](double q) { return gaps[static_cast<std::size_t>(std::lround(q * (n - 1.0)))]; };
  out.gap = at(0.5);
  out.spread = at(1.0 - kRadialSpreadTail) - at(kRadialSpreadTail);
  out.bins = static_cast<int>(gaps.size());
  return out;
}

std::optional<KnuckleAxis> knuckle_axis_along(MeshRef child, MeshRef parent, const Vec3& direction) {
  const double norm = direction.norm();
  if (!(norm > 0.0) || !std::isfinite(norm)) return std::nullopt;
  const auto meeting = meeting_of(child, parent);
  if (!meeting) return std::nullopt;
  const Vec3 axis = geometry::canonical_sign(direction / norm);
  std::vector<Shared> shared;
  shared_lines(*meeting, axis, shared);
  if (shared.empty()) return std::nullopt;
  const std::size_t best = best_shared(shared, meeting->cell);
  if (apart_line(shared, best, meeting->cell, true)) return std::nullopt;
  const Shared& s = shared[best];
  return KnuckleAxis{axis, line_point(s), s.child.deg, s.parent.deg, s.child.radius, s.parent.radius};
}

struct RoundLines::Zone {
  std::optional<Meeting> meeting;
};

RoundLines::RoundLines(MeshRef child, MeshRef parent, bool world_boxes, double clearance)
    : child_(child), parent_(parent), world_boxes_(world_boxes), clearance_(clearance) {}

RoundLines::~RoundLines() = default;

void RoundLines::measure() {
  if (!zone_)
    zone_ = std::make_unique<Zone>(
        Zone{meeting_of(child_, parent_, true, 0.0, KnuckleWalls::within_cells, !world_boxes_, clearance_)});
}

std::vector<Vec3> RoundLines::curving(bool child) {
  measure();
  if (!zone_->meeting) return {};
  return curvature_directions(child ? zone_->meeting->zc : zone_->meeting->zp);
}

std::vector<KnuckleAxis> RoundLines::along(const Vec3& direction) {
  std::vector<KnuckleAxis> out;
  const double norm = direction.norm();
  if (!(norm > 0.0) || !std::isfinite(norm)) return out;
  measure();
  if (!zone_->meeting) return out;
  const Vec3 axis = geometry::canonical_sign(direction / norm);
  arcs_about_centres(*zone_->meeting, axis, [&](const Vec2& c, const Plane& plane, const Arc& ac, const Arc& ap) {
    const double height = ac.deg >= ap.deg ? ac.along : ap.along;
    out.push_back({axis, c.x() * plane.u + c.y() * plane.v + height * axis, ac.deg, ap.deg, ac.radius, ap.radius});
  });
  return out;
}

std::optional<KnuckleAxis> own_fullest_line(RoundLines& zone, const Vec3& direction, bool child) {
  const std::vector<KnuckleAxis> lines = zone.along(direction);
  const auto arc = [&](const KnuckleAxis& l) { return child ? l.child_arc_deg : l.parent_arc_deg; };
  const auto radius = [&](const KnuckleAxis& l) { return child ? l.child_radius : l.parent_radius; };
  const KnuckleAxis* best = nullptr;
  for (const KnuckleAxis& l : lines)
    if (!best || arc(l) > arc(*best)) best = &l;
  if (!best || !(radius(*best) > 0.0)) return std::nullopt;
  for (const KnuckleAxis& l : lines) {
    if (!(radius(l) > 0.0) || arc(l) < kPatternBoreArcDeg) continue;
    const double ratio = std::max(radius(l), radius(*best)) / std::min(radius(l), radius(*best));
    const Vec3 off = l.point - best->point;
    const double apart = (off - off.dot(best->axis) * best->axis).norm();
    if (ratio <= kPatternRadiusRatio && apart > std::max(radius(l), radius(*best))) return std::nullopt;
  }
  return *best;
}

std::vector<KnuckleAxis> round_lines_along(MeshRef child, MeshRef parent, const Vec3& direction, bool world_boxes) {
  return RoundLines(child, parent, world_boxes).along(direction);
}

namespace {

// Lines across a ball's hinge measured round the half turn, the fewest
// failing in a row that count as a stretch where its walls do not hold
// (the others are facets' chance), and the halvings of each edge of it.
constexpr int kBallSweepSteps = 72;
constexpr int kBallGapSteps = 4;
constexpr int kBallEdgeHalvings = 3;

// Whether both parts have round walls of at least `least` about the line
// of direction `d` through `point`.
bool round_about(const Meeting& m, const Vec3& d, const Vec3& point, double least) {
  const Plane plane = Plane::across(d);
  const Vec2 c = plane.at(point);
  const Arc ac = best_arc(m.zc, walls_of(m.zc, d, plane), d, c, m.cell);
  const Arc ap = best_arc(m.zp, walls_of(m.zp, d, plane), d, c, m.cell);
  return std::min(ac.deg, ap.deg) >= least;
}

}  // namespace

std::vector<KnuckleAxis> axes_across(MeshRef child, MeshRef parent, const Vec3& axis, const Vec3& point,
                                     const AcrossNeeds& needs) {
  std::vector<KnuckleAxis> out;
  const double norm = axis.norm();
  if (!(norm > 0.0) || !std::isfinite(norm) || !point.allFinite()) return out;
  const Vec3 a = axis / norm;
  const auto meeting = meeting_of(child, parent, false, 0.0, KnuckleWalls::within_cells, false);
  if (!meeting) return out;
  const Meeting& m = *meeting;
  // Each part's walls about the hinge itself: a ball's walls about every
  // line through its centre are one sphere.
  const Plane pa = Plane::across(a);
  const Arc pin_c = best_arc(m.zc, walls_of(m.zc, a, pa), a, pa.at(point), m.cell);
  const Arc pin_p = best_arc(m.zp, walls_of(m.zp, a, pa), a, pa.at(point), m.cell);
  const auto same_sphere = [](const Arc& across, const Arc& pin) {
    return pin.deg >= kKnuckleMinArcDeg && pin.radius > 0.0 &&
           std::abs(across.radius - pin.radius) <= kBallRadiusTol * pin.radius;
  };
  const std::optional<Vec3> long_dirs[] = {long_direction(child), long_direction(parent)};
  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  const double square = std::sin(kSameDirectionDeg * kPi / 180.0);

  // The best line of direction `d` that crosses the hinge, or none.
  const auto line_across = [&](const Vec3& d) -> std::optional<std::pair<Shared, Vec3>> {
    for (int k = 0; k < 2; ++k) {
      if (needs.ball == (k == 0 ? BallAt::child : BallAt::parent)) continue;
      if (along_long(d, long_dirs[k])) return std::nullopt;
    }
    std::vector<Shared> shared;
    shared_lines(m, d, shared, ArcNeeds{needs.wider, needs.other});
    // The line through the hinge's own point too: a housing's facets may lie
    // too far apart for neighbouring normals to vote for its centre.
    {
      const Plane plane = Plane::across(d);
      const Vec2 c = plane.at(point);
      const Arc ac = best_arc(m.zc, walls_of(m.zc, d, plane), d, c, m.cell);
      const Arc ap = best_arc(m.zp, walls_of(m.zp, d, plane), d, c, m.cell);
      const bool near_voted = std::any_of(shared.begin(), shared.end(), [&](const Shared& o) {
        return (o.centre - c).norm() < 4.0 * m.cell;
      });
      if (!near_voted && std::max(ac.deg, ap.deg) >= needs.wider && std::min(ac.deg, ap.deg) >= needs.other)
        shared.push_back({d, c, plane, ac, ap});
    }
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < shared.size(); ++i) {
      const Vec2 hinge = shared[i].plane.at(point), run = shared[i].plane.at(a);
      if (std::abs(cross2(shared[i].centre - hinge, run)) > 4.0 * m.cell) continue;
      if (!best || arc_key(shared[i]) > arc_key(shared[*best])) best = i;
    }
    if (!best || apart_line(shared, *best, m.cell, true)) return std::nullopt;
    const Shared& s = shared[*best];
    if (needs.ball == BallAt::none && same_sphere(s.child, pin_c) && same_sphere(s.parent, pin_p)) return std::nullopt;
    const Vec2 hinge = s.plane.at(point), run = s.plane.at(a);
    const Vec3 at = point + (s.centre - hinge).dot(run) / run.squaredNorm() * a;
    // Round about the line halfway round too, even a little: round every
    // way across the hinge (a knob, a dome, a ball of another size), no
    // housing of one line.
    if (needs.ball == BallAt::none && round_about(m, (d + a.cross(d)).normalized(), at, kKnuckleMinArcDeg)) return std::nullopt;
    return std::pair{s, at};
  };

  // Directions across the hinge: the zones' curvature directions square to
  // it (made square), then the two of the plane across it.
  std::vector<Vec3> candidates;
  const auto offer = [&](Vec3 d) {
    d -= d.dot(a) * a;
    if (!(d.norm() > 0.0)) return;
    d = geometry::canonical_sign(d.normalized());
    if (std::none_of(candidates.begin(), candidates.end(), [&](const Vec3& o) { return std::abs(o.dot(d)) >= same; }))
      candidates.push_back(d);
  };
  for (const Zone* z : {&m.zc, &m.zp})
    for (const Vec3& d : curvature_directions(*z))
      if (std::abs(d.dot(a)) <= square) offer(d);
  offer(pa.u);
  offer(pa.v);

  std::optional<std::pair<Shared, Vec3>> first;
  for (const Vec3& d : candidates) {
    auto found = line_across(d);
    if (found && (!first || arc_key(found->first) > arc_key(first->first))) first = std::move(found);
  }
  if (!first) return out;
  if (needs.ball != BallAt::none) {
    // A ball's walls hold about nearly every line across the hinge: partial,
    // they hold about a line a little askew as well as about their own, and
    // the first line found is only one of many. Where they fail is what
    // tells: the lines within one stretch of the half turn across the hinge
    // (about the other part's length, or where a wall stands cut away). The
    // axis is the middle of the lines that hold, square to the middle of the
    // widest stretch where none does; that stretch's edges are bisected, so
    // the answer moves smoothly with the mesh, not by a step.
    const Vec3 d0 = first->first.axis;
    const Vec3 q0 = a.cross(d0);
    const auto tilted = [&](double t) { return geometry::canonical_sign((std::cos(t) * d0 + std::sin(t) * q0).normalized()); };
    const auto holds = [&](double t) { return line_across(tilted(t)).has_value(); };
    constexpr int n = kBallSweepSteps;
    const double step = kPi / n;
    std::vector<char> held(n);
    held[0] = 1;
    for (int k = 1; k < n; ++k) held[k] = holds(k * step) ? 1 : 0;
    // The widest run of failing lines round the half turn (the first of equals).
    int best_from = -1, best_len = 0;
    for (int k = 0; k < n; ++k) {
      if (held[k] || !held[(k + n - 1) % n]) continue;
      int len = 0;
      while (len < n && !held[(k + len) % n]) ++len;
      if (len > best_len) best_from = k, best_len = len;
    }
    if (best_len >= kBallGapSteps) {
      // Bisect each edge between a line that holds and one that does not.
      const auto edge = [&](double in, double out) {
        for (int i = 0; i < kBallEdgeHalvings; ++i) {
          const double mid = 0.5 * (in + out);
          (holds(mid) ? in : out) = mid;
        }
        return 0.5 * (in + out);
      };
      const double lo = edge((best_from - 1) * step, best_from * step);
      const double hi = edge((best_from + best_len) * step, (best_from + best_len - 1) * step);
      const double t = 0.5 * (lo + hi) + 0.5 * kPi;
      // The middle may itself fall where a facet's chance breaks the walls:
      // its direction stands, through the point where the first line
      // crosses the hinge.
      if (auto middle = line_across(tilted(t))) first = std::move(middle);
      else first->first.axis = tilted(t);
    }
  }
  const auto record = [](const std::pair<Shared, Vec3>& f) {
    const Shared& s = f.first;
    return KnuckleAxis{geometry::canonical_sign(s.axis), f.second, s.child.deg, s.parent.deg, s.child.radius, s.parent.radius};
  };
  out.push_back(record(*first));
  const Vec3 third = a.cross(first->first.axis);
  if (third.norm() > 0.0)
    if (const auto found = line_across(geometry::canonical_sign(third.normalized()))) out.push_back(record(*found));
  return out;
}

namespace {

// A pin turns in a bore: of the walls a hinge turns on, one wraps its line
// full round or faces it. Two walls that only face away from the line, of
// one size and neither a full ring, where the child lies wholly within a few
// of its wall's radii of the line, are the two parts' share of one round
// outside: the round back of a finger (a bar round about its own length)
// sunk into the palm it is posed against, the palm's rounded edge beside it.
// The line is the bar's own, along it, not a pin across it.
constexpr double kOwnBodyRadii = 3.0;
bool own_round_outside(MeshRef child, const KnuckleAxis& k) {
  if (!(std::max(k.child_arc_deg, k.parent_arc_deg) < kHousingWiderArcDeg)) return false;
  if (!(k.child_outward >= kOnePinOutward) || !(k.parent_outward >= kOnePinOutward)) return false;
  const double small = std::min(k.child_radius, k.parent_radius), large = std::max(k.child_radius, k.parent_radius);
  if (!(small > 0.0) || large > kOnePinRadiusRatio * small) return false;
  const double reach = kOwnBodyRadii * k.child_radius;
  const auto& v = child.vertices;
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec3 d = Vec3(v.row(r).transpose()) - k.point;
    if ((d - d.dot(k.axis) * k.axis).norm() > reach) return false;
  }
  return v.rows() > 0;
}

// The hinge of the pin line `k` read between the two parts, or none.
std::optional<JointPrediction> knuckle_hinge(std::string_view parent_name, std::string_view child_name, MeshRef child,
                                             MeshRef parent, const Triple& interface,
                                             const std::optional<KnuckleAxis>& k) {
  if (!k) return std::nullopt;
  if (own_round_outside(child, *k)) return std::nullopt;
  // Walls that turn no more than half round on either part, slantwise
  // across a full housing one of the parts carries about another line, are
  // that housing's outline cut by the pair's meeting, not a pin: the housing
  // is the joint's, and the round-seat reading decides it.
  if (std::max(k->child_arc_deg, k->parent_arc_deg) <= kPatternBoreArcDeg) {
    if (const auto h = housing_axis(child, parent);
        h && std::max(h->child_arc_deg, h->parent_arc_deg) >= kHousingWiderArcDeg &&
        std::abs(h->axis.dot(k->axis)) < std::cos(kTakenLineDeg * kPi / 180.0))
      return std::nullopt;
  }
  const double arc = std::min(k->child_arc_deg, k->parent_arc_deg);
  const double confidence = kKnuckleBaseConfidence + kKnuckleArcConfidence * std::clamp((arc - kKnuckleMinArcDeg) /
                                                                                   (360.0 - kKnuckleMinArcDeg), 0.0, 1.0);
  return revolute_prediction(parent_name, child_name, k->axis, k->point, Vec3(interface[0], interface[1], interface[2]),
                             confidence, kSourceKnuckle);
}

// Whether a line read from coarse polygons (ArcNeeds::polygon) is a small
// pin in its bore: one of its two walls faces out from the line firmly
// (kOnePinOutward) and the other does not, the two of one size (within
// kOnePinRadiusRatio), and the pin small beside its links (its radius at
// most kCoarsePinShare of the smaller part's diagonal). Two walls facing out
// are two outsides side by side; a wall that large is a link's own round
// body or a housing, which the finer readings judge.
constexpr double kCoarsePinShare = 0.1;
bool small_pin_in_bore(MeshRef child, MeshRef parent, const KnuckleAxis& k) {
  const double small = std::min(k.child_radius, k.parent_radius), large = std::max(k.child_radius, k.parent_radius);
  if (!(small > 0.0) || large > kOnePinRadiusRatio * small) return false;
  if ((k.child_outward >= kOnePinOutward) == (k.parent_outward >= kOnePinOutward)) return false;
  return large <= kCoarsePinShare * std::min(geometry::extents(child).norm(), geometry::extents(parent).norm());
}

// A coarse export keeps a boss's bore, drawn finely enough to stay round,
// and cuts the bores of the fork's cheeks round it to their outlines: the
// cheeks' flat faces square to the pin keep the corners of the hole (a
// square or so of them at the pin's radius), the walls between them are
// gone. So a line one part rings full (kHousingWiderArcDeg) is a pin line
// where the other part's vertices on faces square to it (within
// kCheekSquareDeg) lie at the ring's radius (within kCheekHoleTol of it) on
// both sides of the ring along the line, and on each side surround it (at
// least kCheekHoleCorners, no gap between them round the line of half a
// turn or more): the holes of both cheeks, one each side of the boss. An
// edge of the other part passing the ring, or a face beside it, surrounds
// nothing; a collar or a cover on the ring's part lies on one side only.
constexpr double kCheekSquareDeg = 15.0;
constexpr double kCheekHoleTol = 0.2;
constexpr std::size_t kCheekHoleCorners = 3;

bool cheek_holes(MeshRef part, const Vec3& axis, const Vec3& point, double radius) {
  const double square = std::cos(kCheekSquareDeg * kPi / 180.0);
  std::vector<char> on_cheek(static_cast<std::size_t>(part.vertices.rows()), 0);
  for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
    const Vec3 n = facet(part, f).n;
    const double len = n.norm();
    if (!(len > 0.0) || std::abs(n.dot(axis)) < square * len) continue;
    for (int k = 0; k < 3; ++k) on_cheek[static_cast<std::size_t>(part.faces(f, k))] = 1;
  }
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  std::array<std::vector<double>, 2> turns;  // below the ring's height, above it
  for (Eigen::Index r = 0; r < part.vertices.rows(); ++r) {
    if (!on_cheek[static_cast<std::size_t>(r)]) continue;
    const Vec3 d = Vec3(part.vertices.row(r).transpose()) - point;
    const double h = d.dot(axis);
    const Vec3 q = d - h * axis;
    if (!(h != 0.0) || std::abs(q.norm() - radius) > kCheekHoleTol * radius) continue;
    turns[h > 0.0 ? 1 : 0].push_back(std::atan2(q.dot(v), q.dot(u)));
  }
  return std::all_of(turns.begin(), turns.end(), [](std::vector<double>& t) {
    if (t.size() < kCheekHoleCorners) return false;
    std::sort(t.begin(), t.end());
    double widest = t.front() + 2.0 * kPi - t.back();
    for (std::size_t k = 1; k < t.size(); ++k) widest = std::max(widest, t[k] - t[k - 1]);
    return widest < kPi;
  });
}

// Whether a line (`axis` through `point`, its ring `radius`) runs along
// one of the `taken` lines: within kTakenLineDeg of its direction, passing
// within `taken.radius_ratio` rings of it.
bool on_taken_line(const Vec3& axis, const Vec3& point, double radius, const TakenLines& taken) {
  const double within = std::cos(kTakenLineDeg * kPi / 180.0);
  return std::any_of(taken.lines.begin(), taken.lines.end(), [&](const TakenLine& t) {
    const Vec3 off = point - t.point;
    return std::abs(t.axis.dot(axis)) >= within &&
           (off - off.dot(t.axis) * t.axis).norm() <= taken.radius_ratio * radius;
  });
}

// The pin line of a boss whose ring one part keeps and whose cheeks' holes
// the other keeps only as outlines (cheek_holes), or none. The ring is its
// part's fullest wall about a direction that part's walls curve about
// (own_fullest_line: no bolt pattern), not along either part's length nor
// along another turning joint of either part (`taken`).
std::optional<KnuckleAxis> cheek_pin(MeshRef child, MeshRef parent, const TakenLines& taken) {
  RoundLines zone(child, parent);
  const std::optional<Vec3> long_child = long_direction(child), long_parent = long_direction(parent);
  for (const bool ring_child : {true, false}) {
    for (const Vec3& d : zone.curving(ring_child)) {
      if (along_long(d, long_child) || along_long(d, long_parent)) continue;
      const auto line = own_fullest_line(zone, d, ring_child);
      if (!line) continue;
      const double arc = ring_child ? line->child_arc_deg : line->parent_arc_deg;
      const double radius = ring_child ? line->child_radius : line->parent_radius;
      if (!(arc >= kHousingWiderArcDeg) || !(radius > 0.0)) continue;
      if (on_taken_line(line->axis, line->point, radius, taken)) continue;
      if (cheek_holes(ring_child ? parent : child, line->axis, line->point, radius)) return line;
    }
  }
  return std::nullopt;
}

// A coarse export of a motor housing and its neighbour: the facets of the
// housing's round end cap and of the neighbour's round seat are cut so long
// that their normals vote no line, but their corners still stand on circles
// about the joint's line (vertex_rings.hpp), on the faces square to it (the
// cap, the seat: within kRingSquareDeg). So, along an axis either part is
// drawn square to (the world's, or that of its least box: parts are drawn
// square to their joints), a line is a pin line where both parts' corners
// on faces across it, in the zone where they meet, ring one centre: each
// ring in at least kRingMinBins angular bins with no gap wider than
// kRingGapDeg, one of the two nearly closed (kRingFullGapDeg), their radii
// within kRingRadiusRatio, each above kCoarsePinShare of the smaller part's
// diagonal (a housing's; a smaller pin is the polygon reading's, and a
// screw's rim is small beside the parts it holds), and one part's face
// across the line covering the centre (a closed end: a screw's hole is open
// through both parts). Two
// round bodies merely overlapping on one line ring nothing so: their walls'
// corners are no faces across it. Refused: a
// line along either part's length or along another turning joint of
// either part (as cheek_pin), a second ringed centre of the direction
// standing apart (a bolt pattern), and rings about a line across through
// the same point too, on both parts, at their rings' radii (a ball). Only a
// coarse zone is read so (at most kRingMaxCorners corners of each part): a
// finer cut keeps its walls, which the readings above judge, and every two
// corners cost a vote.
constexpr std::size_t kRingMaxCorners = 400;
constexpr int kRingMinBins = 8;
constexpr double kRingGapDeg = 90.0;
constexpr double kRingFullGapDeg = 60.0;
constexpr double kRingRadiusRatio = 3.0;
constexpr double kRingSquareDeg = 15.0;

struct CornerRingLine {
  Vec3 axis;
  Vec2 centre;
  CornerRing child, parent;
  double votes = 0.0;
};

std::optional<KnuckleAxis> corner_ring_pin(MeshRef child, MeshRef parent, const TakenLines& taken) {
  const auto met = meeting_box(child, parent, 0.0, true, 0.0);
  if (!met) return std::nullopt;
  // A part's corners in the zone, each with the facets it is a corner of.
  struct Corners {
    std::vector<Vec3> at;
    std::vector<std::vector<Vec3>> normals;
  };
  const auto corners_of = [&](MeshRef part) {
    Corners out;
    std::vector<std::ptrdiff_t> index(static_cast<std::size_t>(part.vertices.rows()), -1);
    for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
      const Vec3 n = facet(part, f).n;
      for (int k = 0; k < 3; ++k) {
        const auto r = static_cast<std::size_t>(part.faces(f, k));
        if (index[r] < 0) {
          const Vec3 q = part.vertices.row(static_cast<Eigen::Index>(r)).transpose();
          if (!met->box.holds(q)) continue;
          index[r] = static_cast<std::ptrdiff_t>(out.at.size());
          out.at.push_back(q);
          out.normals.emplace_back();
        }
        out.normals[static_cast<std::size_t>(index[r])].push_back(n);
      }
    }
    return out;
  };
  const Corners cc = corners_of(child), cp = corners_of(parent);
  const auto readable = [](const Corners& c) {
    return c.at.size() >= static_cast<std::size_t>(kRingMinBins) && c.at.size() <= kRingMaxCorners;
  };
  if (!readable(cc) || !readable(cp)) return std::nullopt;
  // The corners of facets square to `d` (an end face, a seat, a shoulder
  // across the line), seen along it.
  const double square = std::cos(kRingSquareDeg * kPi / 180.0);
  const auto on_faces_across = [&](const Corners& c, const Vec3& d, const Plane& plane) {
    std::vector<Vec2> out;
    for (std::size_t i = 0; i < c.at.size(); ++i)
      if (std::any_of(c.normals[i].begin(), c.normals[i].end(), [&](const Vec3& n) {
            const double len = n.norm();
            return len > 0.0 && std::abs(n.dot(d)) >= square * len;
          }))
        out.push_back(plane.at(c.at[i]));
    return out;
  };
  // Whether a facet of the part square to `d`, reaching into the zone,
  // covers `centre` as seen along `d`: a closed round end, no hole.
  const auto caps = [&](MeshRef part, const Vec3& d, const Plane& plane, const Vec2& centre) {
    for (Eigen::Index f = 0; f < part.faces.rows(); ++f) {
      const Facet t = facet(part, f);
      const double len = t.n.norm();
      if (!(len > 0.0) || std::abs(t.n.dot(d)) < square * len) continue;
      if (!met->box.holds(t.a) && !met->box.holds(t.b) && !met->box.holds(t.c)) continue;
      const Vec2 a = plane.at(t.a), b = plane.at(t.b), c = plane.at(t.c);
      const double s1 = cross2(b - a, centre - a), s2 = cross2(c - b, centre - b), s3 = cross2(a - c, centre - c);
      if ((s1 >= 0.0 && s2 >= 0.0 && s3 >= 0.0) || (s1 <= 0.0 && s2 <= 0.0 && s3 <= 0.0)) return true;
    }
    return false;
  };
  const double cell = kCentreCell * (met->box.hi - met->box.lo).norm();
  if (!(cell > 0.0) || !std::isfinite(cell)) return std::nullopt;

  const double same = std::cos(kSameDirectionDeg * kPi / 180.0);
  std::vector<Vec3> directions;
  for (const Frame& f : {Frame{}, own_box(child).frame, own_box(parent).frame})
    for (int k = 0; k < 3; ++k) {
      const Vec3 e = geometry::canonical_sign(Vec3(f.axes.col(k)));
      if (std::none_of(directions.begin(), directions.end(), [&](const Vec3& o) { return std::abs(o.dot(e)) >= same; }))
        directions.push_back(e);
    }
  const double smaller = std::min(geometry::extents(child).norm(), geometry::extents(parent).norm());
  const auto rings = [&](const CornerRing& a, const CornerRing& b) {
    const auto holds = [](const CornerRing& r) { return r.bins >= kRingMinBins && r.widest_gap_deg <= kRingGapDeg; };
    if (!holds(a) || !holds(b) || !(std::min(a.widest_gap_deg, b.widest_gap_deg) <= kRingFullGapDeg)) return false;
    const double small = std::min(a.radius, b.radius), large = std::max(a.radius, b.radius);
    return small > kCoarsePinShare * smaller && large <= kRingRadiusRatio * small;
  };

  const std::optional<Vec3> long_child = long_direction(child), long_parent = long_direction(parent);
  std::optional<CornerRingLine> best;
  std::vector<CornerRingLine> lines;
  for (const Vec3& d : directions) {
    if (along_long(d, long_child) || along_long(d, long_parent)) continue;
    const Plane plane = Plane::across(d);
    const std::vector<Vec2> pc = on_faces_across(cc, d, plane), pp = on_faces_across(cp, d, plane);
    std::vector<CornerRingLine> here;
    for (const RingCentre& c : ring_centres({pc, pp}, cell, kCentres)) {
      const CornerRing rc = best_ring(pc, c.centre, cell), rp = best_ring(pp, c.centre, cell);
      if (rings(rc, rp) && (caps(child, d, plane, c.centre) || caps(parent, d, plane, c.centre)))
        here.push_back({d, c.centre, rc, rp, c.votes});
    }
    if (here.empty()) continue;
    // Another ringed centre standing apart from the strongest: a bolt
    // pattern holds the parts, it turns nothing.
    const double apart = std::max(here.front().child.radius, here.front().parent.radius);
    if (std::any_of(here.begin() + 1, here.end(),
                    [&](const CornerRingLine& o) { return (o.centre - here.front().centre).norm() > apart; }))
      continue;
    lines.push_back(here.front());
  }
  // The fullest pair of rings, then the most votes; the first of equals.
  for (const CornerRingLine& l : lines) {
    const auto key = [](const CornerRingLine& x) {
      return std::tuple{std::min(x.child.bins, x.parent.bins), x.votes};
    };
    if (!best || key(l) > key(*best)) best = l;
  }
  if (!best) return std::nullopt;
  const Plane plane = Plane::across(best->axis);
  // The fuller ring, fitted, places the line finer than the vote's cell.
  {
    const bool child_fuller = best->child.widest_gap_deg <= best->parent.widest_gap_deg;
    best->centre = fitted_centre(on_faces_across(child_fuller ? cc : cp, best->axis, plane), best->centre,
                                 child_fuller ? best->child : best->parent);
  }
  double along = 0.0;
  for (const Vec3& q : cc.at) along += q.dot(best->axis);
  for (const Vec3& q : cp.at) along += q.dot(best->axis);
  along /= static_cast<double>(cc.at.size() + cp.at.size());
  const Vec3 point = plane.u * best->centre.x() + plane.v * best->centre.y() + best->axis * along;
  const double radius = std::max(best->child.radius, best->parent.radius);
  if (on_taken_line(best->axis, point, radius, taken)) return std::nullopt;
  // Rings about a line across through the same point too, on both parts and
  // each at its own ring's radius: one sphere, a ball that turns every way.
  for (const Vec3& across : directions) {
    if (std::abs(across.dot(best->axis)) >= same) continue;
    const Plane p2 = Plane::across(across);
    const Vec2 c2 = p2.at(point);
    const CornerRing ac = best_ring(on_faces_across(cc, across, p2), c2, cell),
                     ap = best_ring(on_faces_across(cp, across, p2), c2, cell);
    const auto on_sphere = [](const CornerRing& a, const CornerRing& pin) {
      return a.bins >= kRingMinBins && a.widest_gap_deg <= kRingGapDeg &&
             std::abs(a.radius - pin.radius) <= kBallRadiusTol * pin.radius;
    };
    if (on_sphere(ac, best->child) && on_sphere(ap, best->parent)) return std::nullopt;
  }
  KnuckleAxis k{geometry::canonical_sign(best->axis), point, 360.0 - best->child.widest_gap_deg,
                360.0 - best->parent.widest_gap_deg};
  k.child_radius = best->child.radius;
  k.parent_radius = best->parent.radius;
  k.child_along = k.parent_along = along;
  return k;
}

}  // namespace

std::optional<JointPrediction> knuckle_prediction(std::string_view parent_name, std::string_view child_name,
                                                  MeshRef child, MeshRef parent, const Triple& interface) {
  return knuckle_hinge(parent_name, child_name, child, parent, interface,
                       knuckle_axis(child, parent, KnuckleWalls::facing));
}

TakenLines turning_lines_beside(const std::vector<JointPrediction>& joints, const JointPrediction& j,
                                double radius_ratio) {
  TakenLines taken{{}, radius_ratio};
  for (const JointPrediction& o : joints) {
    if (&o == &j || !o.axis || (o.kind != JointKind::REVOLUTE && o.kind != JointKind::CONTINUOUS)) continue;
    if (o.origin_rpy != Triple{0.0, 0.0, 0.0}) continue;
    if (o.parent != j.parent && o.parent != j.child && o.child != j.parent && o.child != j.child) continue;
    const Vec3 axis(o.axis->at(0), o.axis->at(1), o.axis->at(2));
    if (!(axis.norm() > 0.0)) continue;
    taken.lines.push_back({axis.normalized(), Vec3(o.origin_xyz[0], o.origin_xyz[1], o.origin_xyz[2])});
  }
  return taken;
}

std::size_t turn_coarse_knuckles(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
    if (both_flat(c, p)) return std::nullopt;
    auto k = knuckle_axis_read(c, p, KnuckleWalls::facing, true);
    // A coarse export cuts the shorter of a pin's two walls (the eye of a
    // fork's cheek, a pin's end caught where the boxes meet) to a few
    // sides, and its arc to a third of a turn or so, while the wall that
    // wraps the pin keeps a knuckle's. Read so, the two walls must be a pin
    // in its bore, and a line of another turning joint of either part is
    // refused: a part's housing about the line of its other joint is that
    // joint's, and two joints of one part on one line are no chain.
    const TakenLines taken = turning_lines_beside(joints, j);
    if (!k)
      k = knuckle_axis_read(c, p, KnuckleWalls::facing, true, ArcNeeds{kKnuckleMinArcDeg, kCoarseOtherArcDeg, true},
                            taken);
    // The two readings below ask less of a wall than a knuckle's, so a
    // pair the bare-socket reading takes is left to it: two lines crossing
    // beyond a cross piece drawn with no mesh are two hinges, of which a
    // polygon or a cheek would read only one.
    // A small pin cut to a few sides (see ArcNeeds::polygon), read as a pin
    // in its bore only.
    if (!k) {
      ArcNeeds polygon;
      polygon.polygon = true;
      k = knuckle_axis_read(c, p, KnuckleWalls::facing, true, polygon, taken);
      if (k && !small_pin_in_bore(c, p, *k)) k.reset();
      if (k && reads_bare_socket(c, p)) return std::nullopt;
    }
    // A boss's ring whose fork's cheeks keep only their holes' outlines.
    if (!k)
      if (const auto pin = cheek_pin(c, p, taken)) {
        if (reads_bare_socket(c, p)) return std::nullopt;
        return knuckle_hinge(parent.mesh.name, child.mesh.name, c, p, j.origin_xyz, pin);
      }
    // Corners on circles about one line on both parts, the walls between
    // them cut too long to vote it.
    if (!k)
      if (const auto rung = corner_ring_pin(c, p, taken)) {
        if (reads_bare_socket(c, p)) return std::nullopt;
        return knuckle_hinge(parent.mesh.name, child.mesh.name, c, p, j.origin_xyz, rung);
      }
    // A coarse pin or bore is one round surface: on at least one of the
    // parts its sides all face out from the line, or all into it. Broad
    // flat sides turned both ways about a line are a box's faces round it
    // (a sensor on its mount), not a wall round a pin.
    if (!k || std::max(std::abs(k->child_outward), std::abs(k->parent_outward)) < kCoarseWallOneWay)
      return std::nullopt;
    return knuckle_hinge(parent.mesh.name, child.mesh.name, c, p, j.origin_xyz, k);
  });
}

}  // namespace kinemora::joints
