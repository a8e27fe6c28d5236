/*
 * Places links by chaining static joint offsets from parent to child. The joint list is first
 * indexed by parent name, then a stack of placed links is worked off, each one multiplying its own
 * pose by what joint_transform gives for its outgoing joints. The index points into the caller's
 * joint list, which therefore has to stay unchanged during the walk.
 */
#include "kinemora/ros2/urdf_import/link_transforms.hpp"

#include <set>

namespace kinemora::ros2 {

Eigen::Matrix4d joint_transform(const JointPrediction& j) {
  // The rightmost factor acts first on a child-frame vector. With roll and yaw both 90 degrees,
  // the child's y axis rolls onto z and the yaw leaves it there; the reverse order would end at
  // -x.
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(j.origin_rpy[2], Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(j.origin_rpy[1], Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(j.origin_rpy[0], Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = r;
  m.block<3, 1>(0, 3) = Eigen::Vector3d(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
  return m;
}

std::map<std::string, Eigen::Matrix4d> link_world_transforms(const formats::XmlElement& root,
                                                             const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::vector<const JointPrediction*>> by_parent;
  std::set<std::string> children;
  for (const JointPrediction& j : joints) {
    by_parent[j.parent].push_back(&j);
    children.insert(j.child);
  }
  std::map<std::string, Eigen::Matrix4d> placed;
  std::vector<std::string> stack;
  for (const formats::XmlElement& el : root.children) {
    if (el.name != "link") continue;
    const std::string* name = el.attribute("name");
    const std::string link = name ? *name : std::string();
    if (children.count(link)) continue;
    // With a repeated root name emplace keeps the first entry and the name is stacked twice; the
    // second pop finds its children already placed and adds nothing.
    placed.emplace(link, Eigen::Matrix4d::Identity());
    stack.push_back(link);
  }
  while (!stack.empty()) {
    const std::string parent = std::move(stack.back());
    stack.pop_back();
    const auto group = by_parent.find(parent);
    if (group == by_parent.end()) continue;
    // A name is stacked only after it has been placed, so at() finds it.
    const Eigen::Matrix4d base = placed.at(parent);
    for (const JointPrediction* j : group->second) {
      if (placed.count(j->child)) continue;
      placed.emplace(j->child, base * joint_transform(*j));
      stack.push_back(j->child);
    }
  }
  return placed;
}

}  // namespace kinemora::ros2
