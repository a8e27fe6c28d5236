#include "kinemora/pipeline/sim_limits.hpp"

#include <algorithm>

namespace kinemora::pipeline {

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
      if (!bounded) continue;
      const auto [lo0, hi0] = c->second;
      const std::pair<double, double> cut{std::max(lo0, bounded->first), std::min(hi0, bounded->second)};
      if (cut.first < cut.second && cut != c->second) {
        j.limits = cut;
        j.limits_source = j.limits_source.value_or("") + kClampSuffix;
        changed.push_back(j.child);
      }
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
