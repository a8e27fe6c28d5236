// The exact union's CGAL code lives in this file alone: it is slow to compile.
#include "kinemora/geometry/mesh_union.hpp"

#include <array>
#include <exception>
#include <iterator>
#include <list>
#include <set>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::geometry {
namespace {

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Solid = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The shell as a CGAL surface mesh in `solid` (filled in place: surface
// meshes are never moved here, their point maps would not follow), or false
// and the reason it is no solid.
bool solid_of(const TriMesh& shell, Solid& solid, std::string& why) {
  std::vector<Kernel::Point_3> points;
  points.reserve(static_cast<std::size_t>(shell.num_vertices()));
  for (Eigen::Index v = 0; v < shell.vertices.rows(); ++v)
    points.emplace_back(shell.vertices(v, 0), shell.vertices(v, 1), shell.vertices(v, 2));
  std::vector<std::array<std::size_t, 3>> polygons;
  polygons.reserve(static_cast<std::size_t>(shell.num_faces()));
  for (Eigen::Index f = 0; f < shell.faces.rows(); ++f) {
    const std::array<std::size_t, 3> tri{static_cast<std::size_t>(shell.faces(f, 0)), static_cast<std::size_t>(shell.faces(f, 1)),
                                         static_cast<std::size_t>(shell.faces(f, 2))};
    // Compares indices, not positions or area: a sliver with three distinct indices passes here.
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
      why = "has a degenerate face";
      return false;
    }
    polygons.push_back(tri);
  }
  // Has to precede the conversion below, which requires a soup that forms a polygon mesh.
  if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) {
    why = "is not a manifold polygon mesh";
    return false;
  }
  PMP::polygon_soup_to_polygon_mesh(points, polygons, solid);
  // Closedness comes first because the orientation and volume tests further down are only defined
  // for a closed mesh.
  if (!CGAL::is_closed(solid)) {
    why = "is not closed";
    return false;
  }
  if (PMP::does_self_intersect(solid)) {
    why = "intersects itself";
    return false;
  }
  // A closed shell wound inward bounds the outside; turn it before judging.
  if (!PMP::is_outward_oriented(solid)) PMP::reverse_face_orientations(solid);
  if (!PMP::does_bound_a_volume(solid)) {
    why = "does not bound a volume";
    return false;
  }
  return true;
}

// Rounds the exact coordinates to doubles and renumbers the live vertices densely from 0. Distinct
// exact points that round to the same doubles still keep separate rows.
TriMesh to_mesh(const Solid& solid) {
  // Removed vertices keep their slots until garbage collection, so a live vertex's idx() can
  // exceed the live count: with 8 live and 3 removed, ids run up to 10. Sizing by the live count
  // alone would write out of bounds.
  std::vector<std::int64_t> index(solid.number_of_vertices() + solid.number_of_removed_vertices(), -1);
  Vertices v(static_cast<Eigen::Index>(solid.number_of_vertices()), 3);
  Eigen::Index n = 0;
  for (const auto vd : solid.vertices()) {
    const auto& p = solid.point(vd);
    v(n, 0) = CGAL::to_double(p.x());
    v(n, 1) = CGAL::to_double(p.y());
    v(n, 2) = CGAL::to_double(p.z());
    index[static_cast<std::size_t>(vd.idx())] = n++;
  }
  Faces f(static_cast<Eigen::Index>(solid.number_of_faces()), 3);
  Eigen::Index r = 0;
  for (const auto fd : solid.faces()) {
    int k = 0;
    for (const auto vd : CGAL::vertices_around_face(solid.halfedge(fd), solid)) {
      if (k < 3) f(r, k) = index[static_cast<std::size_t>(vd.idx())];
      ++k;
    }
    // The row is kept only for a face of exactly three corners; otherwise r stays put, the next
    // face overwrites the row, and the resize below trims what is left over.
    if (k == 3) ++r;
  }
  f.conservativeResize(r, 3);
  return TriMesh{std::move(v), std::move(f)};
}

}  // namespace

// Gathers the shells of all meshes as checked solids first, then folds them together, so a bad
// shell refuses the whole union before any corefinement is done. With a single shell the fold loop
// does not run and that shell itself is returned, oriented outward.
UnionResult exact_union(MeshList meshes) {
  UnionResult out;
  try {
    std::list<Solid> solids;  // a list: elements never move
    for (std::size_t m = 0; m < meshes.size(); ++m) {
      const MeshRef mesh = meshes[m];
      if (mesh.empty()) continue;
      // Welding goes first so that corners stored as separate rows can share an index, which is
      // what connects faces into one shell. The copy is needed because a MeshRef owns nothing.
      const std::vector<TriMesh> shells = split_components(weld_vertices(mesh.copy()));
      for (std::size_t s = 0; s < shells.size(); ++s) {
        std::string why;
        if (!solid_of(shells[s], solids.emplace_back(), why)) {
          out.refusal = "mesh " + std::to_string(m) + " shell " + std::to_string(s) + " " + why;
          return out;
        }
      }
    }
    if (solids.empty()) {
      out.refusal = "no solid to unite";
      return out;
    }
    // Folded into the first solid in place, one shell at a time.
    Solid& acc = solids.front();
    // Numbers shells across all meshes, unlike the per-mesh number in the refusal above: if mesh 0
    // has two shells and mesh 1 has one, the latter is shell 2 here.
    std::size_t k = 0;
    for (auto it = std::next(solids.begin()); it != solids.end(); ++it) {
      ++k;
      // acc is both operand and output, and corefinement also refines *it, so neither keeps its
      // input form. After a false return acc is not used again.
      if (!PMP::corefine_and_compute_union(acc, *it, acc)) {
        out.refusal = "the union with shell " + std::to_string(k) + " is not manifold";
        return out;
      }
    }
    out.mesh = to_mesh(acc);
  } catch (const std::exception& e) {
    // Keeps the result to either a mesh or a refusal, never both.
    out.mesh.reset();
    out.refusal = std::string("the union failed: ") + e.what();
  }
  return out;
}

// A tetrahedron gives 4 - 6 + 4 = 2, and two separate ones give 4, since the value adds up over
// shells. Repeated faces each count, while their edges count once.
std::int64_t euler_characteristic(MeshRef mesh) {
  std::set<std::int64_t> used;
  std::set<std::pair<std::int64_t, std::int64_t>> edges;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = mesh.faces(f, k), b = mesh.faces(f, (k + 1) % 3);
      used.insert(a);
      // Ordering the pair makes the two directions of a shared edge, such as (3, 7) and (7, 3), a
      // single entry.
      edges.insert(std::minmax(a, b));
    }
  return static_cast<std::int64_t>(used.size()) - static_cast<std::int64_t>(edges.size()) + mesh.faces.rows();
}

}  // namespace kinemora::geometry
