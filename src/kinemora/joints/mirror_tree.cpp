#include "kinemora/joints/mirror_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::joints {
namespace {

using Pair = ContactPair;
using features::ContactEdge;

Pair key(std::int64_t a, std::int64_t b) { return contact_key(a, b); }

// What a contact shows of a joint: turning axes at its interface, then the
// contact's weight in the spanning tree.
struct Evidence {
  int turns = 0;
  double weight = 0.0;
  Evidence operator+(const Evidence& o) const { return {turns + o.turns, weight + o.weight}; }
};

// One re-hang: the tree contact `cut` becomes a loop contact and the loop
// contact `put` takes its place in the tree.
void swap_contacts(std::map<Pair, ContactEdge>& edges, std::map<Pair, ContactEdge>& loops, const Pair& cut,
                   const Pair& put) {
  loops.emplace(cut, edges.at(cut));
  edges.erase(cut);
  edges.emplace(put, loops.at(put));
  loops.erase(put);
}

}  // namespace

features::ContactTree mirror_tree(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                  int* swaps, CopyShapes* shapes, const PartCurves* given_curves) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  if (n < 2 * kMirrorMinPairs || tree.loops.empty()) return tree;
  std::optional<ScopedTiming> step(std::in_place, "derive/infer_joints/mirror-tree/twins");
  const MirrorTwins mirror = mirror_twins(meshes, shapes);
  step.reset();
  if (!mirror.found) return tree;
  const std::vector<std::int64_t>& twin = mirror.twin;

  std::map<Pair, ContactEdge> edges, loops;
  std::vector<ContactEdge> fallback;
  for (const ContactEdge& e : tree.edges) {
    if (std::isfinite(e.distance)) edges.emplace(key(e.parent_index, e.child_index), e);
    else fallback.push_back(e);
  }
  for (const ContactEdge& l : tree.loops)
    if (std::isfinite(l.distance)) loops.emplace(key(l.parent_index, l.child_index), l);

  const auto image = [&](const Pair& p) -> std::optional<Pair> {
    const std::int64_t a = twin[static_cast<std::size_t>(p.first)], b = twin[static_cast<std::size_t>(p.second)];
    if (a < 0 || b < 0) return std::nullopt;
    return key(a, b);
  };
  // A contact the tree left out that the image of a tree contact may take.
  const auto left_out = [&](const std::optional<Pair>& p) {
    if (!p || edges.count(*p)) return false;
    const auto it = loops.find(*p);
    return it != loops.end() && it->second.distance <= kMirrorCloseShare * tol;
  };

  // A contact's evidence, read as its record (tree or loop, the same either
  // way) orients it.
  // Two parts neither of which may curve show no knuckle either way round.
  std::optional<PartCurves> own_curves;
  const PartCurves& curves = PartCurves::of(meshes, given_curves, own_curves);
  const auto measure = [&](const ContactEdge& e) {
    const geometry::MeshRef p = meshes[static_cast<std::size_t>(e.parent_index)];
    const geometry::MeshRef c = meshes[static_cast<std::size_t>(e.child_index)];
    Evidence ev;
    const bool flat = curves.both_flat(static_cast<std::size_t>(e.child_index), static_cast<std::size_t>(e.parent_index));
    ev.turns = (!flat && (knuckle_axis(c, p).has_value() || knuckle_axis(p, c).has_value())) ||
               interface_axis(c, p).has_value();
    const double weight = features::contact_weight(features::pair_contact(p, c, features::kCloudSamples, tol));
    ev.weight = std::isfinite(weight) ? weight : 0.0;  // parts apart: no contact to weigh
    return ev;
  };
  std::map<Pair, Evidence> memo;
  const auto evidence = [&](const ContactEdge& e) {
    const Pair k = key(e.parent_index, e.child_index);
    if (const auto it = memo.find(k); it != memo.end()) return it->second;
    const Evidence ev = measure(e);
    memo.emplace(k, ev);
    return ev;
  };
  const auto contact = [&](const Pair& p) -> const ContactEdge& {
    const auto it = edges.find(p);
    return it != edges.end() ? it->second : loops.at(p);
  };
  // The contacts the walk below weighs before its first swap, each side
  // whose image the tree left out with the contacts on the loop that image
  // closes, measured side by side (an axis search and a contact measurement
  // each): a contact's evidence is its own whenever it is asked, and a
  // robot of many like parts asks thousands of them.
  {
    const ContactWalk w = walk_contacts(n, tree.root, edges);
    std::vector<Pair> asked;
    std::set<Pair> seen;
    const auto ask = [&](const Pair& p) {
      if (seen.insert(p).second) asked.push_back(p);
    };
    for (const std::int64_t v : w.order) {
      if (v == tree.root) continue;
      const Pair e = key(w.parent[static_cast<std::size_t>(v)], v);
      const std::optional<Pair> img = image(e);
      if (!img || *img == e || !left_out(img)) continue;
      if (w.depth[static_cast<std::size_t>(img->first)] < 0 || w.depth[static_cast<std::size_t>(img->second)] < 0)
        continue;
      std::size_t on_loop = 0;
      for (const Pair& d : contact_path(w, img->first, img->second)) {
        const std::optional<Pair> di = image(d);
        if (di && edges.count(*di)) continue;
        ask(d);
        ++on_loop;
      }
      if (on_loop == 0) continue;
      ask(e);
      ask(*img);
    }
    // The first of each placement kind before the rest, as the classifier
    // asks them, so that a translate finds what the first left in the band
    // memo rather than searching beside it.
    const PlacementWaves waves =
        placement_waves(asked.size(), [&](std::size_t k) -> std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>> {
          const ContactEdge& c = contact(asked[k]);
          return std::pair<geometry::MeshRef, geometry::MeshRef>(meshes[static_cast<std::size_t>(c.child_index)],
                                                                 meshes[static_cast<std::size_t>(c.parent_index)]);
        });
    std::vector<Evidence> answers(asked.size());
    for (const std::vector<std::size_t>* wave : {&waves.first, &waves.rest})
      parallel_for_index(wave->size(), [&](std::size_t x) {
        const std::size_t k = (*wave)[x];
        answers[k] = measure(contact(asked[k]));
      });
    for (std::size_t k = 0; k < asked.size(); ++k) memo.emplace(asked[k], answers[k]);
  }
  const auto better = [](const Evidence& a, const Evidence& b) {
    if (a.turns != b.turns) return a.turns > b.turns;
    return a.weight > b.weight;
  };

  std::set<Pair> settled;
  int made = 0;
  for (bool changed = true; changed;) {
    changed = false;
    const ContactWalk w = walk_contacts(n, tree.root, edges);
    for (const std::int64_t v : w.order) {
      if (v == tree.root) continue;
      const Pair e = key(w.parent[static_cast<std::size_t>(v)], v);
      const std::optional<Pair> img = image(e);
      if (settled.count(e) || !img || *img == e || !left_out(img) || settled.count(*img)) continue;
      const auto ia = static_cast<std::size_t>(img->first), ib = static_cast<std::size_t>(img->second);
      if (w.depth[ia] < 0 || w.depth[ib] < 0) continue;
      // The contact the other side hangs by instead: on the loop the image
      // closes, its own image no tree contact; the weakest of those.
      std::optional<Pair> drop;
      for (const Pair& d : contact_path(w, img->first, img->second)) {
        const std::optional<Pair> di = image(d);
        if (settled.count(d) || (di && edges.count(*di))) continue;
        if (!drop || better(evidence(contact(*drop)), evidence(contact(d)))) drop = d;
      }
      if (!drop) continue;
      const Evidence across = evidence(contact(e)) + evidence(contact(*img));
      // The other side's way taken back: the dropped contact's image in
      // place of this one, where that is a contact and closes a loop
      // through this one.
      const std::optional<Pair> back = image(*drop);
      bool back_ok = left_out(back) && !settled.count(*back) && w.depth[static_cast<std::size_t>(back->first)] >= 0 &&
                     w.depth[static_cast<std::size_t>(back->second)] >= 0;
      if (back_ok) {
        const std::vector<Pair> loop = contact_path(w, back->first, back->second);
        back_ok = std::find(loop.begin(), loop.end(), e) != loop.end();
      }
      Pair put = *img, cut = *drop;
      Evidence chosen = across;
      if (back_ok) {
        const Evidence taken_back = evidence(contact(*drop)) + evidence(contact(*back));
        if (better(taken_back, across)) put = *back, cut = e, chosen = taken_back;
        else if (!better(across, taken_back)) continue;
      }
      // Only for a way that shows a turning axis, and no fewer than the two
      // contacts the sides hang by now: between parts that show none (a
      // drive bolted to one shell or the other) the sides differ in nothing
      // a joint would read.
      const Evidence now = evidence(contact(e)) + evidence(contact(*drop));
      if (chosen.turns == 0 || chosen.turns < now.turns) continue;
      settled.insert({e, *img, *drop});
      if (back) settled.insert(*back);
      swap_contacts(edges, loops, cut, put);
      ++made;
      changed = true;
      break;
    }
  }
  // A part hung from its own twin hangs across the mirror plane, which no
  // part of a tree that mirrors itself does while the two sides meet
  // elsewhere (the fingertips of a closed gripper pressed together, each on
  // its own finger): it hangs instead by the image of the contact its twin
  // hangs by, where that is a contact the tree left out whose parts touch.
  for (bool changed = true; changed;) {
    changed = false;
    const ContactWalk w = walk_contacts(n, tree.root, edges);
    for (const std::int64_t v : w.order) {
      if (v == tree.root) continue;
      const std::int64_t u = w.parent[static_cast<std::size_t>(v)];
      if (twin[static_cast<std::size_t>(v)] != u) continue;
      const std::int64_t above = w.parent[static_cast<std::size_t>(u)];
      if (above < 0) continue;
      const Pair across = key(u, v);
      const std::optional<Pair> put = image(key(above, u));
      if (settled.count(across) || !left_out(put) || settled.count(*put)) continue;
      // The new parent must not hang below the part.
      const std::int64_t holder = put->first == v ? put->second : put->first;
      if (hangs_below(w, holder, v) || w.depth[static_cast<std::size_t>(holder)] < 0) continue;
      settled.insert({across, *put});
      swap_contacts(edges, loops, across, *put);
      ++made;
      changed = true;
      break;
    }
  }
  if (swaps) *swaps = made;
  if (made == 0) return tree;

  // The dropped contacts go after the first tree's loops.
  features::ContactTree out = oriented_tree(n, tree.root, edges, fallback, tree.loops, loops);
  // Loop contacts of infinite distance (none are made) would be lost above:
  // keep any the first tree listed.
  for (const ContactEdge& l : tree.loops)
    if (!std::isfinite(l.distance)) out.loops.push_back(l);
  return out;
}

features::ContactTree hang_like_copies(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                       int* swaps, CopyShapes* shapes) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  if (n < 3 || tree.loops.empty()) return tree;
  std::map<Pair, ContactEdge> edges, loops;
  std::vector<ContactEdge> fallback;
  for (const ContactEdge& e : tree.edges) {
    if (std::isfinite(e.distance)) edges.emplace(key(e.parent_index, e.child_index), e);
    else fallback.push_back(e);
  }
  // Touching loop contacts per part: the only places a part can be hung anew.
  std::vector<std::vector<std::int64_t>> touching(n);
  bool any_touching = false;
  for (const ContactEdge& l : tree.loops) {
    if (!std::isfinite(l.distance)) continue;
    loops.emplace(key(l.parent_index, l.child_index), l);
    if (l.distance > kMirrorCloseShare * tol) continue;
    touching[static_cast<std::size_t>(l.parent_index)].push_back(l.child_index);
    touching[static_cast<std::size_t>(l.child_index)].push_back(l.parent_index);
    any_touching = true;
  }
  if (!any_touching) return tree;
  // Each part's spread, measured when first asked; read by index, as the
  // loop below asks it of the same parts millions of times.
  std::vector<std::optional<geometry::SurfaceSpread>> spreads(n);
  const auto spread = [&](std::int64_t i) -> const geometry::SurfaceSpread& {
    std::optional<geometry::SurfaceSpread>& s = spreads[static_cast<std::size_t>(i)];
    if (!s) s = geometry::surface_spread(meshes[static_cast<std::size_t>(i)]);
    return *s;
  };
  // Each part's box diagonal, kept: the loop asks it of the same holders
  // again after every swap.
  std::vector<std::optional<double>> diagonals(n);
  const auto diagonal = [&](std::int64_t i) {
    std::optional<double>& d = diagonals[static_cast<std::size_t>(i)];
    if (!d) d = geometry::box_diagonal(meshes[static_cast<std::size_t>(i)].vertices);
    return *d;
  };
  // Parts of unlike area are no copies: the full test draws samples, so it is
  // asked only of parts this leaves.
  const auto alike = [&](std::int64_t a, std::int64_t b) {
    const geometry::SurfaceSpread &sa = spread(a), &sb = spread(b);
    return sa.ok && sb.ok && std::abs(sa.area - sb.area) <= kRepeatShapeTol * std::max(sa.area, sb.area);
  };
  // After each swap the parts it touched are asked again, so the same copies
  // are asked of again and again where many parts are copies of each other (a
  // field of like parts): both tests are pure, so their answers are kept,
  // and each part's shape is measured once for all of them.
  CopyTests copies(meshes, kCopySamplesHeld, shapes);
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<Triple>> carried;
  const auto holders_of = [&](std::int64_t u, std::int64_t v, std::int64_t p) -> const std::vector<Triple>& {
    auto it = carried.find({u, v, p});
    if (it == carried.end()) {
      const geometry::Vec3& c = spread(p).centre;
      it = carried
               .emplace(std::make_tuple(u, v, p),
                        copies.copied_points(static_cast<std::size_t>(u), static_cast<std::size_t>(v), {c.x(), c.y(), c.z()}))
               .first;
    }
    return it->second;
  };
  std::map<Pair, bool> same_shape;
  const auto shaped_alike = [&](std::int64_t a, std::int64_t b) {
    auto it = same_shape.find({a, b});
    if (it == same_shape.end())
      it = same_shape.emplace(Pair{a, b}, copies.one_shape(static_cast<std::size_t>(a), static_cast<std::size_t>(b))).first;
    return it->second;
  };
  // The first part that takes a swap in the new walk order is swapped next.
  // A part refused once stays refused until what its test read changes: its
  // parent or its parent's parent (kept with the refusal), or whether a part
  // it touches hangs below it, which a swap of u -> v changes only for u and
  // the parts above it (v's branch moves from under them to under its new
  // holder). Everything else it read is pure or only grows the settled set.
  // So a refused part is skipped until one of those changes, and the choices
  // are those of asking every part anew.
  struct Refusal {
    std::int64_t parent = -1, above = -1;
    bool held = false;
  };
  std::vector<Refusal> refused(n);
  ContactWalk w = walk_contacts(n, tree.root, edges);
  // The copy tests the first pass below asks, found side by side before it
  // (each a search over a part's sign flips, and a field of like parts asks
  // thousands): the motions of each part onto the part it hangs from, then
  // of each holder onto the touching parts its copy's motion places. A swap
  // moves only the parts below it, so most of these are what the parts
  // asked again ask too; the tests answer the rest as they come.
  {
    const auto open = [&](std::int64_t v, std::int64_t& u, std::int64_t& p) {
      if (v == tree.root || touching[static_cast<std::size_t>(v)].empty()) return false;
      u = w.parent[static_cast<std::size_t>(v)];
      p = u < 0 ? -1 : w.parent[static_cast<std::size_t>(u)];
      return p >= 0 && alike(u, v) && spread(p).ok;
    };
    const auto may_hold = [&](std::int64_t v, std::int64_t u, std::int64_t p, std::int64_t x) {
      return x != u && x != p && loops.count(key(x, v)) && !hangs_below(w, x, v) &&
             w.depth[static_cast<std::size_t>(x)] >= 0 && alike(p, x) && spread(x).ok;
    };
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    for (const std::int64_t v : w.order) {
      std::int64_t u = -1, p = -1;
      if (!open(v, u, p)) continue;
      const auto& near = touching[static_cast<std::size_t>(v)];
      if (std::any_of(near.begin(), near.end(), [&](std::int64_t x) { return may_hold(v, u, p, x); }))
        asked.emplace_back(static_cast<std::size_t>(u), static_cast<std::size_t>(v));
    }
    copies.prepare(asked);
    asked.clear();
    for (const std::int64_t v : w.order) {
      std::int64_t u = -1, p = -1;
      if (!open(v, u, p)) continue;
      const std::vector<Triple>* holders = nullptr;
      for (const std::int64_t x : touching[static_cast<std::size_t>(v)]) {
        if (!may_hold(v, u, p, x)) continue;
        if (!holders) holders = &holders_of(u, v, p);
        if (holders->empty()) break;
        const double reach = kCopyHolderShare * diagonal(p);
        const geometry::Vec3& cx = spread(x).centre;
        if (std::any_of(holders->begin(), holders->end(), [&](const Triple& h) {
              return (geometry::Vec3(h[0], h[1], h[2]) - cx).norm() <= reach;
            }))
          asked.emplace_back(static_cast<std::size_t>(p), static_cast<std::size_t>(x));
      }
    }
    copies.prepare_one_shape(asked);
  }
  // The parts whose refusal must be read again are marked: every part at
  // first, then those a swap may have changed the refusal of (u and the
  // parts above it, v, and v's neighbours: its new holder, and its children,
  // whose parent's parent that holder is). The rest stand refused, so the
  // next part asked is the first marked one in walk order, which the walk
  // kept through the swaps (a swap moves only v's branch) finds without
  // walking the tree again.
  // Per touching contact of each part (touching[v][k]), whether it may
  // still take v: a loop contact not yet settled. A swap settles the two
  // contacts it trades, and a settled contact stays so, so the flags only
  // ever close: the loop reads them instead of looking both sets up for
  // every neighbour of every part asked, thousands of swaps over.
  struct Swapping {
    std::map<Pair, ContactEdge> edges, loops;
    std::vector<Refusal> refused;
    std::set<Pair> settled;
    int made = 0;
    KeptWalk walk;
    std::vector<std::vector<char>> open;
  };
  Swapping first{edges, loops, std::move(refused), {}, 0, KeptWalk(std::move(w)), {}};
  for (std::size_t v = 0; v < n; ++v) first.walk.mark(static_cast<std::int64_t>(v));
  first.open.resize(n);
  for (std::size_t v = 0; v < n; ++v)
    for (const std::int64_t x : touching[v])
      first.open[v].push_back(loops.count(key(x, static_cast<std::int64_t>(v))) ? 1 : 0);
  // The swaps, from `s` as it stands. With `assumed` given, a copy test
  // (one_shape) whose answer is not known yet is taken to pass and listed
  // there instead of found: most parts asked here take the swap, and the
  // tests so listed are then found side by side.
  const auto swap_all = [&](Swapping& s, std::vector<std::pair<std::size_t, std::size_t>>* assumed) {
    const ContactWalk& now = s.walk.walk();
    auto& open = s.open;
    const auto close = [&](const Pair& c) {
      for (const auto& [a, b] : {c, Pair{c.second, c.first}}) {
        const std::vector<std::int64_t>& near = touching[static_cast<std::size_t>(a)];
        for (std::size_t k = 0; k < near.size(); ++k)
          if (near[k] == b) open[static_cast<std::size_t>(a)][k] = 0;
      }
    };
    std::set<Pair> listed;
    for (std::int64_t v = s.walk.take_first_marked(); v >= 0; v = s.walk.take_first_marked()) {
      const std::vector<std::int64_t>& near = touching[static_cast<std::size_t>(v)];
      if (v == tree.root || near.empty()) continue;
      const std::int64_t u = now.parent[static_cast<std::size_t>(v)];
      const std::int64_t p = u < 0 ? -1 : now.parent[static_cast<std::size_t>(u)];
      Refusal& was = s.refused[static_cast<std::size_t>(v)];
      if (was.held && was.parent == u && was.above == p) continue;
      was = {u, p, true};
      if (p < 0 || s.settled.count(key(u, v)) || !alike(u, v)) continue;
      const geometry::SurfaceSpread& sp = spread(p);
      if (!sp.ok) continue;
      const std::vector<Triple>* holders = nullptr;  // where the motions from u onto v carry p's centre
      for (std::size_t k = 0; k < near.size(); ++k) {
        const std::int64_t x = near[k];
        if (x == u || x == p || !open[static_cast<std::size_t>(v)][k]) continue;
        if (s.walk.hangs_below(x, v) || now.depth[static_cast<std::size_t>(x)] < 0 || !alike(p, x)) continue;
        if (!holders) holders = &holders_of(u, v, p);
        if (holders->empty()) break;
        const geometry::SurfaceSpread& sx = spread(x);
        if (!sx.ok) continue;
        const double reach = kCopyHolderShare * diagonal(p);
        const bool placed = std::any_of(holders->begin(), holders->end(), [&](const Triple& h) {
          return (geometry::Vec3(h[0], h[1], h[2]) - sx.centre).norm() <= reach;
        });
        if (!placed) continue;
        if (assumed != nullptr && !same_shape.count({p, x})) {
          const std::optional<bool> told = copies.known_one_shape(static_cast<std::size_t>(p), static_cast<std::size_t>(x));
          if (told) same_shape.emplace(Pair{p, x}, *told);
          else if (listed.insert({p, x}).second)
            assumed->emplace_back(static_cast<std::size_t>(p), static_cast<std::size_t>(x));
        }
        if ((assumed == nullptr || same_shape.count({p, x})) && !shaped_alike(p, x)) continue;
        const Pair across = key(u, v), put = key(x, v);
        s.settled.insert({across, put});
        swap_contacts(s.edges, s.loops, across, put);
        close(across);
        close(put);
        s.walk.rehang(v, x);
        for (std::int64_t a = u; a >= 0; a = now.parent[static_cast<std::size_t>(a)]) {
          s.refused[static_cast<std::size_t>(a)].held = false;
          s.walk.mark(a);
        }
        s.walk.mark(v);
        s.walk.mark(x);
        for (const std::int64_t c : s.walk.children(v)) s.walk.mark(c);
        ++s.made;
        break;
      }
    }
  };
  // The swaps taken with the tests they assumed; where one of those tests
  // fails, the swaps are made again from the start, each test now found as
  // it is asked (those found side by side are kept): the same swaps in the
  // same order either way.
  Swapping done = first;
  std::vector<std::pair<std::size_t, std::size_t>> assumed;
  swap_all(done, &assumed);
  if (!assumed.empty()) {
    copies.prepare_one_shape(assumed);
    const bool held = std::all_of(assumed.begin(), assumed.end(), [&](const std::pair<std::size_t, std::size_t>& a) {
      return shaped_alike(static_cast<std::int64_t>(a.first), static_cast<std::int64_t>(a.second));
    });
    if (!held) {
      done = std::move(first);
      swap_all(done, nullptr);
    }
  }
  const int made = done.made;
  edges = std::move(done.edges);
  loops = std::move(done.loops);
  if (swaps) *swaps = made;
  if (made == 0) return tree;
  features::ContactTree out = oriented_tree(n, tree.root, edges, fallback, tree.loops, loops);
  for (const ContactEdge& l : tree.loops)
    if (!std::isfinite(l.distance)) out.loops.push_back(l);
  return out;
}

}  // namespace kinemora::joints
