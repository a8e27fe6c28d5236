/*
 * Exchanges tree contacts for loop contacts one at a time, working on a map of the tree's finite
 * edges. Candidates are taken in a fixed order; each closes a loop with the path between its two
 * parts, and the widest contact on that path is the one that may give way. The walk over the map
 * supplies both paths and depths, so it has to be rebuilt after every swap before the next
 * candidate is read.
 */
#include "kinemora/joints/pin_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/pin_bores.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;

// Whether the two parts show a pin-bore knuckle, the deeper one the child.
bool pin_bores_between(geometry::MeshList meshes, const ContactWalk& w, std::int64_t a, std::int64_t b) {
  // pin_bore_knuckle takes the child first, so the part with the greater depth ends up in b; at
  // equal depth the order given stands.
  if (w.depth[static_cast<std::size_t>(a)] > w.depth[static_cast<std::size_t>(b)]) std::swap(a, b);
  const geometry::MeshRef parent = meshes[static_cast<std::size_t>(a)], child = meshes[static_cast<std::size_t>(b)];
  return pin_bore_knuckle(child, parent).has_value();
}

}  // namespace

features::ContactTree hang_on_pin_bores(const features::ContactTree& tree, geometry::MeshList meshes, int* swaps) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  std::map<ContactPair, ContactEdge> edges;
  std::vector<ContactEdge> fallback;
  for (const ContactEdge& e : tree.edges) {
    // Edges without a finite distance stay out of the map, so no path can run over them and none
    // can be cut; they are only handed on to swapped_tree.
    if (std::isfinite(e.distance)) edges.emplace(contact_key(e.parent_index, e.child_index), e);
    else fallback.push_back(e);
  }
  std::vector<ContactEdge> candidates;
  for (const ContactEdge& l : tree.loops)
    if (l.distance > 0.0 && std::isfinite(l.distance)) candidates.push_back(l);
  // Equal distances are settled by the pair key, because an earlier swap changes the paths that
  // later candidates see.
  std::sort(candidates.begin(), candidates.end(), [](const ContactEdge& x, const ContactEdge& y) {
    const ContactPair kx = contact_key(x.parent_index, x.child_index), ky = contact_key(y.parent_index, y.child_index);
    return std::tie(x.distance, kx) < std::tie(y.distance, ky);
  });

  std::vector<ContactSwap> made;
  std::vector<ContactPair> path;
  ContactWalk w = walk_contacts(n, tree.root, edges);
  for (const ContactEdge& l : candidates) {
    const std::int64_t a = l.parent_index, b = l.child_index;
    if (w.depth[static_cast<std::size_t>(a)] < 0 || w.depth[static_cast<std::size_t>(b)] < 0) continue;
    contact_path(w, a, b, path);
    std::optional<ContactPair> widest;
    for (const ContactPair& p : path)
      if (!widest || edges.at(p).distance > edges.at(*widest).distance) widest = p;
    // A loop contact at 0.002 needs a widest path contact of at least 0.004 to go on. This cheap
    // comparison comes before the two mesh tests.
    if (!widest || !(edges.at(*widest).distance >= kPinWiderRatio * l.distance)) continue;
    if (!pin_bores_between(meshes, w, a, b)) continue;
    if (pin_bores_between(meshes, w, widest->first, widest->second)) continue;
    const ContactPair put = contact_key(a, b);
    // The edge is copied into the record before the erase, since edges.at would throw for it
    // afterwards.
    made.push_back(ContactSwap{*widest, edges.at(*widest), put});
    edges.erase(*widest);
    edges.emplace(put, l);
    w = walk_contacts(n, tree.root, edges);
  }
  if (swaps) *swaps = static_cast<int>(made.size());
  if (made.empty()) return tree;
  return swapped_tree(tree, n, tree.root, edges, fallback, made);
}

}  // namespace kinemora::joints
