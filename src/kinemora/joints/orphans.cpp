/*
 * Finds new parents for parts on fallback edges, using pair probabilities from the graph model.
 * Candidate pairs come from centroid distances and the existing contact edges, and are scored in a
 * single call. Orphans are then attached greedily to the growing set of connected parts, and only
 * at the end are the edges copied with the new parents put in. Until that copy nothing is altered,
 * so each early return can hand back the input edges.
 */
#include "kinemora/joints/orphans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::joints {

namespace {

using features::ContactEdge;

bool is_fallback(const ContactEdge& e) { return e.distance == std::numeric_limits<double>::infinity(); }

// Unordered pairs (smaller, larger) of each part with its k - 1 nearest
// other parts by centroid.
std::set<PartPair> proximity_pairs(geometry::MeshList meshes) {
  const std::size_t n = meshes.size();
  std::vector<geometry::Vec3> centroids(n);
  for (std::size_t i = 0; i < n; ++i) centroids[i] = geometry::area_centroid(meshes[i]);
  // One more than kStructK, since the part itself takes a place in its own order; with two parts k
  // is 2.
  const std::size_t k = std::min(kStructK + 1, n);
  std::set<PartPair> pairs;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto closer = [&](std::size_t a, std::size_t b) {
      const double da = (centroids[a] - centroids[i]).norm(), db = (centroids[b] - centroids[i]).norm();
      return da != db ? da < db : a < b;
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), closer);
    // The first neighbour is normally the part itself and is skipped either way.
    for (std::size_t r = 1; r < k; ++r) {
      const std::size_t j = order[r];
      // Parts sharing a centroid tie at distance 0 and the lower index comes first. If 0 and 1
      // coincide, part 1 finds itself at rank 1 and is skipped here, while the pair (0, 1) still
      // comes from part 0.
      if (j == i) continue;
      pairs.emplace(static_cast<std::int64_t>(std::min(i, j)), static_cast<std::int64_t>(std::max(i, j)));
    }
  }
  return pairs;
}

}  // namespace

std::vector<ContactEdge> reconnect_orphans(const std::vector<AssemblyPart>& parts,
                                           geometry::MeshList meshes,
                                           const std::vector<ContactEdge>& edges, std::int64_t root_index,
                                           const GraphJointModel& model, const InterfaceMeasure& measure_interface) {
  std::vector<std::int64_t> orphans;
  for (const auto& e : edges)
    if (is_fallback(e)) orphans.push_back(e.child_index);
  if (orphans.empty() || parts.size() < 2) return edges;
  if (!model.available()) return edges;

  std::set<PartPair> pair_set = proximity_pairs(meshes);
  for (const auto& e : edges)
    if (!is_fallback(e))
      pair_set.emplace(std::min(e.parent_index, e.child_index), std::max(e.parent_index, e.child_index));
  if (pair_set.empty()) return edges;
  // The set's ascending order carries over to the scoring call and to the tie rule in the search
  // below.
  const std::vector<PartPair> pairs(pair_set.begin(), pair_set.end());

  // Scoring is a second opinion on parts the contacts left hanging: when it
  // fails, the edges stay as the contacts made them.
  std::map<PartPair, double> probs;
  try {
    probs = model.predict_structure(parts, pairs);
  } catch (const std::exception&) {
    return edges;
  }
  if (probs.empty()) return edges;
  // Either order of the pair is accepted, and a pair without a score counts as 0, below the
  // threshold.
  const auto prob = [&](std::int64_t a, std::int64_t b) {
    if (auto it = probs.find({a, b}); it != probs.end()) return it->second;
    if (auto it = probs.find({b, a}); it != probs.end()) return it->second;
    return 0.0;
  };

  // Unplaced orphans are left out, so two of them cannot take each other as parent and form a ring
  // cut off from the root.
  std::set<std::int64_t> connected{root_index};
  for (const auto& e : edges)
    if (!is_fallback(e)) connected.insert(e.child_index);

  std::map<std::int64_t, std::int64_t> new_parent;
  bool moved_any = true;
  // Suppose orphans 4 and 5 score 0.9 together, 5 scores 0.7 with connected part 3, and 4 has no
  // other good pair. The first pass finds nothing for 4 and hangs 5 on 3; the second hangs 4 on 5;
  // the third moves nothing and ends the loop. A placed orphan is not weighed again.
  while (moved_any) {
    moved_any = false;
    for (std::int64_t orphan : orphans) {
      if (new_parent.count(orphan)) continue;
      std::optional<std::int64_t> best;
      double best_p = kStructThreshold;
      for (const auto& [a, b] : pairs) {
        const std::int64_t partner = a == orphan ? b : (b == orphan ? a : -1);
        if (partner < 0 || !connected.count(partner)) continue;
        const double p = prob(a, b);
        if (p >= best_p) {  // NaN never wins
          best = partner;
          best_p = p;
        }
      }
      if (best) {
        new_parent[orphan] = *best;
        connected.insert(orphan);
        moved_any = true;
      }
    }
  }
  if (new_parent.empty()) return edges;
  // Checked only once a move is certain, so a caller without a measurement is served as long as
  // nothing moves.
  if (!measure_interface) throw std::logic_error("re-hanging a part needs an interface measurement");

  std::vector<ContactEdge> out;
  out.reserve(edges.size());
  for (const auto& e : edges) {
    const auto it = is_fallback(e) ? new_parent.find(e.child_index) : new_parent.end();
    if (it == new_parent.end()) {
      out.push_back(e);
      continue;
    }
    // The copy keeps the infinite distance, so is_fallback still holds for a moved edge.
    ContactEdge moved = e;
    moved.parent_index = it->second;
    moved.interface_xyz = measure_interface(meshes.at(static_cast<std::size_t>(it->second)),
                                            meshes.at(static_cast<std::size_t>(e.child_index)));
    out.push_back(moved);
  }
  return out;
}

}  // namespace kinemora::joints
