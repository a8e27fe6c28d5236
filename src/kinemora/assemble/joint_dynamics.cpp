/*
 * Works out the weight each joint of a finished model carries and rewrites the joints with
 * matching damping, friction and effort. A GravityModel first indexes the links and joints and
 * places every link in the world; the joint loop then only reads from it. New joints are collected
 * in a separate vector that replaces the old one last, because the model points into the old
 * sequence and because an exception on the way must leave the robot unchanged.
 */
#include "kinemora/assemble/joint_dynamics.hpp"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Dense>

#include "kinemora/geometry/transform.hpp"

namespace kinemora::assemble {
namespace {

using Vec = Eigen::Vector3d;
using Rot = Eigen::Matrix3d;

// World pose of a link frame with all joints at zero; the default is the pose of a root link.
struct Placement {
  Vec p = Vec::Zero();
  Rot R = Rot::Identity();
};

Vec vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// Holds raw pointers into the robot's links and joints, so neither sequence may be changed while
// the model is in use.
class GravityModel {
 public:
  explicit GravityModel(const engine::Robot& robot) {
    for (const auto& link : robot.links) links_[link.name] = &link;
    for (const auto& j : robot.joints) {
      inbound_[j.child] = &j;
      kids_[j.parent].push_back(j.child);
    }
    // Placing every link here fills the cache that the const readers depend on, and brings out a
    // cycle or a bad rpy before any joint is rewritten.
    for (const auto& link : robot.links) place(link.name);
  }

  // Recurses up to the root and caches each result, so shared ancestors are computed once. A link
  // with no inbound joint gets the identity pose.
  const Placement& place(const std::string& name) {
    if (auto it = world_.find(name); it != world_.end()) return it->second;
    auto in = inbound_.find(name);
    Placement pose;
    if (in != inbound_.end()) {
      // placing_ holds the links on the current climb; meeting one again means the climb would
      // never reach a root.
      if (!placing_.insert(name).second)
        throw std::invalid_argument("joints form a cycle through link '" + name + "'");
      const Placement parent = place(in->second->parent);
      placing_.erase(name);
      const Rot R = geometry::rpy_to_matrix(in->second->origin.rpy);
      // The joint offset is given in the parent's frame, so it is turned first: a parent at
      // (0,0,1) turned 90 degrees about z puts a child offset of (1,0,0) at (0,1,1).
      pose.p = parent.p + parent.R * vec(in->second->origin.xyz);
      pose.R = parent.R * R;
    }
    return world_.emplace(name, pose).first->second;
  }

  Placement placed(const std::string& name) const {
    auto it = world_.find(name);
    return it == world_.end() ? Placement{} : it->second;
  }

  double mass_of(const std::string& name) const {
    auto it = links_.find(name);
    if (it == links_.end() || !it->second->inertial) return 0.0;
    return it->second->inertial->mass;
  }

  Vec com_of(const std::string& name) const {
    const Placement pose = placed(name);
    auto it = links_.find(name);
    // Without an inertial the frame origin stands in; mass_of gives such a link 0, so it does not
    // affect the weighted mean.
    if (it == links_.end() || !it->second->inertial) return pose.p;
    return pose.p + pose.R * vec(it->second->inertial->origin.xyz);
  }

  // The link and every link below it, depth-first from the last child pushed.
  std::vector<std::string> subtree(const std::string& name) const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::vector<std::string> stack{name};
    while (!stack.empty()) {
      std::string n = std::move(stack.back());
      stack.pop_back();
      // Any link reached twice is refused, which also keeps its mass from being counted twice.
      if (!seen.insert(n).second) throw std::invalid_argument("joints form a cycle through link '" + n + "'");
      auto k = kids_.find(n);
      if (k != kids_.end())
        for (const auto& c : k->second) stack.push_back(c);
      out.push_back(std::move(n));
    }
    return out;
  }

 private:
  std::unordered_map<std::string, const engine::Link*> links_;
  std::unordered_map<std::string, const engine::Joint*> inbound_;
  std::unordered_map<std::string, std::vector<std::string>> kids_;
  std::unordered_map<std::string, Placement> world_;
  std::unordered_set<std::string> placing_;
};

}  // namespace

int apply_gravity_holding_dynamics(engine::RobotBuilder& builder) {
  engine::Robot& robot = builder.robot();
  if (robot.joints.empty()) return 0;
  GravityModel model(robot);
  const Vec g(0.0, 0.0, -kGravity);
  int loaded = 0;
  std::vector<engine::Joint> out;
  out.reserve(robot.joints.size());
  for (const auto& joint : robot.joints) {
    const bool movable = joint.type == engine::JointType::REVOLUTE || joint.type == engine::JointType::PRISMATIC ||
                         joint.type == engine::JointType::CONTINUOUS;
    if (!movable) {
      out.push_back(joint);
      continue;
    }
    const Placement child = model.placed(joint.child);
    // The axis is stated in the joint frame, which at zero position is the child's frame. An
    // absent axis becomes zero and fails the length test below.
    Vec axis = child.R * (joint.axis ? vec(*joint.axis) : Vec::Zero());
    if (axis.norm() < 1e-9 || joint.type == engine::JointType::CONTINUOUS) {
      out.push_back(joint);
      continue;
    }
    axis.normalize();
    const auto borne = model.subtree(joint.child);
    double mass_total = 0.0;
    for (const auto& n : borne) mass_total += model.mass_of(n);
    double load = 0.0;
    if (joint.type == engine::JointType::REVOLUTE) {
      if (mass_total > 0.0) {
        Vec com = Vec::Zero();
        for (const auto& n : borne) com += model.mass_of(n) * model.com_of(n);
        com /= mass_total;
        const Vec r = com - child.p;
        const Vec r_perp = r - r.dot(axis) * axis;
        const Vec g_perp = g - g.dot(axis) * axis;
        // Multiplying the two lengths assumes the worst angle, whatever the zero pose. With 2 kg
        // held 0.5 m from a horizontal hinge the load is 9.80665 N m, so friction is about 14.7
        // and effort at least 29.4; about a vertical hinge g_perp is zero and so is the load.
        load = mass_total * r_perp.norm() * g_perp.norm();
      }
    } else {
      // Only gravity along the slide counts: 2 kg on a vertical slide gives about 19.6 N, on a
      // horizontal one 0.
      load = std::abs(g.dot(axis) * mass_total);
    }
    if (load > 0.0) ++loaded;
    // Joints with zero load pass here too, and their earlier dynamics are replaced by zeros.
    engine::Joint changed = joint.with_dynamics(engine::JointDynamics{kDampingRatio * load, kHoldMargin * load});
    const double need = kEffortMargin * load;
    if (!changed.limits) {
      changed = changed.with_limits(engine::JointLimits{std::nullopt, std::nullopt, need, 1.0});
    } else if (changed.limits->effort < need) {
      // Working on a copy keeps the position bounds and velocity while only the effort rises.
      engine::JointLimits lim = *changed.limits;
      lim.effort = need;
      changed = changed.with_limits(lim);
    }
    out.push_back(std::move(changed));
  }
  robot.joints = std::move(out);
  return loaded;
}

}  // namespace kinemora::assemble
