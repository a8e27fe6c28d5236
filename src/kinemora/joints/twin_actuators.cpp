/*
 * Finds sliding joints under one parent that look alike and makes all but one of each set mimic
 * the remaining one. Joints are first bucketed by parent, as pointers into the caller's vector, so
 * that vector must not grow or shrink during the call. Each bucket is then grouped greedily, and
 * the group's leader is chosen only after its members are known.
 */
#include "kinemora/joints/twin_actuators.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <Eigen/Core>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {
namespace {

// A near-zero vector comes back unscaled, so its dot product with a unit axis stays near zero and
// fails the angle test.
Eigen::Vector3d unit(const Triple& t) {
  const Eigen::Vector3d v(t[0], t[1], t[2]);
  const double n = v.norm();
  return n > 1e-12 ? Eigen::Vector3d(v / n) : v;
}

double travel(const JointPrediction& j) { return j.limits ? std::abs(j.limits->second - j.limits->first) : 0.0; }

double bbox_diag(const AssemblyPart* part) { return part == nullptr ? 0.0 : geometry::box_diagonal(part->mesh.vertices); }

// |a - b| <= tol * max(a, b); two zeros agree.
bool close(double a, double b, double tol) {
  const double larger = std::max(a, b);
  return !(larger > 0.0) || std::abs(a - b) <= tol * larger;
}

}  // namespace

int couple_twin_actuators(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::string> parent_order;
  std::vector<std::vector<JointPrediction*>> siblings;
  for (auto& j : joints) {
    if (j.kind != JointKind::PRISMATIC || !j.axis || j.mimic) continue;
    const auto at = std::find(parent_order.begin(), parent_order.end(), j.parent);
    if (at == parent_order.end()) {
      parent_order.push_back(j.parent);
      siblings.push_back({&j});
    } else {
      siblings[static_cast<std::size_t>(at - parent_order.begin())].push_back(&j);
    }
  }

  const double cos_tol = std::cos(kTwinAngleTolDeg * std::numbers::pi / 180.0);
  int coupled = 0;
  for (const auto& list : siblings) {
    std::vector<bool> used(list.size(), false);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (used[i]) continue;
      const JointPrediction& lead = *list[i];
      const Eigen::Vector3d lead_axis = unit(*lead.axis);
      const double lead_travel = travel(lead);
      const double lead_size = bbox_diag(lookup.find(lead.child));
      std::vector<JointPrediction*> group{list[i]};
      // Matching is against the lead alone: travels 0.10, 0.13 and 0.17 group the first two, while
      // 0.17 is left to lead, though it is within tolerance of 0.13.
      for (std::size_t k = i + 1; k < list.size(); ++k) {
        if (used[k]) continue;
        const JointPrediction& cand = *list[k];
        if (!(std::abs(lead_axis.dot(unit(*cand.axis))) >= cos_tol)) continue;
        if (!close(lead_travel, travel(cand), kTwinTravelTol)) continue;
        if (!close(lead_size, bbox_diag(lookup.find(cand.child)), kTwinSizeTol)) continue;
        group.push_back(list[k]);
        used[k] = true;
      }
      if (group.size() < 2) continue;
      used[i] = true;

      // The leader may not be the lead used for matching, so the signs below are taken against the
      // leader's own axis.
      JointPrediction* leader = group.front();
      for (JointPrediction* m : group)
        if (m->confidence > leader->confidence) leader = m;
      // Settled before the loop, because followers copy this value.
      if (!leader->actuated) leader->actuated = true;
      const Eigen::Vector3d leader_axis = unit(*leader->axis);
      for (JointPrediction* m : group) {
        if (m == leader) continue;
        m->mimic = std::pair{leader->child, leader_axis.dot(unit(*m->axis)) >= 0.0 ? 1.0 : -1.0};
        m->actuated = leader->actuated;
        ++coupled;
      }
    }
  }
  return coupled;
}

}  // namespace kinemora::joints
