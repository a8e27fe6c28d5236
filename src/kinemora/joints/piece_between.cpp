#include "kinemora/joints/piece_between.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/contact_walk.hpp"

namespace kinemora::joints {

using features::ContactEdge;

features::ContactTree hang_pieces_between(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                          const std::vector<char>& unshown, const std::vector<char>& moves,
                                          int* swaps) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  if (n < 3 || tree.loops.empty()) return tree;
  const double close = kBetweenCloseShare * tol;

  std::map<ContactPair, double> gaps;
  for (const std::vector<ContactEdge>* list : {&tree.edges, &tree.loops})
    for (const ContactEdge& e : *list)
      if (std::isfinite(e.distance)) gaps.emplace(contact_key(e.parent_index, e.child_index), e.distance);
  const auto gap = [&](std::int64_t a, std::int64_t b) -> std::optional<double> {
    const auto it = gaps.find(contact_key(a, b));
    if (it == gaps.end()) return std::nullopt;
    return it->second;
  };

  std::map<ContactPair, ContactEdge> edges;
  std::set<ContactPair> without_evidence;
  std::vector<ContactEdge> fallback;
  for (std::size_t e = 0; e < tree.edges.size(); ++e) {
    const ContactEdge& edge = tree.edges[e];
    if (!std::isfinite(edge.distance)) {
      fallback.push_back(edge);
      continue;
    }
    const ContactPair k = contact_key(edge.parent_index, edge.child_index);
    edges.emplace(k, edge);
    if (e < unshown.size() && unshown[e]) without_evidence.insert(k);
  }
  std::map<ContactPair, ContactEdge> loops;
  std::set<ContactPair> loop_moves;
  for (std::size_t l = 0; l < tree.loops.size(); ++l) {
    const ContactEdge& loop = tree.loops[l];
    loops.emplace(contact_key(loop.parent_index, loop.child_index), loop);
    if (l < moves.size() && moves[l]) loop_moves.insert(contact_key(loop.parent_index, loop.child_index));
  }
  // A loop contact touching a leaf, by the leaf: the piece's other neighbour.
  std::vector<std::vector<std::int64_t>> loop_ends(n);
  for (const auto& [k, l] : loops) {
    if (!std::isfinite(l.distance)) continue;
    loop_ends[static_cast<std::size_t>(k.first)].push_back(k.second);
    loop_ends[static_cast<std::size_t>(k.second)].push_back(k.first);
  }

  std::vector<double> bulk(n, 0.0);
  std::vector<geometry::Vec3> centre(n, geometry::Vec3::Zero());
  for (std::size_t k = 0; k < n; ++k) {
    if (meshes[k].empty()) continue;
    const geometry::Bounds b = geometry::bounds(meshes[k]);
    const geometry::Vec3 e = b.max - b.min;
    bulk[k] = e.x() * e.y() * e.z();
    centre[k] = 0.5 * (b.min + b.max);
  }
  // The piece's box centre lies between its two neighbours' along the line
  // joining them: a fingertip folded back against its hand's base stands
  // beyond its own finger instead.
  const auto lies_between = [&](std::int64_t piece, std::int64_t a, std::int64_t b) {
    const geometry::Vec3 line = centre[static_cast<std::size_t>(b)] - centre[static_cast<std::size_t>(a)];
    const double length2 = line.squaredNorm();
    if (!(length2 > 0.0)) return false;
    const double t = (centre[static_cast<std::size_t>(piece)] - centre[static_cast<std::size_t>(a)]).dot(line) / length2;
    return t > 0.0 && t < 1.0;
  };
  const auto weighted_depth = [&](const std::map<ContactPair, ContactEdge>& spans) {
    const ContactWalk w = walk_contacts(n, tree.root, spans);
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (w.depth[k] > 0) s += bulk[k] * w.depth[k];
    return s;
  };

  std::set<ContactPair> kept;  // swapped in: never cut later
  std::vector<char> hung_between(n, 0);
  int made = 0;
  for (bool changed = true; changed;) {
    changed = false;
    const ContactWalk w = walk_contacts(n, tree.root, edges);
    std::vector<int> children(n, 0);
    for (std::size_t k = 0; k < n; ++k)
      if (w.parent[k] >= 0) ++children[static_cast<std::size_t>(w.parent[k])];
    for (std::size_t m = 0; m < n && !changed; ++m) {
      const std::int64_t p = w.parent[m];
      if (p < 0 || children[m] != 0 || hung_between[m]) continue;
      const auto piece = static_cast<std::int64_t>(m);
      const auto own = gap(p, piece);
      if (!own || *own > close || !edges.count(contact_key(p, piece))) continue;
      for (const std::int64_t q : loop_ends[m]) {
        // The far neighbour carries the chain on, or is the root: a leaf is
        // the end of a chain, and two ends pressed together (a closed
        // gripper's fingers) are no chain through the piece.
        if (q == p || w.depth[static_cast<std::size_t>(q)] < 0) continue;
        if (q != tree.root && children[static_cast<std::size_t>(q)] == 0) continue;
        const ContactPair mq = contact_key(piece, q);
        if (!loops.count(mq)) continue;
        const auto other = gap(piece, q), across = gap(p, q);
        if (!other || *other > close || !across || *across > close || !(*across > *own && *across > *other)) continue;
        if (!lies_between(piece, p, q)) continue;
        // Hung as it is, the piece turns on something and its other contact
        // shows nothing: the tests read the hang as right.
        if (!without_evidence.count(contact_key(p, piece)) && !loop_moves.count(mq)) continue;
        // The cut: a contact on the loop that showed nothing, never the
        // piece's own.
        struct Cut {
          double depth;
          double gap;
          ContactPair pair;
        };
        std::optional<Cut> best;
        for (const ContactPair& e : contact_path(w, piece, q)) {
          if (e == contact_key(p, piece) || kept.count(e) || !without_evidence.count(e)) continue;
          std::map<ContactPair, ContactEdge> tried = edges;
          tried.erase(e);
          tried.emplace(mq, loops.at(mq));
          const Cut c{weighted_depth(tried), edges.at(e).distance, e};
          if (!best || std::tie(c.depth, best->gap, c.pair) < std::tie(best->depth, c.gap, best->pair)) best = c;
        }
        if (!best) continue;
        loops.emplace(best->pair, edges.at(best->pair));
        edges.erase(best->pair);
        edges.emplace(mq, loops.at(mq));
        loops.erase(mq);
        kept.insert(mq);
        kept.insert(contact_key(p, piece));
        hung_between[m] = 1;
        ++made;
        changed = true;
        break;
      }
    }
  }
  if (swaps) *swaps = made;
  if (made == 0) return tree;
  return oriented_tree(n, tree.root, edges, fallback, tree.loops, loops);
}

}  // namespace kinemora::joints
