#include "kinemora/joints/mimic_limits.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

namespace {

bool has_range(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::PRISMATIC; }

std::map<std::string, std::size_t> index_by_child(const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::size_t> by_child;
  for (std::size_t i = 0; i < joints.size(); ++i) by_child.emplace(joints[i].child, i);
  return by_child;
}

// The follower's leader, when it is another joint of `joints` with a range.
const JointPrediction* ranged_leader(const JointPrediction& follower, const std::vector<JointPrediction>& joints,
                                     const std::map<std::string, std::size_t>& by_child) {
  if (!follower.mimic || !has_range(follower.kind)) return nullptr;
  const auto it = by_child.find(follower.mimic->first);
  if (it == by_child.end()) return nullptr;
  const JointPrediction& leader = joints[it->second];
  if (&leader == &follower || !has_range(leader.kind) || !leader.limits) return nullptr;
  return &leader;
}

// The leader's [lower, upper] times the follower's multiplier, ordered (a
// negative multiplier swaps the ends).
std::pair<double, double> mapped_range(const JointPrediction& follower, const JointPrediction& leader) {
  const double m = follower.mimic->second;
  const double a = m * leader.limits->first;
  const double b = m * leader.limits->second;
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

int follow_leader_limits(std::vector<JointPrediction>& joints) {
  const std::map<std::string, std::size_t> by_child = index_by_child(joints);
  int changed = 0;
  for (auto& follower : joints) {
    if (model::is_declared_source(follower.source)) continue;
    const JointPrediction* leader = ranged_leader(follower, joints, by_child);
    if (!leader) continue;
    const std::pair<double, double> mapped = mapped_range(follower, *leader);
    // A leader read onto the side that closes its finger takes its linkage
    // with it: a follower's own range, from names alone, says nothing of
    // which way the linkage closes.
    const bool closes = side_read_from_geometry(model::limit_provenance(*leader));
    if (!closes && follower.limits && follower.limits->first <= mapped.first + kMimicRangeSlack &&
        follower.limits->second >= mapped.second - kMimicRangeSlack)
      continue;
    if (follower.limits == mapped && follower.limits_source == std::string(model::limit_provenance(*leader))) continue;
    follower.limits = mapped;
    follower.limits_source = std::string(model::limit_provenance(*leader));
    ++changed;
  }
  return changed;
}

int map_followers_to_leaders(std::vector<JointPrediction>& joints, const std::set<std::string>& followers) {
  const std::map<std::string, std::size_t> by_child = index_by_child(joints);
  std::set<std::string> changed;
  // A follower listed before its own leader is mapped again once the leader
  // has its new range; mimic chains are acyclic, so a pass per joint suffices.
  for (std::size_t pass = 0; pass <= joints.size(); ++pass) {
    bool moved = false;
    for (auto& follower : joints) {
      if (!followers.count(follower.child)) continue;
      const JointPrediction* leader = ranged_leader(follower, joints, by_child);
      if (!leader) continue;
      const std::pair<double, double> mapped = mapped_range(follower, *leader);
      std::string provenance(model::limit_provenance(*leader));
      if (follower.limits == mapped && follower.limits_source == provenance) continue;
      follower.limits = mapped;
      follower.limits_source = std::move(provenance);
      changed.insert(follower.child);
      moved = true;
    }
    if (!moved) break;
  }
  return static_cast<int>(changed.size());
}

}  // namespace kinemora::joints
