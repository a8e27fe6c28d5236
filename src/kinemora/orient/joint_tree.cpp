/*
 * Finds the root by elimination over the joint list, then collects the movable joints whose parent
 * is that root.
 */
#include "kinemora/orient/joint_tree.hpp"

#include <unordered_set>

namespace kinemora::orient {

std::optional<std::string> root_of(const std::vector<JointPrediction>& joints) {
  std::unordered_set<std::string> children;
  for (const auto& j : joints) children.insert(j.child);
  for (const auto& j : joints)
    if (!children.count(j.parent)) return j.parent;
  return std::nullopt;
}

std::optional<RootLevel> root_level_movable(const std::vector<JointPrediction>& joints) {
  auto root = root_of(joints);
  if (!root) return std::nullopt;
  RootLevel level;
  level.root = *root;
  for (const auto& j : joints) {
    if (j.parent != level.root || !is_movable(j.kind) || !j.axis) continue;
    level.movable.push_back(&j);
    const Vec3 a((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const double n = a.norm();
    // A joint with a near-zero axis stays in movable but adds nothing here, so the two lists can
    // differ in length and must not be paired by index.
    if (n > 1e-9) level.axes.push_back(a / n);
  }
  return level;
}

}  // namespace kinemora::orient
