#include "kinemora/features/contact_tree.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "kinemora/features/box_pairs.hpp"
#include "kinemora/features/root_choice.hpp"
#include "kinemora/features/cross_chain.hpp"
#include "kinemora/features/servo_reparent.hpp"
#include "kinemora/features/structure.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::features {

double contact_tolerance(geometry::MeshList meshes, double rel_tol) {
  double diag = bbox_diagonal(meshes);
  if (diag == 0.0) diag = 1.0;
  // std::max keeps the floor when rel_tol * diag is NaN.
  return std::max(1e-5, rel_tol * diag);
}

double contact_weight(const ContactMeasurement& m, bool drawn_apart) {
  double loose = kLooseWeight * static_cast<double>(m.strength);
  if (drawn_apart) loose = std::max(loose, kEvenWeight * static_cast<double>(m.even_strength));
  return static_cast<double>(m.close_strength) + loose - 1e-6 * m.distance;
}

namespace {

// Measures `pairs` (in (i, j) order) at `tol`, one slot per pair. Every part
// is sampled and indexed once, by the first pair that needs it, and its tree
// given back once its last pair is measured: the pairs are taken in order, a
// wave of kContactWavePairs at a time, so only the trees of the parts being
// measured are held at once, not one per part of the assembly. Within one
// loop over every pair, each thread's share would start far along the list
// and keep the trees of its first parts until the pairs before its share,
// another thread's, were done.
std::vector<ContactMeasurement> measure_pairs(geometry::MeshList meshes,
                                              const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                                              double tol) {
  std::vector<std::atomic<std::size_t>> pending(meshes.size());
  for (const auto& [i, j] : pairs) {
    ++pending[static_cast<std::size_t>(i)];
    ++pending[static_cast<std::size_t>(j)];
  }
  CloudCache cache(meshes, kCloudSamples);
  const auto done_with = [&](std::int64_t part) {
    if (pending[static_cast<std::size_t>(part)].fetch_sub(1, std::memory_order_acq_rel) == 1)
      cache.release(static_cast<std::size_t>(part));
  };
  std::vector<ContactMeasurement> slots(pairs.size());
  // On the threads KINEMORA_THREADS allows, like every per-part loop.
  for (std::size_t first = 0; first < pairs.size(); first += kContactWavePairs) {
    const std::size_t wave = std::min(kContactWavePairs, pairs.size() - first);
    parallel_for_index(wave, [&](std::size_t w) {
      const std::size_t p = first + w;
      const auto [i, j] = pairs[p];
      const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
      slots[p] = pair_contact_cached(cache.tree(a), cache.counted(a), cache.tree(b), cache.counted(b), tol);
      done_with(i);
      done_with(j);
    });
  }
  return slots;
}

}  // namespace

ContactGraph build_contact_graph(geometry::MeshList meshes, double rel_tol) {
  const std::size_t n = meshes.size();
  ContactGraph out;
  out.tol = contact_tolerance(meshes, rel_tol);
  for (std::size_t i = 0; i < n; ++i) out.graph.add_node(static_cast<std::int64_t>(i));

  std::vector<geometry::Bounds> boxes;
  boxes.reserve(n);
  for (const auto& m : meshes) boxes.push_back(geometry::bounds(m));

  // Candidate pairs in (i, j) order; the box gap prunes before any sampling.
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs = box_pairs_within(boxes, out.tol);
  std::vector<ContactMeasurement> slots = measure_pairs(meshes, pairs, out.tol);
  const double tol = out.tol;

  // A part that touches none of its neighbours stands apart at all its
  // joints, as drawn.
  std::vector<bool> touches(n, false);
  for (std::size_t p = 0; p < pairs.size(); ++p)
    if (slots[p].close_strength > 0) {
      touches[static_cast<std::size_t>(pairs[p].first)] = true;
      touches[static_cast<std::size_t>(pairs[p].second)] = true;
    }
  const auto apart = [&](const std::pair<std::int64_t, std::int64_t>& ij) {
    return !touches[static_cast<std::size_t>(ij.first)] || !touches[static_cast<std::size_t>(ij.second)];
  };
  // Such a part's joints may stand opened wider than the tolerance (a view
  // exploded along the joints' lines, a model whose bodies were drawn well
  // clear of each other), while the parts that lie beside it in the pose
  // come within it: its pairs out to kApartReach * tol join the graph too, so
  // the faces across each joint are still a contact the tree can take. The
  // pairs the box sweep at tol did not list are measured now, after the
  // others, at the same tol (its searches reach 2 * tol).
  const std::size_t near_pairs = pairs.size();
  if (std::find(touches.begin(), touches.end(), false) != touches.end()) {
    std::vector<std::pair<std::int64_t, std::int64_t>> wider;
    for (const auto& ij : box_pairs_within(boxes, kApartReach * tol))
      if (apart(ij) && !std::binary_search(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(near_pairs), ij))
        wider.push_back(ij);
    std::vector<ContactMeasurement> wider_slots = measure_pairs(meshes, wider, tol);
    pairs.insert(pairs.end(), wider.begin(), wider.end());
    slots.insert(slots.end(), wider_slots.begin(), wider_slots.end());
  }
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const ContactMeasurement& m = slots[p];
    const bool drawn_apart = apart(pairs[p]);
    if (!(m.distance <= (drawn_apart ? kApartReach * tol : tol))) continue;
    const auto [i, j] = pairs[p];
    geometry::EdgeData data;
    data.weight = contact_weight(m, drawn_apart);
    data.payload = static_cast<std::int64_t>(out.contacts.size());
    out.contacts.push_back(ContactGraph::Contact{i, j, m});
    out.graph.add_edge(i, j, data);
  }
  return out;
}

namespace {

// Parts that no contact joins to the root's: an assembly authored with its
// parts standing further apart than the contact tolerance (a humanoid whose
// shells leave wide gaps at the joints) still shows which part each group
// faces, the one across the least gap. Each group not reached hangs, by its
// part nearest to the parts already hung, from the hung part it faces, then
// is walked from there; the group nearest to what is hung goes first, so a
// chain of groups hangs in its order. Ties go to the pair of least box gap,
// then of least indices. Parts without vertices stay unreached.
//
// One queue holds every (hung, not reached) pair, keyed by its box gap until
// measured and by its surface distance after: a box gap never exceeds the
// distance, so the first measured pair to come out is the least one, and a
// pair is measured only when nothing unmeasured could beat it. The queue
// grows by the pairs of each part as it is hung, so the work stays within
// hung x unreached pairs rather than that many per group. An assembly with
// more pairs standing apart than a full conversion's part ceiling squared
// keeps the root's fallback edges: a scene of loose parts is no tree.
constexpr std::size_t kMaxApartPairs = 2000u * 2000u;

// A group standing off several hung parts about as far (within this share
// of the least gap) hangs from the one it faces evenly across its gap: a
// joint drawn apart leaves its two faces (a hub on its flange) parallel all
// over, while a part beside it comes about as near at one corner or edge.
constexpr double kRivalGapShare = 0.25;
// The band beyond a pair's own gap within which its faces stand evenly, as a
// share of the contact tolerance (the contact graph's even band).
constexpr double kEvenBandShare = 1.5 * kCloseShare;

template <class Walk>
void hang_apart_groups(geometry::MeshList meshes, double tol, std::vector<int>& depth,
                       std::vector<ContactEdge>& edges, const Walk& walk_from) {
  const std::size_t n = meshes.size();
  std::vector<geometry::Bounds> boxes;
  std::vector<bool> usable(n, false);
  boxes.reserve(n);
  std::size_t hung_count = 0, apart_count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    boxes.push_back(geometry::bounds(meshes[k]));
    usable[k] = meshes[k].num_vertices() > 0;
    if (usable[k]) ++(depth[k] >= 0 ? hung_count : apart_count);
  }
  if (apart_count == 0 || hung_count == 0) return;
  if (apart_count > kMaxApartPairs / (hung_count + apart_count)) return;

  struct Candidate {
    double key;      // box gap, or the surface distance once measured
    bool measured;   // after an unmeasured pair of the same key, so that one is measured first
    double box_gap;
    std::size_t hung, apart;
    bool operator>(const Candidate& o) const {
      return std::tie(key, measured, box_gap, hung, apart) > std::tie(o.key, o.measured, o.box_gap, o.hung, o.apart);
    }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  std::map<std::pair<std::size_t, std::size_t>, ContactMeasurement> measured;  // (hung, not reached)
  CloudCache clouds(meshes, kCloudSamples);
  std::vector<bool> queued(n, false);  // hung parts whose pairs are in the queue
  const auto queue_new_hung = [&] {
    for (std::size_t r = 0; r < n; ++r) {
      if (depth[r] < 0 || !usable[r] || queued[r]) continue;
      queued[r] = true;
      for (std::size_t u = 0; u < n; ++u)
        if (depth[u] < 0 && usable[u]) {
          const double gap = aabb_gap(boxes[r], boxes[u]);
          queue.push(Candidate{gap, false, gap, r, u});
        }
    }
  };
  // Of the hung parts standing off `apart` within kRivalGapShare of the
  // least gap (that of `nearest`), the one the most of its surface faces
  // evenly, within kEvenBandShare of tol beyond its own gap; ties go to the
  // nearer, then the lower index.
  const double even_band = kEvenBandShare * tol;
  const auto facing_rival = [&](std::size_t nearest, std::size_t apart) {
    const double least = measured.at({nearest, apart}).distance;
    const double within = (1.0 + kRivalGapShare) * least;
    std::size_t best = nearest;
    std::int64_t best_facing = points_within(clouds.tree(apart), clouds.tree(nearest), least + even_band);
    double best_gap = least;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == nearest || depth[r] < 0 || !usable[r] || !(aabb_gap(boxes[r], boxes[apart]) <= within)) continue;
      auto it = measured.find({r, apart});
      if (it == measured.end())
        it = measured.emplace(std::pair{r, apart}, pair_contact_cached(clouds.tree(r), clouds.tree(apart))).first;
      const double gap = it->second.distance;
      if (!(gap <= within)) continue;
      const std::int64_t facing = points_within(clouds.tree(apart), clouds.tree(r), gap + even_band);
      // More facing first; then the nearer (its gap negated), then the lower index.
      if (std::tuple(facing, -gap, best) <= std::tuple(best_facing, -best_gap, r)) continue;
      best = r;
      best_facing = facing;
      best_gap = gap;
    }
    return best;
  };
  queue_new_hung();
  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    if (depth[c.apart] >= 0) continue;  // its group has hung meanwhile
    if (!c.measured) {
      const ContactMeasurement& m =
          measured.emplace(std::pair{c.hung, c.apart}, pair_contact_cached(clouds.tree(c.hung), clouds.tree(c.apart)))
              .first->second;
      if (std::isfinite(m.distance)) queue.push(Candidate{m.distance, true, c.box_gap, c.hung, c.apart});
      continue;
    }
    const std::size_t from = facing_rival(c.hung, c.apart);
    const ContactMeasurement& m = measured.at({from, c.apart});
    depth[c.apart] = depth[from] + 1;
    edges.push_back(ContactEdge{static_cast<std::int64_t>(from), static_cast<std::int64_t>(c.apart),
                                m.interface_xyz, m.distance});
    walk_from(static_cast<std::int64_t>(c.apart));
    queue_new_hung();
  }
}

// A part standing apart from two others that touch each other (a base
// exported apart from a waist and the chest seated on it) faces both across
// about the same gap, and the wide band, which counts whatever comes that
// near, may hang the pair from the one it only comes near at an edge. Its
// joint is with the one it faces evenly all over, as two flanges of a joint
// opened along its axis face each other: where the tree hangs the pair by
// one contact standing apart and the other stands apart within
// kRivalGapShare of it and faces more evenly (more even_strength), the tree
// takes that one instead. Tree contacts are asked in edge order, each
// triangle at most once.
geometry::OrderedGraph hang_by_even_faces(const ContactGraph& cg, geometry::OrderedGraph tree) {
  const auto apart = [](const ContactMeasurement& m) { return m.close_strength == 0 && m.even_strength > 0; };
  const auto rival = [](double a, double b) { return std::max(a, b) <= (1.0 + kRivalGapShare) * std::min(a, b); };
  for (const geometry::GraphEdge& te : tree.edges()) {
    if (!tree.has_edge(te.u, te.v)) continue;
    const ContactMeasurement& held = cg.contact(te.u, te.v).measurement;
    if (!apart(held)) continue;
    // (from, by): `from` stands apart from `by`, which the tree hangs it by.
    for (const auto& [from, by] : {std::pair{te.u, te.v}, std::pair{te.v, te.u}}) {
      std::optional<std::int64_t> best;
      std::int64_t best_even = held.even_strength;
      for (std::int64_t other : tree.neighbours(by)) {
        if (other == from || !cg.graph.has_edge(from, other) || tree.has_edge(from, other)) continue;
        if (cg.contact(by, other).measurement.close_strength == 0) continue;
        const ContactMeasurement& m = cg.contact(from, other).measurement;
        if (!apart(m) || !rival(m.distance, held.distance) || m.even_strength <= best_even) continue;
        best = other;
        best_even = m.even_strength;
      }
      if (!best) continue;
      tree.remove_edge(from, by);
      tree.add_edge(from, *best, cg.graph.edge_data(from, *best));
      break;
    }
  }
  return tree;
}

}  // namespace

ContactTree build_contact_tree(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                               const ContactTreeOptions& options) {
  const std::size_t n = parts.size();
  if (n == 0) throw std::invalid_argument("Cannot build a contact tree from zero parts");
  if (meshes.size() != n) throw std::invalid_argument("parts and meshes differ in length");
  ContactTree result;
  if (n == 1) return result;

  // Its steps timed on their own (KINEMORA_TIMINGS): the measured pairs,
  // the tree chosen over them, and the walk and its loops.
  std::optional<ScopedTiming> step(std::in_place, "contact-tree/graph");
  const ContactGraph cg = build_contact_graph(meshes, options.rel_tol);
  step.emplace("contact-tree/spanning");
  const geometry::OrderedGraph& graph = cg.graph;
  const geometry::OrderedGraph span =
      graph.number_of_edges() > 0 ? geometry::maximum_spanning_tree(graph) : graph;
  step.emplace("contact-tree/root");
  const std::int64_t root = choose_root(parts, meshes, &span, &graph);
  step.emplace("contact-tree/chains");
  // With the base chosen, contacts between the far ends of two of its chains
  // close loops rather than hang one chain from the other.
  const geometry::OrderedGraph chains = demote_cross_chain_contacts(graph, root);
  const geometry::OrderedGraph chain_span =
      chains.number_of_edges() > 0 ? geometry::maximum_spanning_tree(chains) : chains;
  const geometry::OrderedGraph tree =
      hang_by_even_faces(cg, reparent_servo_children(graph, chain_span, parts, root));
  result.root = root;
  step.emplace("contact-tree/walk");

  std::vector<int> depth(n, -1);
  const auto walk_from = [&](std::int64_t start) {
    std::deque<std::int64_t> queue{start};
    while (!queue.empty()) {
      const std::int64_t parent = queue.front();
      queue.pop_front();
      for (std::int64_t child : tree.neighbours(parent)) {
        if (depth[static_cast<std::size_t>(child)] >= 0) continue;
        depth[static_cast<std::size_t>(child)] = depth[static_cast<std::size_t>(parent)] + 1;
        const ContactGraph::Contact& c = cg.contact(parent, child);
        result.edges.push_back(ContactEdge{parent, child, c.measurement.interface_xyz, c.measurement.distance});
        queue.push_back(child);
      }
    }
  };
  depth[static_cast<std::size_t>(root)] = 0;
  walk_from(root);
  hang_apart_groups(meshes, cg.tol, depth, result.edges, walk_from);
  for (std::size_t k = 0; k < n; ++k) {
    if (depth[k] >= 0) continue;
    depth[k] = 1;
    const geometry::Vec3 centroid = geometry::area_centroid(meshes[k]);
    result.edges.push_back(ContactEdge{root, static_cast<std::int64_t>(k), {centroid[0], centroid[1], centroid[2]},
                                       std::numeric_limits<double>::infinity()});
  }
  if (!options.return_loops) return result;
  step.emplace("contact-tree/loops");

  std::set<std::pair<std::int64_t, std::int64_t>> tree_pairs;
  for (const auto& e : result.edges)
    tree_pairs.emplace(std::min(e.parent_index, e.child_index), std::max(e.parent_index, e.child_index));
  for (const geometry::GraphEdge& ge : graph.edges()) {
    const std::int64_t a = std::min(ge.u, ge.v);
    const std::int64_t b = std::max(ge.u, ge.v);
    if (tree_pairs.count({a, b})) continue;
    const bool a_first = depth[static_cast<std::size_t>(a)] <= depth[static_cast<std::size_t>(b)];
    const ContactGraph::Contact& c = cg.contact(a, b);
    result.loops.push_back(ContactEdge{a_first ? a : b, a_first ? b : a, c.measurement.interface_xyz,
                                       c.measurement.distance});
  }
  return result;
}

}  // namespace kinemora::features
