/*
 * Settles joint kinds by majority inside each group of parts that share a geometry signature.
 * propagate_within_instances indexes parts and joints by name, fetches the groups, tallies each
 * one and rewrites the outvoted joints in place. The abstain test decides who votes, the
 * protected-source test who may be rewritten, and derive_instance_axis supplies a direction to an
 * outvoted joint that has none. Groups refer to joints by position, so the joint list must keep
 * its order and size throughout.
 */
#include "kinemora/features/instance_vote.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "kinemora/features/brep_features.hpp"
#include "kinemora/features/geometry_signature.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::features {
namespace {

// A pair the joint tests left fixed only because none of them fired: no
// evidence of rigidity, so it takes no side in the vote.
bool abstains(const JointPrediction& j) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // text after the tag still abstains.
  return j.kind == JointKind::FIXED && j.source.rfind(kInstanceVoteAbstainSource, 0) == 0;
}

}  // namespace

bool is_protected_joint_source(std::string_view source) {
  return model::is_protected_source(source);
}

std::optional<Triple> derive_instance_axis(const AssemblyPart& part) {
  if (!part.mesh.brep) return std::nullopt;
  const auto cyl = dominant_cylinder_axis(*part.mesh.brep);
  if (!cyl) return std::nullopt;
  const auto& d = cyl->axis_dir;
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The negated comparison also rejects a NaN length, which a plain "len <= 1e-9" would let
  // through to the division.
  if (!(len > 1e-9) || !std::isfinite(len)) return std::nullopt;
  return Triple{d[0] / len, d[1] / len, d[2] / len};
}

int propagate_within_instances(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               double min_fraction) {
  std::map<std::string, const AssemblyPart*, std::less<>> part_by_name;
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;
  std::map<std::string, std::size_t, std::less<>> joint_by_child;
  for (std::size_t i = 0; i < joints.size(); ++i) joint_by_child[joints[i].child] = i;

  const std::vector<InstanceGroup> groups = find_instance_groups(parts);
  int changed = 0;
  for (const InstanceGroup& group : groups) {
    std::vector<std::size_t> members;
    for (const std::string& name : group.names) {
      const auto it = joint_by_child.find(name);
      if (it != joint_by_child.end()) members.push_back(it->second);
    }
    if (members.size() < 2) continue;

    std::vector<std::size_t> voters;
    for (std::size_t m : members)
      if (!abstains(joints[m])) voters.push_back(m);
    if (voters.size() < 2) continue;

    // Votes per kind, kinds in order of their first joint.
    std::vector<std::pair<JointKind, std::size_t>> tally;
    for (std::size_t m : voters) {
      auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == joints[m].kind; });
      if (it == tally.end()) {
        tally.emplace_back(joints[m].kind, 1);
      } else {
        ++it->second;
      }
    }
    std::size_t win = 0;
    for (std::size_t t = 1; t < tally.size(); ++t)
      if (tally[t].second > tally[win].second) win = t;
    const JointKind winner = tally[win].first;
    const std::size_t votes = tally[win].second;
    const double share = static_cast<double>(votes) / static_cast<double>(voters.size());
    // Votes are compared with all members, not just voters, so a unanimous vote still reaches an
    // abstainer. With four members, one abstaining and three revolute, the share is 3/3 and 3
    // differs from 4, so the fourth joint is considered.
    if (share < min_fraction || votes == members.size()) continue;

    std::size_t rep = voters.front();
    for (std::size_t m : voters) {
      if (joints[m].kind == winner) {
        rep = m;
        break;
      }
    }
    // Limits and the actuated flag are lent by this joint, but not its axis: equal signatures
    // ignore placement, so another instance may point elsewhere.
    const std::optional<std::pair<double, double>> rep_limits = joints[rep].limits;
    const std::optional<bool> rep_actuated = joints[rep].actuated;

    for (std::size_t m : members) {
      JointPrediction& j = joints[m];
      if (j.kind == winner) continue;
      if (is_protected_joint_source(j.source)) continue;
      if (is_single_axis(winner)) {
        // A non-finite axis of its own counts as none.
        std::optional<Triple> axis = j.axis;
        if (axis && !(std::isfinite((*axis)[0]) && std::isfinite((*axis)[1]) && std::isfinite((*axis)[2])))
          axis.reset();
        if (!axis) {
          const auto pit = part_by_name.find(j.child);
          if (pit != part_by_name.end()) axis = derive_instance_axis(*pit->second);
        }
        // Leaves before the first write, so a joint without a usable axis keeps its old kind,
        // source and confidence together.
        if (!axis) continue;
        j.axis = axis;
        j.limits = rep_limits;
        // Tests whether the flag is set, not its value: an explicit false stays false.
        if (!j.actuated) j.actuated = rep_actuated;
      } else {
        j.axis.reset();
        j.limits.reset();
      }
      j.kind = winner;
      j.source = std::string(kInstanceVoteSource);
      // Raises but never lowers: 0.4 becomes 0.85, while 0.95 stays.
      j.confidence = std::max(j.confidence, kInstanceVoteConfidenceFloor);
      ++changed;
    }
  }
  return changed;
}

}  // namespace kinemora::features
