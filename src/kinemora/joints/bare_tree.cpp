/*
 * Rebuilds a contact tree in two stages. The first reads part pairs the tree left unjoined: boxes
 * thin them out, then flat faces, or failing those a socket, make a pair a candidate. These
 * readings run in parallel and depend only on the meshes, so swaps cannot change them. The second
 * stage is serial and order-dependent: it takes candidates by rising gap, closes a loop in the
 * current tree with each, and cuts one contact of that loop. The edge map, the walk over it and
 * the set of contacts put in must therefore stay in step from one swap to the next.
 */
#include "kinemora/joints/bare_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/flat_rings.hpp"
#include "kinemora/joints/pin_bores.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;

// How far apart two boxes stand (0 where they overlap).
double box_gap(const Eigen::Vector3d& alo, const Eigen::Vector3d& ahi, const Eigen::Vector3d& blo,
               const Eigen::Vector3d& bhi) {
  // On an axis where the boxes overlap both differences are at most 0 and the clamp drops them.
  // Boxes 3 apart in x, 4 apart in y and overlapping in z give (3, 4, 0), a gap of 5.
  const Eigen::Vector3d out = (alo - bhi).cwiseMax(blo - ahi).cwiseMax(0.0);
  return out.norm();
}

// The two points where the parts come nearest, a vertex of each.
std::pair<Eigen::Vector3d, Eigen::Vector3d> nearest_vertices(geometry::MeshRef a, geometry::MeshRef b) {
  // Both meshes need at least one vertex, which the callers ensure by never pairing an empty one.
  // On equal distances the lowest vertex index of the first part wins, so the result is
  // repeatable.
  const geometry::KdTree tree(b.vertices);
  const geometry::NearestResult found = tree.nearest(a.vertices);
  std::size_t best = 0;
  for (std::size_t r = 1; r < found.distance.size(); ++r)
    if (found.distance[r] < found.distance[best]) best = r;
  return {a.vertices.row(static_cast<Eigen::Index>(best)).transpose(), tree.point(found.index[best])};
}

// Whether some part but a and b comes within `reach` of the segment
// between the two's nearest points: the gap holds a part, not a cross
// piece left out.
bool gap_holds_part(geometry::MeshList meshes, std::size_t a, std::size_t b, double reach,
                    const std::vector<Eigen::Vector3d>& lo, const std::vector<Eigen::Vector3d>& hi) {
  const auto [pa, pb] = nearest_vertices(meshes[a], meshes[b]);
  const Eigen::Vector3d d = pb - pa, slo = pa.cwiseMin(pb).array() - reach, shi = pa.cwiseMax(pb).array() + reach;
  const double length2 = d.squaredNorm();
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    if (m == a || m == b || meshes[m].vertices.rows() == 0) continue;
    // A vertex within reach of the segment must lie in the segment's box grown by reach, so this
    // quick test drops no part that the vertex loop would have found.
    if ((lo[m].array() > shi.array()).any() || (hi[m].array() < slo.array()).any()) continue;
    for (Eigen::Index r = 0; r < meshes[m].vertices.rows(); ++r) {
      const Eigen::Vector3d v = meshes[m].vertices.row(r).transpose();
      // Clamping keeps the foot of the perpendicular between the two end points. Where these
      // coincide, t stays 0 and the test becomes the distance to that one point.
      const double t = length2 > 0.0 ? std::clamp((v - pa).dot(d) / length2, 0.0, 1.0) : 0.0;
      if ((v - pa - t * d).norm() <= reach) return true;
    }
  }
  return false;
}

// A pair that passed a reading. The gap both orders the candidates and becomes the distance of the
// contact put in.
struct Read {
  ContactPair pair;
  double gap = 0.0;
  double radius = 0.0;
};

}  // namespace

features::ContactTree hang_on_bare_faces(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                         int* swaps) {
  // Set before any early return, so a caller reads 0 whenever the tree comes back unchanged.
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  std::map<ContactPair, ContactEdge> edges;
  std::vector<ContactEdge> fallback;
  std::vector<char> apart(n, 0);
  for (const ContactEdge& e : tree.edges) {
    // Edges without a finite distance stay out of the map, so the walk never crosses them and no
    // swap can cut them. They are handed on to swapped_tree at the end.
    if (!std::isfinite(e.distance)) {
      fallback.push_back(e);
      continue;
    }
    edges.emplace(contact_key(e.parent_index, e.child_index), e);
    if (e.distance > tol) apart[static_cast<std::size_t>(e.parent_index)] = apart[static_cast<std::size_t>(e.child_index)] = 1;
  }
  if (std::none_of(apart.begin(), apart.end(), [](char c) { return c != 0; })) return tree;

  std::vector<Eigen::Vector3d> lo(n), hi(n);
  std::vector<double> diagonal(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // The corners of an empty mesh stay unset, so every later use of lo and hi must first rule out
    // a part with no vertices.
    if (meshes[i].vertices.rows() == 0) continue;
    lo[i] = meshes[i].vertices.colwise().minCoeff().transpose();
    hi[i] = meshes[i].vertices.colwise().maxCoeff().transpose();
    diagonal[i] = (hi[i] - lo[i]).norm();
  }
  std::vector<ContactPair> pairs;
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      if ((!apart[a] && !apart[b]) || meshes[a].vertices.rows() == 0 || meshes[b].vertices.rows() == 0) continue;
      const ContactPair key = contact_key(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
      if (edges.count(key)) continue;
      // The larger diagonal is the loose bound that suits both readings. With diagonals of 0.3 and
      // 0.1, boxes 0.25 apart pass here, but only the flat faces can then accept them, as the
      // socket reading stops at 0.1.
      if (box_gap(lo[a], hi[a], lo[b], hi[b]) > std::max(diagonal[a], diagonal[b])) continue;
      pairs.push_back(key);
    }
  if (pairs.empty()) return tree;

  // Each part's faces once, for the parts some pair asks about.
  std::vector<char> asked(n, 0);
  for (const ContactPair& p : pairs) asked[static_cast<std::size_t>(p.first)] = asked[static_cast<std::size_t>(p.second)] = 1;
  std::vector<std::vector<FlatRing>> faces(n);
  parallel_for_index(n, [&](std::size_t i) {
    if (asked[i]) faces[i] = bare_bearing_faces(meshes[i]);
  });
  std::vector<std::optional<Read>> read(pairs.size());
  parallel_for_index(pairs.size(), [&](std::size_t k) {
    const auto a = static_cast<std::size_t>(pairs[k].first), b = static_cast<std::size_t>(pairs[k].second);
    // A flat-face reading settles the pair: if a third part fills the gap, the pair is dropped
    // without trying the socket.
    const std::optional<double> radius = bare_flat_faces(meshes[a], faces[a], meshes[b], faces[b]);
    if (radius) {
      if (!gap_holds_part(meshes, a, b, *radius, lo, hi))
        read[k] = Read{pairs[k], least_vertex_gap(meshes[a], meshes[b]), *radius};
      return;
    }
    // A socket across a gap wider than the tolerance: the pair stands apart
    // as no contact does, its bearings facing each other with nothing
    // between. The socket's ring is at least as wide as the gap and no wider
    // than the smaller part, so boxes farther apart than that read none.
    if (box_gap(lo[a], hi[a], lo[b], hi[b]) > std::min(diagonal[a], diagonal[b])) return;
    const double gap = least_vertex_gap(meshes[a], meshes[b]);
    if (gap > tol && reads_bare_socket(meshes[a], meshes[b]) && !gap_holds_part(meshes, a, b, gap, lo, hi))
      read[k] = Read{pairs[k], gap, gap};
  });
  std::vector<Read> candidates;
  for (const auto& r : read)
    if (r) candidates.push_back(*r);
  if (candidates.empty()) return tree;
  // The pairs are distinct, so breaking ties on them gives one total order, and the swaps come out
  // the same on every run.
  std::sort(candidates.begin(), candidates.end(),
            [](const Read& x, const Read& y) { return std::tie(x.gap, x.pair) < std::tie(y.gap, y.pair); });

  // Whether a tree contact's own two parts show a socket, asked once each.
  std::map<ContactPair, bool> socket;
  // The answer depends on the two meshes alone, so it stays valid while swaps change the tree.
  const auto shows_socket = [&](const ContactPair& p) {
    const auto it = socket.find(p);
    if (it != socket.end()) return it->second;
    const bool reads = reads_bare_socket(meshes[static_cast<std::size_t>(p.first)], meshes[static_cast<std::size_t>(p.second)]);
    socket.emplace(p, reads);
    return reads;
  };
  // Parts nearer than this touch (features::pair_contact's close band).
  const double touching = 2.0 * features::kCloseShare * tol;
  std::vector<ContactSwap> made;
  std::set<ContactPair> put_in;
  std::vector<ContactPair> path;
  ContactWalk w = walk_contacts(n, tree.root, edges);
  for (const Read& c : candidates) {
    const std::int64_t a = c.pair.first, b = c.pair.second;
    // A negative depth marks a part the walk from the root did not reach. With no path between the
    // two there is no loop to cut, and joining them would not be a swap.
    if (w.depth[static_cast<std::size_t>(a)] < 0 || w.depth[static_cast<std::size_t>(b)] < 0) continue;
    contact_path(w, a, b, path);
    std::vector<ContactPair> wide;
    for (const ContactPair& p : path)
      if (!put_in.count(p) && edges.at(p).distance > touching) wide.push_back(p);
    // The distances are crossed over to sort widest first, while equal distances fall back to the
    // lower pair. If the widest contact, at 0.09, shows a socket and the next, at 0.05, shows
    // none, the one at 0.05 is cut.
    std::stable_sort(wide.begin(), wide.end(), [&](const ContactPair& x, const ContactPair& y) {
      return std::tie(edges.at(y).distance, x) < std::tie(edges.at(x).distance, y);
    });
    std::optional<ContactPair> cut;
    for (const ContactPair& p : wide)
      if (!shows_socket(p)) {
        cut = p;
        break;
      }
    // A candidate with nothing to cut is passed over for good, even if a later swap changes its
    // loop.
    if (!cut) continue;
    const features::ContactMeasurement m =
        features::pair_contact(meshes[static_cast<std::size_t>(a)], meshes[static_cast<std::size_t>(b)]);
    ContactEdge put{a, b, m.interface_xyz, c.gap};
    // The cut edge must be copied before the erase, since looking it up afterwards would throw.
    // One contact out and one in on the same loop keeps the parts connected and the edge count
    // unchanged.
    made.push_back(ContactSwap{*cut, edges.at(*cut), c.pair});
    edges.erase(*cut);
    edges.emplace(c.pair, put);
    put_in.insert(c.pair);
    // Depths and paths from the old walk no longer hold after a swap, so the next candidate needs
    // a fresh one.
    w = walk_contacts(n, tree.root, edges);
  }
  if (swaps) *swaps = static_cast<int>(made.size());
  if (made.empty()) return tree;
  return swapped_tree(tree, n, tree.root, edges, fallback, made);
}

}  // namespace kinemora::joints
