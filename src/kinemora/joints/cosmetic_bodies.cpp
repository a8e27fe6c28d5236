#include "kinemora/joints/cosmetic_bodies.hpp"

#include <utility>

namespace kinemora::joints {

RigidBodies::RigidBodies(const std::vector<JointPrediction>& joints,
                         std::function<bool(const std::string&)> cosmetic_link)
    : cosmetic_link_(std::move(cosmetic_link)) {
  for (const auto& j : joints)
    if (j.kind == JointKind::FIXED) join(j.parent, j.child);
}

std::string RigidBodies::root(const std::string& name) {
  if (up_.find(name) == up_.end()) {
    up_[name] = name;
    all_cosmetic_[name] = cosmetic_link_(name);
  }
  std::string r = name;
  while (up_[r] != r) r = up_[r];
  for (std::string at = name; at != r;) {  // shorten the path walked
    std::string next = up_[at];
    up_[at] = r;
    at = std::move(next);
  }
  return r;
}

bool RigidBodies::cosmetic(const std::string& name) { return all_cosmetic_[root(name)]; }

void RigidBodies::join(const std::string& a, const std::string& b) {
  const std::string ra = root(a), rb = root(b);
  if (ra == rb) return;
  // The smaller name stays the root, so the grouping does not hang on join order.
  const auto [keep, gone] = ra < rb ? std::pair(ra, rb) : std::pair(rb, ra);
  up_[gone] = keep;
  all_cosmetic_[keep] = all_cosmetic_[keep] && all_cosmetic_[gone];
}

}  // namespace kinemora::joints
