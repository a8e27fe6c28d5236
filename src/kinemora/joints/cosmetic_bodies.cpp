/*
 * Seeds one verdict per link name, then merges verdicts along the FIXED joints, so a later query
 * reads a single entry at the body's root.
 */
#include "kinemora/joints/cosmetic_bodies.hpp"

#include <utility>

namespace kinemora::joints {

namespace {

std::vector<std::string> link_names(const std::vector<JointPrediction>& joints) {
  std::vector<std::string> names;
  names.reserve(2 * joints.size());
  for (const auto& j : joints) {
    names.push_back(j.parent);
    names.push_back(j.child);
  }
  return names;
}

}  // namespace

RigidBodies::RigidBodies(const std::vector<JointPrediction>& joints,
                         std::function<bool(const std::string&)> cosmetic_link)
    : cosmetic_link_(std::move(cosmetic_link)), bodies_(link_names(joints)) {
  // Every name needs its entry before the first join, which reads them with at() and would throw
  // on a gap.
  for (const auto& j : joints) {
    all_cosmetic_.try_emplace(j.parent, cosmetic_link_(j.parent));
    all_cosmetic_.try_emplace(j.child, cosmetic_link_(j.child));
  }
  for (const auto& j : joints)
    if (j.kind == JointKind::FIXED) join(j.parent, j.child);
}

bool RigidBodies::cosmetic(const std::string& name) {
  if (!bodies_.contains(name)) return cosmetic_link_(name);
  return all_cosmetic_.at(bodies_.find(name));
}

void RigidBodies::join(const std::string& a, const std::string& b) {
  const std::string ra = bodies_.find(a), rb = bodies_.find(b);
  if (ra == rb) return;
  // Both verdicts are read before uniting, since either root may lose its place; a cosmetic cover
  // joined to a structural arm gives true && false, so the whole body stops being cosmetic.
  const bool both = all_cosmetic_.at(ra) && all_cosmetic_.at(rb);
  bodies_.unite(a, b);
  all_cosmetic_[bodies_.find(a)] = both;
}

}  // namespace kinemora::joints
