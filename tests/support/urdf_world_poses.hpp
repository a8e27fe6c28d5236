#pragma once
// Where every visual, collision, inertial (and its tensor) and link frame of a
// written URDF lies in the world with every joint at zero, and every joint's
// axis in world directions: what a change of frames must leave alone.
#include <functional>
#include <map>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::testing {

struct WorldPoses {
  // "<link>" (its frame), "<link>/visual<i>", "<link>/collision<i>",
  // "<link>/inertial" and "<link>/tensor" (the tensor turned into the world,
  // in the linear part, scaled by 1e3), so a turned inertial frame is told
  // from a turned tensor.
  std::map<std::string, Eigen::Isometry3d> at;
  std::map<std::string, Eigen::Vector3d> axis;  // joint name -> world direction
};

inline WorldPoses world_poses(const std::string& urdf) {
  const engine::Robot robot = engine::parse_urdf_text(urdf);
  std::map<std::string, Eigen::Isometry3d> link;
  const std::function<Eigen::Isometry3d(const std::string&)> frame = [&](const std::string& name) {
    if (auto it = link.find(name); it != link.end()) return it->second;
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    for (const auto& j : robot.joints)
      if (j.child == name) t = frame(j.parent) * geometry::make_transform(j.origin.xyz, j.origin.rpy);
    return link[name] = t;
  };
  const auto placed = [](const Eigen::Isometry3d& t, const engine::Pose& p) {
    return t * geometry::make_transform(p.xyz, p.rpy);
  };
  WorldPoses out;
  for (const auto& l : robot.links) {
    const Eigen::Isometry3d t = frame(l.name);
    out.at[l.name] = t;
    for (std::size_t i = 0; i < l.visuals.size(); ++i)
      out.at[l.name + "/visual" + std::to_string(i)] = placed(t, l.visuals[i].origin);
    for (std::size_t i = 0; i < l.collisions.size(); ++i)
      out.at[l.name + "/collision" + std::to_string(i)] = placed(t, l.collisions[i].origin);
    if (l.inertial) {
      const Eigen::Isometry3d in = placed(t, l.inertial->origin);
      out.at[l.name + "/inertial"] = in;
      Eigen::Isometry3d tensor = Eigen::Isometry3d::Identity();
      tensor.linear() = in.linear() * l.inertial->inertia.matrix() * in.linear().transpose() * 1e3;
      out.at[l.name + "/tensor"] = tensor;
    }
  }
  for (const auto& j : robot.joints)
    if (j.axis) out.axis[j.name] = frame(j.child).linear() * Eigen::Vector3d((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
  return out;
}

}  // namespace kinemora::testing
