#include "kinemora/joints/coaxial_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/apart_coaxial.hpp"
#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;

// Whether child, seated back along a line it was slid along, reads a hinge
// on parent about the contact's point; with `clear`, only a slide that
// leaves the two clear of each other along the line.
bool seats_back(geometry::MeshList meshes, std::int64_t child, std::int64_t parent, const Triple& at,
                bool clear) {
  JointPrediction j;
  j.origin_xyz = at;
  return apart_coaxial_hinge(j, meshes[static_cast<std::size_t>(child)], meshes[static_cast<std::size_t>(parent)],
                             clear ? ApartSlide::clear : ApartSlide::any)
      .has_value();
}

}  // namespace

features::ContactTree hang_on_coaxial_lines(const features::ContactTree& tree, geometry::MeshList meshes,
                                            const PartCurves& curves, int* swaps) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  if (n < 3 || tree.loops.empty()) return tree;
  std::map<ContactPair, ContactEdge> edges;
  std::vector<ContactEdge> fallback;
  for (const ContactEdge& e : tree.edges) {
    if (std::isfinite(e.distance)) edges.emplace(contact_key(e.parent_index, e.child_index), e);
    else fallback.push_back(e);
  }
  // Parts slid clear of each other stand apart: a loop contact whose parts
  // touch, as the tree measured it, is not read (most of them, and the
  // reading is costly on large parts).
  std::vector<double> diagonal(n, -1.0);
  const auto small = [&](std::int64_t a, std::int64_t b) {
    for (const std::int64_t k : {a, b})
      if (diagonal[static_cast<std::size_t>(k)] < 0.0)
        diagonal[static_cast<std::size_t>(k)] = geometry::box_diagonal(meshes[static_cast<std::size_t>(k)].vertices);
    return std::min(diagonal[static_cast<std::size_t>(a)], diagonal[static_cast<std::size_t>(b)]);
  };
  std::vector<ContactEdge> candidates;
  for (const ContactEdge& l : tree.loops)
    if (std::isfinite(l.distance) && curves.may_curve(static_cast<std::size_t>(l.parent_index)) &&
        curves.may_curve(static_cast<std::size_t>(l.child_index)) &&
        l.distance > kApartLeastShare * small(l.parent_index, l.child_index))
      candidates.push_back(l);
  if (candidates.empty()) return tree;
  std::sort(candidates.begin(), candidates.end(), [](const ContactEdge& x, const ContactEdge& y) {
    const ContactPair kx = contact_key(x.parent_index, x.child_index), ky = contact_key(y.parent_index, y.child_index);
    return std::tie(x.distance, kx) < std::tie(y.distance, ky);
  });

  // Whether a tree contact shows a turning axis, asked once per contact.
  std::map<ContactPair, bool> turning;
  const auto turns = [&](std::int64_t parent, std::int64_t child, const Triple& at) {
    const ContactPair k = contact_key(parent, child);
    if (const auto it = turning.find(k); it != turning.end()) return it->second;
    const geometry::MeshRef c = meshes[static_cast<std::size_t>(child)], p = meshes[static_cast<std::size_t>(parent)];
    bool shown = interface_axis(c, p).has_value();
    if (!shown && !curves.both_flat(static_cast<std::size_t>(child), static_cast<std::size_t>(parent))) {
      shown = knuckle_axis(c, p).has_value() || knuckle_axis(p, c).has_value();
      if (!shown && curves.may_curve(static_cast<std::size_t>(child)) &&
          curves.may_curve(static_cast<std::size_t>(parent)))
        shown = seats_back(meshes, child, parent, at, false) || seats_back(meshes, parent, child, at, false);
    }
    turning.emplace(k, shown);
    return shown;
  };

  std::vector<ContactSwap> made;
  std::set<ContactPair> put_in;
  ContactWalk w = walk_contacts(n, tree.root, edges);
  // The part of candidate `i` a swap would re-hang, tried deeper first, and
  // the contact it would drop, where the tree as it stands lets it swap.
  const auto swappable = [&](std::size_t i, bool deeper_first) -> std::optional<std::int64_t> {
    const std::int64_t a = candidates[i].parent_index, b = candidates[i].child_index;
    if (w.depth[static_cast<std::size_t>(a)] < 0 || w.depth[static_cast<std::size_t>(b)] < 0) return std::nullopt;
    const bool b_deeper = w.depth[static_cast<std::size_t>(b)] >= w.depth[static_cast<std::size_t>(a)];
    const std::int64_t v = b_deeper == deeper_first ? b : a, x = v == b ? a : b;
    if (v == tree.root || hangs_below(w, x, v)) return std::nullopt;
    const std::int64_t u = w.parent[static_cast<std::size_t>(v)];
    if (u < 0) return std::nullopt;
    const ContactPair drop = contact_key(u, v);
    if (put_in.count(drop) || !edges.count(drop)) return std::nullopt;
    return v;
  };
  // The seated-back reading is the costly part and no swap changes it: read
  // at once, in parallel, for each way round the tree first lets swap (a
  // swap opens few others, which are read where they are asked). By
  // candidate: the reading with its parent side re-hung, then its child's.
  std::vector<std::array<std::int8_t, 2>> seated(candidates.size(), {-1, -1});
  const auto slot = [&](std::size_t i, std::int64_t v) { return v == candidates[i].child_index ? 1 : 0; };
  std::vector<std::pair<std::size_t, std::int64_t>> wanted;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    for (const bool deeper_first : {true, false})
      if (const auto v = swappable(i, deeper_first)) wanted.emplace_back(i, *v);
  std::vector<std::int8_t> read(wanted.size(), 0);
  parallel_for_index(wanted.size(), [&](std::size_t k) {
    const auto [i, v] = wanted[k];
    const std::int64_t x = v == candidates[i].child_index ? candidates[i].parent_index : candidates[i].child_index;
    read[k] = seats_back(meshes, v, x, candidates[i].interface_xyz, true) ? 1 : 0;
  });
  for (std::size_t k = 0; k < wanted.size(); ++k) seated[wanted[k].first][slot(wanted[k].first, wanted[k].second)] = read[k];
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ContactEdge& l = candidates[i];
    const std::int64_t a = l.parent_index, b = l.child_index;
    for (const bool deeper_first : {true, false}) {
      const auto found = swappable(i, deeper_first);
      if (!found) continue;
      const std::int64_t v = *found, x = v == b ? a : b;
      const std::int64_t u = w.parent[static_cast<std::size_t>(v)];
      const ContactPair drop = contact_key(u, v);
      std::int8_t& hinge = seated[i][slot(i, v)];
      if (hinge < 0) hinge = seats_back(meshes, v, x, l.interface_xyz, true) ? 1 : 0;
      if (!hinge) continue;
      if (turns(u, v, edges.at(drop).interface_xyz)) continue;
      const ContactPair put = contact_key(a, b);
      made.push_back(ContactSwap{drop, edges.at(drop), put});
      edges.erase(drop);
      edges.emplace(put, l);
      put_in.insert(put);
      w = walk_contacts(n, tree.root, edges);
      break;
    }
  }
  if (swaps) *swaps = static_cast<int>(made.size());
  if (made.empty()) return tree;
  return swapped_tree(tree, n, tree.root, edges, fallback, made);
}

}  // namespace kinemora::joints
