#include "kinemora/joints/mimic_limits.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

namespace {

bool has_range(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::PRISMATIC; }

}  // namespace

int follow_leader_limits(std::vector<JointPrediction>& joints) {
  std::map<std::string, std::size_t> by_child;
  for (std::size_t i = 0; i < joints.size(); ++i) by_child.emplace(joints[i].child, i);
  int changed = 0;
  for (auto& follower : joints) {
    if (!follower.mimic || !has_range(follower.kind) || model::is_declared_source(follower.source)) continue;
    const auto it = by_child.find(follower.mimic->first);
    if (it == by_child.end()) continue;
    const JointPrediction& leader = joints[it->second];
    if (&leader == &follower || !has_range(leader.kind) || !leader.limits) continue;
    const double m = follower.mimic->second;
    const double a = m * leader.limits->first;
    const double b = m * leader.limits->second;
    const std::pair<double, double> mapped{std::min(a, b), std::max(a, b)};
    // A leader read onto the side that closes its finger takes its linkage
    // with it: a follower's own range, from names alone, says nothing of
    // which way the linkage closes.
    const bool closes = std::string_view(model::limit_provenance(leader)).find(kClosingSideSuffix) != std::string_view::npos;
    if (!closes && follower.limits && follower.limits->first <= mapped.first + kMimicRangeSlack &&
        follower.limits->second >= mapped.second - kMimicRangeSlack)
      continue;
    if (follower.limits == mapped && follower.limits_source == std::string(model::limit_provenance(leader))) continue;
    follower.limits = mapped;
    follower.limits_source = std::string(model::limit_provenance(leader));
    ++changed;
  }
  return changed;
}

}  // namespace kinemora::joints
