/*
 * Turns the part names in a joint into a pair of parts, with default_fixed_pair filtering joints
 * before it hands over to joint_pair.
 */
#include "kinemora/joints/part_lookup.hpp"

#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/reconcile.hpp"

namespace kinemora::joints {

bool PartPair::both_brep() const { return has_brep_features(*parent) && has_brep_features(*child); }

std::optional<PartPair> joint_pair(const JointPrediction& j, const PartLookup& lookup) {
  const AssemblyPart* parent = lookup.find(j.parent);
  const AssemblyPart* child = lookup.find(j.child);
  // Addresses are compared, so two parts sharing a name resolve to one entry and give no pair.
  if (parent == nullptr || child == nullptr || parent == child) return std::nullopt;
  return PartPair{parent, child};
}

std::optional<PartPair> default_fixed_pair(const JointPrediction& j, const PartLookup& lookup) {
  if (j.kind != JointKind::FIXED || j.is_loop || j.source != kSourceFixedDefault) return std::nullopt;
  return joint_pair(j, lookup);
}

}  // namespace kinemora::joints
