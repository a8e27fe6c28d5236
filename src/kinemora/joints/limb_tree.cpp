#include "kinemora/joints/limb_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/seat_skirt.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::joints {
namespace {

using Pair = ContactPair;
using features::ContactEdge;

// What a pair's interface shows of a turning axis. A pin in its eye has a
// knuckle wall all round the line, as a bore is (pin), and so do both bands
// round about one line. Two partial walls of like radius (partial) are what
// plastic shells and servo brackets show at their joints, but also what
// round bodies resting against each other show, as one thigh lies against
// the other: at a joint the two walls face each other across their own
// radial clearance, so the parts come no further apart than that, while
// round bodies that merely lie near each other stand apart wider than their
// walls' clearance. Partial walls of unlike radii (resting), one round a
// boss or bolt head well inside the other, are a part lying against another,
// which a pose brings into touch as readily as it brings a joint's parts.
enum class Turning : char { none, resting, partial, pin };

struct Reading {
  Turning kind = Turning::none;
  double clearance = 0.0;  // metres between the two walls' radii
  double radius = 0.0;     // metres, the smaller wall's radius
};

Reading knuckle_reading(const std::optional<KnuckleAxis>& k) {
  if (!k) return {};
  const double lo = std::min(k->child_radius, k->parent_radius);
  const double hi = std::max(k->child_radius, k->parent_radius);
  if (std::max(k->child_arc_deg, k->parent_arc_deg) >= kHousingWiderArcDeg) return {Turning::pin, hi - lo, lo};
  return {hi <= kRehangPinRadiusRatio * lo ? Turning::partial : Turning::resting, hi - lo, lo};
}

Reading stronger(const Reading& a, const Reading& b) { return b.kind > a.kind ? b : a; }

Pair key(std::int64_t a, std::int64_t b) { return contact_key(a, b); }

// The tree as an undirected edge set with each contact's record.
struct Forest {
  std::size_t n = 0;
  std::int64_t root = 0;
  std::map<Pair, ContactEdge> edges;  // tree contacts (finite ones)
};

// Depth and parent of every part reached from the root (-1 when unreached).
ContactWalk walk(const Forest& f) { return walk_contacts(f.n, f.root, f.edges); }

}  // namespace

features::ContactTree rehang_limbs(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                   int* swaps, const PartCurves* given_curves) {
  if (swaps) *swaps = 0;
  const std::size_t n = meshes.size();
  if (n < 3 || tree.loops.empty()) return tree;
  const double close = kRehangCloseShare * tol;

  // A loop contact whose parts stand a clearance apart by their own size
  // (an assembly exported with its joints opened) is a seam as much as one
  // whose parts touch; those are taken after the touching ones.
  std::vector<double> diagonal(n, 0.0);
  for (std::size_t k = 0; k < n; ++k)
    if (!meshes[k].empty()) diagonal[k] = geometry::extents(meshes[k]).norm();
  // The smaller of a contact's two parts, by box diagonal.
  const auto smaller = [&](const ContactEdge& l) {
    return std::min(diagonal[static_cast<std::size_t>(l.parent_index)],
                    diagonal[static_cast<std::size_t>(l.child_index)]);
  };
  // A loop contact standing off wider than a clearance of its parts' size
  // (a hand's cross-piece slid a good share of its own size off the palm's
  // socket) is a seam only where its faces show one of their own gap that,
  // closed, turns them (seam_seated below). That reading is the pair's own
  // seam, so a part touching both (the pitch link beside it, pushed into the
  // palm by its own slide) does not stand between them.
  const auto standing_off = [&](const ContactEdge& l) {
    return l.distance > close && l.distance > kClearanceMaxShare * smaller(l);
  };
  // A seam standing apart takes the place of a contact elsewhere on its
  // loop, never of one of its own parts' tree contacts: a part that already
  // hangs by a contact of its own (the link beside it in the chain, a foot
  // piece on its leg) would only trade one seam for another, and a hand on
  // the thigh lies far along the loop from the seam opened at the shoulder.
  // The one exception is the contact that hangs either part from the part
  // both lie against (lying_against below): it is no seam of that part's
  // own but the rest the opened seam stands in for.
  std::map<Pair, std::int64_t> lying_against;
  const auto own_seam = [&](const ContactEdge& l, const Pair& e) {
    if (e.first != l.parent_index && e.first != l.child_index && e.second != l.parent_index &&
        e.second != l.child_index)
      return false;
    const auto rest = lying_against.find(key(l.parent_index, l.child_index));
    return rest == lying_against.end() || (e.first != rest->second && e.second != rest->second);
  };
  // The gaps between neighbours: a loop contact's own gap is read again to
  // tell walls facing each other across it, but the neighbour lists serve
  // only to choose the candidates, so they are let go before the loops are
  // walked.
  std::map<Pair, double> gaps;
  for (const std::vector<ContactEdge>* list : {&tree.edges, &tree.loops})
    for (const ContactEdge& e : *list)
      if (std::isfinite(e.distance)) gaps.emplace(key(e.parent_index, e.child_index), e.distance);
  std::vector<ContactEdge> candidates;
  {
    // A part both face across lesser gaps than they face each other sits
    // between them (a waist housing between pelvis and chest, a hip's middle
    // piece): the two do not meet at a seam of their own.
    std::vector<std::vector<std::pair<std::int64_t, double>>> near(n);
    for (const auto& [k, g] : gaps) {
      near[static_cast<std::size_t>(k.first)].emplace_back(k.second, g);
      near[static_cast<std::size_t>(k.second)].emplace_back(k.first, g);
    }
    // A part the tree hangs both from is no such piece: a piece between
    // two hangs one of them from the other through itself, while two parts
    // hung side by side from a third lie against it (a wrist and its
    // gripper against the thigh at the rest pose), and their own seam is
    // the joint that one of those two contacts stands in for.
    std::vector<std::int64_t> hung_from(n, -1);
    for (const ContactEdge& e : tree.edges) hung_from[static_cast<std::size_t>(e.child_index)] = e.parent_index;
    const auto between = [&](const ContactEdge& l) {
      const std::int64_t hub = hung_from[static_cast<std::size_t>(l.parent_index)];
      const bool side_by_side = hub >= 0 && hung_from[static_cast<std::size_t>(l.child_index)] == hub;
      bool held = false;
      for (const auto& [m, g] : near[static_cast<std::size_t>(l.parent_index)]) {
        if (g >= l.distance || m == l.child_index) continue;
        const auto other = gaps.find(key(m, l.child_index));
        if (other == gaps.end() || other->second >= l.distance) continue;
        if (side_by_side && m == hub) {
          held = true;
          continue;
        }
        return true;
      }
      if (held) lying_against.emplace(key(l.parent_index, l.child_index), hub);
      return false;
    };
    const auto apart = [&](const ContactEdge& l) {
      if (standing_off(l)) return true;
      return l.distance > close && closable_clearance(l.distance, smaller(l)) && !between(l);
    };
    for (const ContactEdge& l : tree.loops)
      if (std::isfinite(l.distance) && (l.distance <= close || apart(l))) candidates.push_back(l);
  }
  if (candidates.empty()) return tree;
  std::stable_sort(candidates.begin(), candidates.end(), [](const ContactEdge& a, const ContactEdge& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return key(a.parent_index, a.child_index) < key(b.parent_index, b.child_index);
  });

  // Which parts may curve, told once per part: two parts neither of which
  // does show no knuckle either way round.
  std::optional<PartCurves> own_curves;
  const PartCurves& curves = PartCurves::of(meshes, given_curves, own_curves);
  // Turning evidence of a pair, as the classifier asks it (child, parent).
  std::map<Pair, Reading> memo;
  const auto axis_shown = [&](std::int64_t parent, std::int64_t child) {
    const geometry::MeshRef c = meshes[static_cast<std::size_t>(child)];
    const geometry::MeshRef p = meshes[static_cast<std::size_t>(parent)];
    const bool flat = curves.both_flat(static_cast<std::size_t>(child), static_cast<std::size_t>(parent));
    const Reading t =
        flat ? Reading{} : stronger(knuckle_reading(knuckle_axis(c, p)), knuckle_reading(knuckle_axis(p, c)));
    if (t.kind == Turning::pin) return t;
    return interface_axis(c, p).has_value() ? Reading{Turning::pin} : t;
  };
  const auto reading = [&](std::int64_t parent, std::int64_t child) {
    const Pair k = key(parent, child);
    if (const auto it = memo.find(k); it != memo.end()) return it->second;
    const Reading t = axis_shown(parent, child);
    memo.emplace(k, t);
    return t;
  };
  // A tree contact that shows a turning axis keeps its place; one whose
  // walls are only a part lying against another's boss is cut only where
  // that hangs the bulk nearer the root (best_swap).
  const auto turns = [&](std::int64_t parent, std::int64_t child) {
    const Turning t = reading(parent, child).kind;
    return t != Turning::none && t != Turning::resting;
  };
  // A loop contact's knuckle line counts where a wall runs all round it, or
  // where the parts come no further apart than their walls' clearance (with
  // what reading a wall's radius from its facets leaves unsure): then the
  // walls face each other across it.
  const auto loop_knuckle = [&](const Pair& k) {
    const Reading r = memo.at(k);
    if (r.kind == Turning::pin) return true;
    if (r.kind == Turning::none) return false;
    return gaps.at(k) <= r.clearance + kRehangWallSlack * r.radius;
  };
  // A loop contact turns too where a round skirt of one part stands on a
  // round seat of the other about one line (a waist bearing): the reading
  // the skirt-seat pass makes of the pair once the tree hangs it, asked here
  // of the loop contact alone, since the classifier's band test wants walls
  // round the line on both sides and a seat is a face.
  std::map<Pair, bool> seated;
  const auto seat_shown = [&](std::int64_t parent, std::int64_t child) {
    const auto gap = gaps.find(key(parent, child));
    return skirt_on_seat(meshes[static_cast<std::size_t>(child)], meshes[static_cast<std::size_t>(parent)],
                         gap != gaps.end() ? std::optional<double>(gap->second) : std::nullopt)
        .has_value();
  };
  // A loop contact standing off turns where its child, seated back across
  // an even seam of the pair's own gap (seam_closing), shows both parts'
  // bands round about the line of the move (seated_interface_axis).
  std::map<Pair, bool> seam_memo;
  const auto seam_seated = [&](std::int64_t parent, std::int64_t child, double gap) {
    const Pair k = key(parent, child);
    if (const auto it = seam_memo.find(k); it != seam_memo.end()) return it->second;
    const bool t = seated_interface_axis(meshes[static_cast<std::size_t>(child)],
                                         meshes[static_cast<std::size_t>(parent)], gap, BandEvidence::Both)
                       .has_value();
    seam_memo.emplace(k, t);
    return t;
  };
  const auto loop_turns = [&](std::int64_t parent, std::int64_t child) {
    reading(parent, child);
    const Pair k = key(parent, child);
    if (loop_knuckle(k)) return true;
    if (const auto it = seated.find(k); it != seated.end()) return it->second;
    const bool t = seat_shown(parent, child);
    seated.emplace(k, t);
    return t;
  };

  std::vector<double> bulk(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    if (meshes[k].empty()) continue;
    const geometry::Vec3 e = geometry::extents(meshes[k]);
    bulk[k] = e.x() * e.y() * e.z();
  }

  Forest f;
  f.n = n;
  f.root = tree.root;
  std::vector<ContactEdge> fallback;
  for (const ContactEdge& e : tree.edges) {
    if (std::isfinite(e.distance)) f.edges.emplace(key(e.parent_index, e.child_index), e);
    else fallback.push_back(e);
  }
  // The best swap of one loop contact against the tree as it stands: the
  // tree contact to drop and the weighted depth after, or none.
  struct Swap {
    std::size_t candidate = 0;
    Pair drop;
    double after = 0.0;
  };
  // The weighted depth of the tree walked as `w` once the tree contact `drop`
  // on the loop of contact (a, b) gives way to it, as walking that tree
  // would give it to the bit: only the parts cut off below `drop` move,
  // hung from the loop contact's end outside them, and the depths are summed
  // in the same order. The tree as it stands is neither copied nor walked
  // again: a try costs the parts that move and one pass over the depths.
  std::vector<std::vector<std::int64_t>> adjacent(n);
  std::vector<int> moved(n, -1);
  std::vector<std::int64_t> reached;
  const auto depth_after_swap = [&](const ContactWalk& w, const Pair& drop, std::int64_t a,
                                    std::int64_t b) -> double {
    const auto at = [](std::int64_t v) { return static_cast<std::size_t>(v); };
    // The deeper end of `drop` heads the parts cut off; the loop contact's
    // end among them is hung from the other end, one deeper.
    const std::int64_t cut = w.parent[at(drop.first)] == drop.second ? drop.first : drop.second;
    const std::int64_t above = cut == drop.first ? drop.second : drop.first;
    const auto below_cut = [&](std::int64_t v) {
      for (; v >= 0; v = w.parent[at(v)])
        if (v == cut) return true;
      return false;
    };
    if (!below_cut(b)) std::swap(a, b);
    reached.clear();
    reached.push_back(b);
    moved[at(b)] = w.depth[at(a)] + 1;
    for (std::size_t next = 0; next < reached.size(); ++next) {
      const std::int64_t u = reached[next];
      for (const std::int64_t v : adjacent[at(u)]) {
        if ((u == cut && v == above) || moved[at(v)] >= 0) continue;
        moved[at(v)] = moved[at(u)] + 1;
        reached.push_back(v);
      }
    }
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const int depth = moved[k] >= 0 ? moved[k] : w.depth[k];
      if (depth > 0) s += bulk[k] * depth;
    }
    for (const std::int64_t v : reached) moved[at(v)] = -1;
    return s;
  };
  const auto best_swap = [&](std::size_t c, const ContactWalk& w) -> std::optional<Swap> {
    const ContactEdge& l = candidates[c];
    const Pair lk = key(l.parent_index, l.child_index);
    if (f.edges.count(lk)) return std::nullopt;
    const auto a = static_cast<std::size_t>(l.parent_index), b = static_cast<std::size_t>(l.child_index);
    if (w.depth[a] < 0 || w.depth[b] < 0) return std::nullopt;
    const std::vector<Pair> path = contact_path(w, l.parent_index, l.child_index);
    // A loop of a few contacts is a mechanism or a joint of several axes
    // seated in one another, not two limbs meeting.
    if (path.size() < kRehangMinPath) return std::nullopt;
    const bool shallow_a = w.depth[a] <= w.depth[b];
    const std::int64_t upper = shallow_a ? l.parent_index : l.child_index;
    const std::int64_t lower = shallow_a ? l.child_index : l.parent_index;
    const bool opened = l.distance > close;
    // An opened seam whose walls stand too far apart to read as drawn is
    // read seated back across its own even gap, as one standing off is.
    if (standing_off(l)) {
      if (!seam_seated(upper, lower, l.distance)) return std::nullopt;
    } else if (!loop_turns(upper, lower) && !(opened && seam_seated(upper, lower, l.distance))) {
      return std::nullopt;
    }
    std::vector<Swap> options;
    // The weighted depth of the tree as it stands: a part lying against
    // another's boss is cut only where that hangs the bulk nearer the root.
    // Parts bolted together show such walls too (a plate's holes round the
    // bolt bosses it sits on), and cutting them where the loop runs through
    // a moving link hangs the rigid plate from it, deeper.
    double now = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      if (w.depth[k] > 0) now += bulk[k] * w.depth[k];
    for (const Pair& e : path) {
      const ContactEdge& te = f.edges.at(e);
      if (opened && own_seam(l, e)) continue;
      if (turns(te.parent_index, te.child_index)) continue;
      const double after = depth_after_swap(w, e, l.parent_index, l.child_index);
      if (memo.at(e).kind == Turning::resting && !(after < now)) continue;
      options.push_back(Swap{c, e, after});
    }
    if (options.empty()) return std::nullopt;
    double least = options.front().after;
    for (const Swap& o : options) least = std::min(least, o.after);
    // Of the cuts that hang the bulk about as near the root, the widest gap:
    // parts bolted together touch, a hand lies against the thigh it rests on.
    std::optional<Swap> best;
    for (const Swap& o : options) {
      if (o.after > least * (1.0 + kRehangDepthTie)) continue;
      if (!best || f.edges.at(o.drop).distance > f.edges.at(best->drop).distance) best = o;
    }
    return best;
  };

  // The first round below asks every candidate whose loop is long enough
  // whether it turns and, for each that does, every tree contact on its
  // loop: those questions (the costly part, one axis search each) are
  // answered here side by side, in the order and direction that round asks
  // them, so the memo holds what it would have held and nothing more.
  {
    const ScopedTiming step("derive/infer_joints/rehang-limbs/readings");
    const ContactWalk w = walk(f);
    // A pair that recurs translated finds what the first of its kind left
    // in the band memo: the first of each kind is asked before the rest, as
    // the classifier does, so that the rest do not all search at once.
    const auto answer_all = [&](const std::vector<Pair>& asked) {
      const PlacementWaves waves =
          placement_waves(asked.size(), [&](std::size_t k) -> std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>> {
            return std::pair<geometry::MeshRef, geometry::MeshRef>(meshes[static_cast<std::size_t>(asked[k].second)],
                                               meshes[static_cast<std::size_t>(asked[k].first)]);
          });
      std::vector<Reading> answers(asked.size());
      for (const std::vector<std::size_t>* wave : {&waves.first, &waves.rest})
        parallel_for_index(wave->size(), [&](std::size_t w) {
          const std::size_t k = (*wave)[w];
          answers[k] = axis_shown(asked[k].first, asked[k].second);
        });
      for (std::size_t k = 0; k < asked.size(); ++k) memo.emplace(key(asked[k].first, asked[k].second), answers[k]);
    };
    std::vector<Pair> asked;  // (parent, child) as asked
    // Only which candidates' loops are long enough is kept: a many-part
    // assembly has a loop contact for nearly every pair that touches, and
    // their paths held together outweigh the meshes. The few whose pair
    // turns walk theirs again below (the walk has not changed).
    std::vector<std::size_t> long_loops;
    std::vector<Pair> path;
    std::set<Pair> seen;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const ContactEdge& l = candidates[c];
      const auto a = static_cast<std::size_t>(l.parent_index), b = static_cast<std::size_t>(l.child_index);
      if (f.edges.count(key(l.parent_index, l.child_index)) || w.depth[a] < 0 || w.depth[b] < 0) continue;
      if (standing_off(l)) continue;  // read by its seam alone, when its turn comes
      contact_path(w, l.parent_index, l.child_index, path);
      if (path.size() < kRehangMinPath) continue;
      long_loops.push_back(c);
      const bool shallow_a = w.depth[a] <= w.depth[b];
      const Pair q = shallow_a ? Pair{l.parent_index, l.child_index} : Pair{l.child_index, l.parent_index};
      if (seen.insert(key(q.first, q.second)).second) asked.push_back(q);
    }
    answer_all(asked);
    // Those that show no axis are asked for a skirt on a seat, side by side.
    std::vector<Pair> unseen;
    for (const Pair& q : asked)
      if (!loop_knuckle(key(q.first, q.second))) unseen.push_back(q);
    std::vector<char> seats(unseen.size(), 0);
    parallel_for_index(unseen.size(), [&](std::size_t k) {
      seats[k] = seat_shown(unseen[k].first, unseen[k].second) ? 1 : 0;
    });
    for (std::size_t k = 0; k < unseen.size(); ++k) seated.emplace(key(unseen[k].first, unseen[k].second), seats[k] != 0);
    asked.clear();
    for (const std::size_t c : long_loops) {
      const ContactEdge& l = candidates[c];
      const Pair lk = key(l.parent_index, l.child_index);
      if (!loop_knuckle(lk) && !seated.at(lk)) continue;
      contact_path(w, l.parent_index, l.child_index, path);
      for (const Pair& e : path) {
        const ContactEdge& te = f.edges.at(e);
        if (l.distance > close && own_seam(l, e)) continue;  // no option for an opened seam
        if (seen.insert(e).second) asked.push_back({te.parent_index, te.child_index});
      }
    }
    answer_all(asked);
  }

  std::vector<ContactSwap> made_swaps;
  std::vector<bool> used(candidates.size(), false);
  const ScopedTiming step("derive/infer_joints/rehang-limbs/swaps");
  for (;;) {
    const ContactWalk w = walk(f);
    for (auto& next : adjacent) next.clear();
    for (const auto& [k, e] : f.edges) {
      adjacent[static_cast<std::size_t>(k.first)].push_back(k.second);
      adjacent[static_cast<std::size_t>(k.second)].push_back(k.first);
    }
    std::optional<Swap> best;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (used[c] || candidates[c].distance > close) continue;
      const auto s = best_swap(c, w);
      if (s && (!best || s->after < best->after)) best = s;
    }
    // Seams standing apart, the nearest first: a part seated between two
    // others faces each across a lesser gap than they face each other, and
    // once it hangs between them their own contact closes a short loop.
    for (std::size_t c = 0; !best && c < candidates.size(); ++c)
      if (!used[c] && candidates[c].distance > close) best = best_swap(c, w);
    if (!best) break;
    used[best->candidate] = true;
    const ContactEdge& l = candidates[best->candidate];
    const Pair lk = key(l.parent_index, l.child_index);
    made_swaps.push_back(ContactSwap{best->drop, f.edges.at(best->drop), lk});
    f.edges.erase(best->drop);
    f.edges.emplace(lk, l);
  }
  if (swaps) *swaps = static_cast<int>(made_swaps.size());
  if (made_swaps.empty()) return tree;
  return swapped_tree(tree, n, f.root, f.edges, fallback, made_swaps);
}

int keep_pair_evidence(std::vector<JointPrediction>& joints, const std::vector<JointPrediction>& first) {
  std::map<std::pair<std::string, std::string>, const JointPrediction*> by_pair;
  for (const JointPrediction& j : first) {
    if (!is_movable(j.kind)) continue;
    by_pair.emplace(std::minmax(j.parent, j.child), &j);
  }
  int taken = 0;
  for (JointPrediction& j : joints) {
    if (j.kind != JointKind::FIXED) continue;
    if (j.source != kSourceFixedDefault && j.source != kSourceFixedSymmetryOnly) continue;
    const auto it = by_pair.find(std::minmax(j.parent, j.child));
    if (it == by_pair.end()) continue;
    JointPrediction o = *it->second;
    o.is_loop = j.is_loop;
    if (o.parent != j.parent) {
      std::swap(o.parent, o.child);
      if (o.kind == JointKind::PRISMATIC) {
        if (o.limits) o.limits = std::make_pair(-o.limits->second, -o.limits->first);
      } else if (o.axis) {
        o.axis = Triple{-(*o.axis)[0], -(*o.axis)[1], -(*o.axis)[2]};
      }
      o.mimic.reset();
    }
    j = std::move(o);
    ++taken;
  }
  return taken;
}

}  // namespace kinemora::joints
