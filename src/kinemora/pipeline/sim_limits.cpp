#include "kinemora/pipeline/sim_limits.hpp"

#include <algorithm>
#include <cmath>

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

namespace {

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
    if (const auto side = swept_side(c->second, *r->second->suggested_limits)) swept[j.child] = *side;
  }
  const double parallel = std::cos(kChainParallelDeg * M_PI / 180.0);
  std::map<std::string, double> sides = swept;
  for (const auto& [child, j] : probed) {
    if (swept.count(child)) continue;
    const std::optional<Triple> axis = assemble::world_axis(*j);
    if (!axis) continue;
    std::optional<double> named;
    bool differ = false;
    for (const auto& k : joints) {
      if (k.child != j->parent && k.parent != j->child) continue;
      const auto side = swept.find(k.child);
      const std::optional<Triple> line = assemble::world_axis(k);
      if (side == swept.end() || !line) continue;
      const double dot = (*axis)[0] * (*line)[0] + (*axis)[1] * (*line)[1] + (*axis)[2] * (*line)[2];
      if (std::abs(dot) < parallel) continue;
      const double mine = dot > 0.0 ? side->second : -side->second;
      differ = differ || (named && *named != mine);
      named = mine;
    }
    if (named && !differ) sides[child] = *named;
  }
  return sides;
}

}  // namespace

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original,
                                                   const std::map<std::string, std::pair<double, double>>& clamp) {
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
      j.limits = c->second;
      std::pair<double, double> prior = c->second;
      const auto side = sides.find(j.child);
      const auto travel = one_sided_travel(prior);
      if (side != sides.end() && travel && side->second != travel->second) {
        prior = {-prior.second, -prior.first};
        j.limits = prior;
        j.limits_source = j.limits_source.value_or("") + kFreeSideSuffix;
      }
      if (!bounded) {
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
  return changed;
}

}  // namespace kinemora::pipeline
