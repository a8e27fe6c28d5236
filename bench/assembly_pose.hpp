#pragma once
// Moves a robot's mesh assembly to another pose of its own joints, to see
// whether the joint answers depend on the one pose its files were exported in
// (an arm hanging along the torso, a finger closed on the palm, two links in
// line are true at that pose only).
//
// The joints are the true movable joints of the robot (world axis and anchor
// at the exported pose, parent and child link, exported value, limits and
// mimic from its URDF); the fixed joints join links into rigid bodies. A seed
// draws every joint's new value; a mimic joint follows its leader
// (multiplier x leader + offset). The moves are applied down the tree, parent
// before child: a turning joint turns its child's whole subtree about its
// axis through its anchor, a sliding joint shifts it along its axis, and the
// axes and anchors of later joints move with their parents. Nothing keeps
// bodies apart: a drawn pose may make two bodies interpenetrate.
//
// The draw, fixed so that a seed gives the same pose with every standard
// library: std::mt19937_64 seeded with the seed; for each joint that follows
// no leader, in the order given, one 64-bit output x gives u = (x >> 11) /
// 2^53 in [0, 1), and the value is lo + u (hi - lo). [lo, hi] is half the
// joint's limit span about the limit point nearest 0: c = clamp(0, lower,
// upper), lo = c + (lower - c) / 2, hi = c + (upper - c) / 2, and for a
// turning joint no farther than a quarter turn from c. A joint without
// both limits (continuous, not written, or placeholders with no span) takes
// +-0.5 rad when it turns and +-20 mm when it slides, clipped to the one
// limit it has.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "assembly_perturb.hpp"

namespace kinemora::bench {

// One true movable joint, at the exported pose.
struct PoseJoint {
  std::string name, type, parent, child;  // type: "revolute", "continuous" or "prismatic"
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ(), anchor = Eigen::Vector3d::Zero();  // world
  double value = 0.0;  // the exported value
  std::optional<double> lower, upper;
  std::optional<std::string> leader;  // the joint it mimics
  double multiplier = 1.0, offset = 0.0;
};

// The pose drawn: every joint's new value and the rigid motion of every link
// (from its place at the exported pose to its place at the new one).
struct RobotPose {
  std::map<std::string, double> value;  // joint name -> new value
  std::map<std::string, Eigen::Isometry3d> link_motion;
  Eigen::Isometry3d motion(const std::string& link) const {
    const auto it = link_motion.find(link);
    return it == link_motion.end() ? Eigen::Isometry3d::Identity() : it->second;
  }
};

// The farthest a turning joint is moved from the limit point nearest 0 (rad).
inline constexpr double kPoseMaxTurn = 1.5707963267948966;

inline bool pose_turns(const std::string& type) { return type != "prismatic"; }

// The interval a joint's value is drawn from.
inline std::pair<double, double> pose_range(const PoseJoint& j) {
  const double free = pose_turns(j.type) ? 0.5 : 0.02;  // rad, m
  // A movable joint written with no span (lower = upper) or a reversed one
  // has placeholder limits: it takes the modest range.
  if (j.lower && j.upper && *j.lower < *j.upper) {
    const double c = std::clamp(0.0, *j.lower, *j.upper);
    double lo = c + (*j.lower - c) / 2.0, hi = c + (*j.upper - c) / 2.0;
    // Joints that turn several times round (limits of 2 or 3 pi) would fold
    // a limb through the body: a quarter turn either way at most.
    if (pose_turns(j.type)) lo = std::max(lo, c - kPoseMaxTurn), hi = std::min(hi, c + kPoseMaxTurn);
    return {lo, hi};
  }
  double lo = -free, hi = free;
  if (j.lower && j.upper) return {lo, hi};
  if (j.lower) lo = std::max(lo, *j.lower), hi = std::max(hi, *j.lower);
  if (j.upper) hi = std::min(hi, *j.upper), lo = std::min(lo, *j.upper);
  return {lo, hi};
}

// The links the joints and fixed joints join, each with the links hung
// below it (the joint between them, or null for a fixed joint), and the
// links that are no joint's child: the roots the moves start from.
struct JointTree {
  std::map<std::string, std::vector<std::pair<std::string, const PoseJoint*>>> below;
  std::vector<std::string> roots;
};

// `fixed`: (parent, child) links joined rigidly.
inline JointTree joint_tree(const std::vector<PoseJoint>& joints,
                            const std::vector<std::pair<std::string, std::string>>& fixed) {
  JointTree tree;
  std::set<std::string> links, children;
  for (const auto& [p, c] : fixed) {
    tree.below[p].emplace_back(c, nullptr);
    links.insert(p), links.insert(c), children.insert(c);
  }
  for (const PoseJoint& j : joints) {
    tree.below[j.parent].emplace_back(j.child, &j);
    links.insert(j.parent), links.insert(j.child), children.insert(j.child);
  }
  for (const std::string& l : links)
    if (!children.count(l)) tree.roots.push_back(l);
  return tree;
}

// The rigid bodies links make when joined by fixed joints (`fixed`: (parent,
// child) pairs): each link's body is named by one of its links; a link no
// fixed joint names is a body of its own.
class RigidBodies {
 public:
  explicit RigidBodies(const std::vector<std::pair<std::string, std::string>>& fixed) {
    for (const auto& [p, c] : fixed) {
      const std::string a = of(p), b = of(c);
      root_[a] = a;
      root_[b] = a;
    }
  }
  std::string of(std::string link) const {
    for (auto it = root_.find(link); it != root_.end() && it->second != link; it = root_.find(link)) link = it->second;
    return link;
  }

 private:
  std::map<std::string, std::string> root_;
};

// Every link's rigid motion when each joint moves its child's whole subtree
// by `local(joint)` (a motion in the frame the joint's axis and anchor are
// given in, the exported one), applied down the tree, parent before child:
// the axes and anchors of later joints move with their parents. A link
// reached a second way keeps the first motion.
template <class LocalMove>
inline std::map<std::string, Eigen::Isometry3d> move_down_tree(
    const std::vector<PoseJoint>& joints, const std::vector<std::pair<std::string, std::string>>& fixed,
    const LocalMove& local) {
  const JointTree tree = joint_tree(joints, fixed);
  std::map<std::string, Eigen::Isometry3d> motion;
  std::vector<std::string> queue;
  for (const std::string& l : tree.roots) {
    queue.push_back(l);
    motion[l] = Eigen::Isometry3d::Identity();
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Eigen::Isometry3d above = motion.at(queue[i]);
    const auto it = tree.below.find(queue[i]);
    if (it == tree.below.end()) continue;
    for (const auto& [child, j] : it->second) {
      if (motion.count(child)) continue;
      motion[child] = j == nullptr ? above : above * local(*j);
      queue.push_back(child);
    }
  }
  return motion;
}

// The move of a joint's value by `delta`: a turn about its axis through its
// anchor, or a shift along its axis.
inline Eigen::Isometry3d value_move(const PoseJoint& j, double delta) {
  const Eigen::Vector3d u = j.axis.normalized();
  Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
  if (pose_turns(j.type)) {
    local.linear() = Eigen::AngleAxisd(delta, u).toRotationMatrix();
    local.translation() = j.anchor - local.linear() * j.anchor;
  } else {
    local.translation() = delta * u;
  }
  return local;
}

// `fixed`: (parent, child) links joined rigidly.
inline RobotPose draw_pose(const std::vector<PoseJoint>& joints,
                           const std::vector<std::pair<std::string, std::string>>& fixed, std::uint64_t seed) {
  RobotPose pose;
  std::mt19937_64 draw(seed);
  std::map<std::string, const PoseJoint*> by_name;
  for (const PoseJoint& j : joints) by_name.emplace(j.name, &j);
  const auto leads = [&](const PoseJoint& j) { return j.leader && by_name.count(*j.leader) && *j.leader != j.name; };
  for (const PoseJoint& j : joints) {
    if (leads(j)) continue;
    const auto [lo, hi] = pose_range(j);
    const double u = static_cast<double>(draw() >> 11) * 0x1.0p-53;
    pose.value[j.name] = lo + u * (hi - lo);
  }
  // A mimic of a mimic follows the chain; a cycle of mimics keeps the exported values.
  for (const PoseJoint& j : joints) {
    if (!leads(j)) continue;
    double multiplier = 1.0, offset = 0.0;
    const PoseJoint* at = &j;
    std::set<std::string> seen;
    while (leads(*at) && seen.insert(at->name).second) {
      offset += multiplier * at->offset;
      multiplier *= at->multiplier;
      at = by_name.at(*at->leader);
    }
    pose.value[j.name] = leads(*at) ? j.value : multiplier * pose.value.at(at->name) + offset;
  }

  pose.link_motion = move_down_tree(joints, fixed, [&](const PoseJoint& j) {
    return value_move(j, pose.value.at(j.name) - j.value);
  });
  return pose;
}

// A joint's axis and anchor at the new pose: moved with its parent link.
inline std::pair<Eigen::Vector3d, Eigen::Vector3d> posed_axis(const RobotPose& pose, const PoseJoint& j) {
  const Eigen::Isometry3d m = pose.motion(j.parent);
  return {m.linear() * j.axis, m * j.anchor};
}

// The OBJ text with every object's vertices and normals moved with its link
// (`object_link`: object name -> link; objects of no link stay).
inline std::string pose_obj(const std::string& text, const RobotPose& pose,
                            const std::map<std::string, std::string>& object_link) {
  return move_obj_objects(text, [&](const std::string& object) {
    const auto it = object_link.find(object);
    const Eigen::Isometry3d m = it == object_link.end() ? Eigen::Isometry3d::Identity() : pose.motion(it->second);
    RigidMotion r;
    r.rotation = m.linear();
    r.shift = m.translation();
    return r;
  });
}

// "name=value ..." of the joints whose value changed, in the order given
// (radians or metres as the joint's type).
inline std::string pose_summary(const std::vector<PoseJoint>& joints, const RobotPose& pose) {
  std::string out;
  char s[160];
  for (const PoseJoint& j : joints) {
    const auto it = pose.value.find(j.name);
    if (it == pose.value.end()) continue;
    std::snprintf(s, sizeof s, "%s%s=%.4f", out.empty() ? "" : " ", j.name.c_str(), it->second);
    out += s;
  }
  return out;
}

}  // namespace kinemora::bench
