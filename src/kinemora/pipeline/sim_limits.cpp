#include "kinemora/pipeline/sim_limits.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/joints/closing_side.hpp"

namespace kinemora::pipeline {

// The travel of a one-sided prior and the side it lies on (+1 or -1).
using joints::one_sided_travel;

Limits one_sided_probe(const std::pair<double, double>& prior) {
  const auto travel = one_sided_travel(prior);
  if (!travel) return std::nullopt;
  return std::pair{-travel->first, travel->first};
}

std::optional<double> swept_side(const std::pair<double, double>& prior, const std::pair<double, double>& suggested) {
  const auto travel = one_sided_travel(prior);
  if (!travel) return std::nullopt;
  const double span = travel->first, side = travel->second;
  const double own = side > 0.0 ? suggested.second : -suggested.first;
  const double other = side > 0.0 ? -suggested.first : suggested.second;
  // The sweep reaches the whole probe on a side it met nothing on, so a side
  // that stops short of the travel met a contact.
  const auto met_contact = [span](double reach) { return reach < span * (1.0 - 1e-9); };
  // A contact on one side against none on the other is a difference in
  // kind: the joint cannot reach its borrowed bound there, and nothing stops
  // it the other way. Where both sides met something, only a clearly longer
  // free run on one side names it.
  const auto freer = [&](double a, double b) { return met_contact(b) && (!met_contact(a) || a - b >= kFreeSideMargin * span); };
  if (freer(other, own)) return -side;
  if (freer(own, other)) return side;
  return std::nullopt;
}

Limits free_side_of(const std::pair<double, double>& prior, const std::pair<double, double>& suggested) {
  const auto travel = one_sided_travel(prior);
  const std::optional<double> side = swept_side(prior, suggested);
  if (!travel || !side || *side == travel->second) return std::nullopt;
  return std::pair{-prior.second, -prior.first};
}

bool jammed_at_rest(JointKind kind, const std::pair<double, double>& swept, const std::pair<double, double>& suggested) {
  // A side swept that stops short of its span met a contact there; a side
  // of no span was not swept at all.
  const auto stopped = [](double span, double reach) {
    return span > 0.0 && reach < span * (1.0 - 1e-9) && reach <= kJammedPlay;
  };
  return kind == JointKind::REVOLUTE && stopped(-swept.first, -suggested.first) && stopped(swept.second, suggested.second);
}

namespace {

// The side the hinges next to `j` in its chain (its parent's joint, its
// children's) on a line within kChainParallelDeg of its own travel to, read
// in `j`'s own axis sign, where every one `side_of` names a side for agrees;
// none where none names one or they differ.
template <typename SideOf>
std::optional<double> chain_side(const std::vector<JointPrediction>& joints, const JointPrediction& j, SideOf side_of) {
  const std::optional<Triple> axis = assemble::world_axis(j);
  if (!axis) return std::nullopt;
  const double parallel = std::cos(kChainParallelDeg * M_PI / 180.0);
  std::optional<double> named;
  for (const auto& k : joints) {
    if (k.child != j.parent && k.parent != j.child) continue;
    const std::optional<double> side = side_of(k);
    const std::optional<Triple> line = assemble::world_axis(k);
    if (!side || !line) continue;
    const double dot = (*axis)[0] * (*line)[0] + (*axis)[1] * (*line)[1] + (*axis)[2] * (*line)[2];
    if (std::abs(dot) < parallel) continue;
    const double mine = dot > 0.0 ? *side : -*side;
    if (named && *named != mine) return std::nullopt;
    named = mine;
  }
  return named;
}

// The side each probed one-sided prior travels to, in its joint's own axis
// sign: the one its sweep names (swept_side), else the one every hinge next
// to it in its chain (its parent's joint, its children's) on a line parallel
// to its own names by its sweep, as a finger's phalanges all curl one way.
// A joint whose sweep names no side and whose neighbours name none, or
// differ, has none.
std::map<std::string, double> travel_sides(const std::vector<JointPrediction>& joints,
                                           const std::map<std::string, const validate::SimJointResult*>& by_child,
                                           const std::map<std::string, Limits>& original,
                                           const std::map<std::string, std::pair<double, double>>& clamp) {
  std::map<std::string, double> swept;
  std::map<std::string, const JointPrediction*> probed;
  for (const auto& j : joints) {
    const auto c = clamp.find(j.child);
    if (c == clamp.end() || !original.count(j.child) || !one_sided_probe(c->second)) continue;
    probed[j.child] = &j;
    const auto r = by_child.find(j.child);
    if (r == by_child.end() || !r->second->limits_bounded || !r->second->suggested_limits) continue;
    if (j.limits && jammed_at_rest(j.kind, *j.limits, *r->second->suggested_limits)) continue;
    if (const auto side = swept_side(c->second, *r->second->suggested_limits)) swept[j.child] = *side;
  }
  std::map<std::string, double> sides = swept;
  // Passed on link by link: a finger's base whose own sweep meets nothing
  // (the palm it turns in is its own parent) takes the side its tip's
  // sweep named through the phalanx between them. Each round reads only
  // the sides the rounds before it settled, so the order of the joints
  // decides nothing.
  const auto settled_side = [&sides](const JointPrediction& k) -> std::optional<double> {
    const auto side = sides.find(k.child);
    if (side == sides.end()) return std::nullopt;
    return side->second;
  };
  for (bool grew = true; grew;) {
    std::map<std::string, double> settled;
    for (const auto& [child, j] : probed)
      if (!sides.count(child))
        if (const auto side = chain_side(joints, *j, settled_side)) settled[child] = *side;
    sides.insert(settled.begin(), settled.end());
    grew = !settled.empty();
  }
  return sides;
}

// A range read from the sweep or the geometry, not one borrowed as it stands.
bool side_is_read(const JointPrediction& j) {
  const std::string source = j.limits_source.value_or("");
  return source.starts_with(kSweepSource) || (source.starts_with("corpus:motion(") && source.find('+') != std::string::npos);
}

// Each two-sided prior the sweep cut on one side, whose hinges next to it in
// its chain fold the other way, on that other side (the header's rule).
void put_cut_priors_on_chain_sides(std::vector<JointPrediction>& joints,
                                   const std::map<std::string, std::pair<double, double>>& clamp,
                                   std::vector<std::string>& changed) {
  // A side read from the sweep or the geometry, not the table's own sign.
  const auto read_side = [](const JointPrediction& k) -> std::optional<double> {
    const std::string source = k.limits_source.value_or("");
    if (k.kind != JointKind::REVOLUTE || !k.limits) return std::nullopt;
    if (!source.starts_with(kSweepSource) && source.find(kFreeSideSuffix) == std::string::npos &&
        !joints::side_read_from_geometry(source))
      return std::nullopt;
    const auto travel = one_sided_travel(*k.limits);
    if (!travel) return std::nullopt;
    return travel->second;
  };
  // How many joints that move each part carries.
  std::map<std::string, int> carried;
  for (const auto& k : joints)
    if (k.kind != JointKind::FIXED) ++carried[k.parent];
  std::vector<std::pair<JointPrediction*, std::pair<double, double>>> moves;
  for (auto& j : joints) {
    const auto c = clamp.find(j.child);
    if (c == clamp.end() || j.kind != JointKind::REVOLUTE || !j.limits || one_sided_travel(c->second) ||
        !j.limits_source.value_or("").ends_with(kClampSuffix))
      continue;
    // The chain runs on only through a part that carries one joint that
    // moves: a wrist whose hand carries several fingers may turn on a line
    // parallel to theirs but does not curl with them, nor does a limb with
    // the one hung beside it from the same body.
    const auto serial = [&carried](const std::string& part) {
      const auto n = carried.find(part);
      return n == carried.end() || n->second <= 1;
    };
    const std::optional<double> named = chain_side(joints, j, [&](const JointPrediction& k) -> std::optional<double> {
      if (!serial(k.child == j.parent ? j.parent : j.child)) return std::nullopt;
      return read_side(k);
    });
    if (!named) continue;
    const auto [lo, hi] = *j.limits;
    // The stop the sweep met must lie on the side the chain does not fold to.
    const bool cut = *named > 0.0 ? lo > c->second.first : hi < c->second.second;
    const double reach = *named > 0.0 ? hi : -lo;
    if (!cut || !(reach > 0.0)) continue;
    moves.emplace_back(&j, *named > 0.0 ? std::pair{0.0, reach} : std::pair{-reach, 0.0});
  }
  // Every neighbour read before any joint moves, so the order of the joints decides nothing.
  std::set<std::string> moved(changed.begin(), changed.end());
  for (auto& [j, range] : moves) {
    j->limits = range;
    j->limits_source = j->limits_source.value_or("") + kChainSideSuffix;
    moved.insert(j->child);
  }
  changed.clear();
  for (const auto& j : joints)
    if (moved.count(j.child)) changed.push_back(j.child);
}

// Each twin crank's prior on the side its twin travels to (the header's rule).
void put_cranks_on_twin_sides(std::vector<JointPrediction>& joints,
                              const std::map<std::string, std::pair<double, double>>& clamp,
                              const std::map<std::string, joints::TwinCrank>& twins, std::vector<std::string>& changed) {
  std::map<std::string, const JointPrediction*> by_child;
  for (const auto& j : joints) by_child[j.child] = &j;
  std::vector<std::pair<JointPrediction*, std::pair<double, double>>> moves;
  for (auto& j : joints) {
    const auto c = clamp.find(j.child);
    const auto t = twins.find(j.child);
    if (c == clamp.end() || t == twins.end() || j.kind != JointKind::REVOLUTE ||
        joints::side_read_from_geometry(j.limits_source.value_or("")))
      continue;
    const auto g = by_child.find(t->second.child);
    if (g == by_child.end() || !g->second->limits || !side_is_read(*g->second)) continue;
    const auto twin = one_sided_travel(*g->second->limits);
    if (!twin) continue;
    const double side = twin->second * t->second.sign;
    const auto [lo, hi] = c->second;
    // The prior's reach on that side; a one-sided prior on the other one is mirrored.
    double reach = side > 0.0 ? hi : -lo;
    if (!(reach > 0.0)) reach = side > 0.0 ? -lo : hi;
    reach = std::min(reach, twin->first);
    if (!(reach > 0.0)) continue;
    moves.emplace_back(&j, side > 0.0 ? std::pair{0.0, reach} : std::pair{-reach, 0.0});
  }
  // Every twin read before any crank moves, so two cranks never read each other's new side.
  std::set<std::string> moved(changed.begin(), changed.end());
  for (auto& [j, range] : moves) {
    if (j->limits == range) continue;
    j->limits = range;
    // The borrowed range's own source, without what the sweep made of it.
    const std::string source = j->limits_source.value_or("");
    j->limits_source = source.substr(0, source.find("+sim:")) + kTwinCrankSuffix;
    moved.insert(j->child);
  }
  changed.clear();
  for (const auto& j : joints)
    if (moved.count(j.child)) changed.push_back(j.child);
}

}  // namespace

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original,
                                                   const std::map<std::string, std::pair<double, double>>& clamp,
                                                   const std::map<std::string, joints::TwinCrank>& twins) {
  std::map<std::string, const validate::SimJointResult*> by_child;
  for (const auto& r : report.results) by_child[r.child] = &r;
  const std::map<std::string, double> sides = travel_sides(joints, by_child, original, clamp);
  std::vector<std::string> changed;
  for (auto& j : joints) {
    Limits bounded;
    if (auto it = by_child.find(j.child); it != by_child.end()) {
      if (it->second->limits_bounded && it->second->suggested_limits) bounded = it->second->suggested_limits;
    }
    if (auto c = clamp.find(j.child); c != clamp.end()) {
      // The sweep may have run over a wider probe of the prior's two sides.
      const std::pair<double, double> swept = j.limits.value_or(c->second);
      j.limits = c->second;
      std::pair<double, double> prior = c->second;
      const auto side = sides.find(j.child);
      const auto travel = one_sided_travel(prior);
      if (side != sides.end() && travel && side->second != travel->second) {
        prior = {-prior.second, -prior.first};
        j.limits = prior;
        j.limits_source = j.limits_source.value_or("") + kFreeSideSuffix;
      }
      if (!bounded || jammed_at_rest(j.kind, swept, *bounded)) {
        if (j.limits != c->second) changed.push_back(j.child);
        continue;
      }
      const auto [lo0, hi0] = prior;
      const std::pair<double, double> cut{std::max(lo0, bounded->first), std::min(hi0, bounded->second)};
      if (cut.first < cut.second && cut != prior) {
        j.limits = cut;
        j.limits_source = j.limits_source.value_or("") + kClampSuffix;
      }
      if (j.limits != c->second) changed.push_back(j.child);
      continue;
    }
    if (bounded && bounded->first < bounded->second) {
      j.limits = bounded;
      j.limits_source = kSweepSource;
      changed.push_back(j.child);
      continue;
    }
    if (auto o = original.find(j.child); o != original.end()) j.limits = o->second;
  }
  put_cut_priors_on_chain_sides(joints, clamp, changed);
  put_cranks_on_twin_sides(joints, clamp, twins, changed);
  return changed;
}

}  // namespace kinemora::pipeline
