#include "kinemora/pipeline/sim_limits.hpp"

#include <algorithm>

namespace kinemora::pipeline {

namespace {

// The travel of a one-sided prior and the side it lies on (+1 or -1).
std::optional<std::pair<double, double>> one_sided_travel(const std::pair<double, double>& prior) {
  const auto [lo, hi] = prior;
  if (!(lo <= 0.0 && 0.0 <= hi && lo < hi)) return std::nullopt;
  const double big = std::max(-lo, hi), small = std::min(-lo, hi);
  if (small > kOneSidedShare * big) return std::nullopt;
  return std::pair{big, hi >= -lo ? 1.0 : -1.0};
}

}  // namespace

Limits one_sided_probe(const std::pair<double, double>& prior) {
  const auto travel = one_sided_travel(prior);
  if (!travel) return std::nullopt;
  return std::pair{-travel->first, travel->first};
}

Limits free_side_of(const std::pair<double, double>& prior, const std::pair<double, double>& suggested) {
  const auto travel = one_sided_travel(prior);
  if (!travel) return std::nullopt;
  const auto [span, side] = *travel;
  const double own = side > 0.0 ? suggested.second : -suggested.first;
  const double other = side > 0.0 ? -suggested.first : suggested.second;
  // The sweep reaches the whole probe on a side it met nothing on, so a side
  // that stops short of the travel met a contact.
  const auto met_contact = [span](double reach) { return reach < span * (1.0 - 1e-9); };
  if (!met_contact(own)) return std::nullopt;
  // A contact on the prior's side against none on the other is a difference
  // in kind: the joint cannot reach its borrowed bound there, and nothing
  // stops it the other way. Where both sides met something, only a clearly
  // longer free run on the mirrored side moves the prior.
  if (met_contact(other) && other - own < kFreeSideMargin * span) return std::nullopt;
  return std::pair{-prior.second, -prior.first};
}

std::vector<std::string> apply_sim_limit_estimates(std::vector<JointPrediction>& joints,
                                                   const validate::SimReport& report,
                                                   const std::map<std::string, Limits>& original,
                                                   const std::map<std::string, std::pair<double, double>>& clamp) {
  std::map<std::string, const validate::SimJointResult*> by_child;
  for (const auto& r : report.results) by_child[r.child] = &r;
  std::vector<std::string> changed;
  for (auto& j : joints) {
    Limits bounded;
    if (auto it = by_child.find(j.child); it != by_child.end()) {
      if (it->second->limits_bounded && it->second->suggested_limits) bounded = it->second->suggested_limits;
    }
    if (auto c = clamp.find(j.child); c != clamp.end()) {
      // The sweep may have run over a wider probe of the prior's two sides.
      j.limits = c->second;
      if (!bounded) continue;
      std::pair<double, double> prior = c->second;
      if (const Limits mirrored = free_side_of(prior, *bounded)) {
        prior = *mirrored;
        j.limits = prior;
        j.limits_source = j.limits_source.value_or("") + kFreeSideSuffix;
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
