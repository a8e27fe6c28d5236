/*
 * Builds a robot model link by link and hands it out as a Robot or as URDF text.
 * RobotBuilder::link opens a LinkBuilder, whose chained calls collect geometry, mass and a joint
 * in the builder alone. Nothing reaches the model until root() or commit() passes the finished
 * link to RobotBuilder::add. The root link must come first, and a parent must be in the model
 * before its child is opened. Rule violations throw RobotModelError.
 */
#include "kinemora/engine/builder.hpp"

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/urdf_writer.hpp"
#include "kinemora/engine/validate.hpp"

namespace kinemora::engine {
namespace {

std::string q(const std::string& name) { return "'" + name + "'"; }

}  // namespace

// Keeps a plain pointer to the owner, so the RobotBuilder must outlive this object and stay at the
// same address until the link is ended.
LinkBuilder::LinkBuilder(RobotBuilder& owner, std::string name, std::optional<std::string> parent)
    : owner_(&owner), parent_(std::move(parent)) {
  link_.name = std::move(name);
}

// Guards the calls that change or end the link: add() received a copy, so later edits would never
// reach the model.
void LinkBuilder::require_open(const char* operation) const {
  if (ended_) {
    throw RobotModelError(std::string(operation) + " on link " + q(link_.name) +
                          " after it was committed");
  }
}

LinkBuilder& LinkBuilder::visual(Geometry geometry, const VisualOptions& options) {
  require_open("visual");
  link_.visuals.push_back(Visual{std::move(geometry),
                                 Pose{options.xyz, options.rpy.value_or(Triple{0.0, 0.0, 0.0})},
                                 options.name, options.material});
  return *this;
}

LinkBuilder& LinkBuilder::collision(Geometry geometry, const CollisionOptions& options) {
  require_open("collision");
  link_.collisions.push_back(Collision{std::move(geometry),
                                       Pose{options.xyz, options.rpy.value_or(Triple{0.0, 0.0, 0.0})},
                                       options.name});
  return *this;
}

// Only records the wish. The copies are made in finished_link(), so visuals added after this call
// are included too.
LinkBuilder& LinkBuilder::collision() {
  require_open("collision");
  default_collision_ = true;
  return *this;
}

LinkBuilder& LinkBuilder::mass(double kg, const MassOptions& options) {
  require_open("mass");
  // Assigns the whole inertial, so a second call replaces the first rather than adding to it.
  link_.inertial = Inertial{kg, Pose{options.origin_xyz, options.origin_rpy.value_or(Triple{0.0, 0.0, 0.0})},
                            options.inertia};
  return *this;
}

// Shared by all the joint kinds. It fills in names, type and origin; axis and limits are set by
// the caller afterwards, once joint_ is known to hold a value. A link takes one joint at most, and
// a second call throws instead of replacing it.
void LinkBuilder::set_joint(JointType type, const Triple& xyz, const std::optional<Triple>& rpy,
                            const std::optional<std::string>& name) {
  require_open(std::string(to_string(type)).c_str());
  if (!parent_) {
    throw RobotModelError("link " + q(link_.name) +
                          " has no parent, so it takes no joint; end it with root()");
  }
  if (joint_) {
    throw RobotModelError("link " + q(link_.name) + " already has a " +
                          std::string(to_string(joint_->type)) + " joint");
  }
  Joint joint;
  // A link "arm" without an explicit joint name gets the joint "j_arm".
  joint.name = name.value_or("j_" + link_.name);
  joint.type = type;
  joint.parent = *parent_;
  joint.child = link_.name;
  joint.origin = Pose{xyz, rpy.value_or(Triple{0.0, 0.0, 0.0})};
  joint_ = std::move(joint);
}

LinkBuilder& LinkBuilder::fixed(const FixedOptions& options) {
  set_joint(JointType::FIXED, options.xyz, options.rpy, options.name);
  return *this;
}

namespace {

// Only the range is mandatory; effort and velocity fall back to the defaults.
JointLimits ranged_limits(const std::string& link, const char* type,
                          const std::optional<std::pair<double, double>>& range,
                          const std::optional<double>& effort, const std::optional<double>& velocity) {
  if (!range) {
    throw RobotModelError(std::string(type) + " joint of link " + q(link) +
                          " needs limits (lower, upper)");
  }
  return JointLimits{range->first, range->second, effort.value_or(kDefaultEffort),
                     velocity.value_or(kDefaultVelocity)};
}

}  // namespace

LinkBuilder& LinkBuilder::ranged_joint(JointType type, const char* kind, const RevoluteOptions& options) {
  // Runs before set_joint, so a missing range throws while the link still has no joint, and the
  // caller can try again with limits.
  auto limits = ranged_limits(link_.name, kind, options.limits, options.effort, options.velocity);
  set_joint(type, options.xyz, options.rpy, options.name);
  joint_->axis = options.axis;
  joint_->limits = limits;
  return *this;
}

LinkBuilder& LinkBuilder::revolute(const RevoluteOptions& options) {
  return ranged_joint(JointType::REVOLUTE, "revolute", options);
}

LinkBuilder& LinkBuilder::prismatic(const PrismaticOptions& options) {
  return ranged_joint(JointType::PRISMATIC, "prismatic", options);
}

LinkBuilder& LinkBuilder::continuous(const ContinuousOptions& options) {
  set_joint(JointType::CONTINUOUS, options.xyz, options.rpy, options.name);
  joint_->axis = options.axis;
  // No position range: a continuous joint turns without end.
  joint_->limits = JointLimits{std::nullopt, std::nullopt, options.effort.value_or(kDefaultEffort),
                               options.velocity.value_or(kDefaultVelocity)};
  return *this;
}

LinkBuilder& LinkBuilder::mimic(std::string leader, const MimicOptions& options) {
  require_open("mimic");
  // mimic is stored inside the joint, so the joint call has to come first in the chain.
  if (!joint_) {
    throw RobotModelError("mimic on link " + q(link_.name) + " before its joint is set");
  }
  if (!is_single_dof(joint_->type)) {
    throw RobotModelError("mimic on link " + q(link_.name) + ": a " +
                          std::string(to_string(joint_->type)) + " joint cannot follow another");
  }
  // Only an empty name is refused here. Whether the leader exists is not looked up, so it may be
  // added to the model later.
  if (leader.empty()) throw RobotModelError("mimic on link " + q(link_.name) + " names no joint");
  joint_->mimic = JointMimic{std::move(leader), options.multiplier, options.offset};
  return *this;
}

Link LinkBuilder::finished_link() {
  // Works on a copy, so a commit that fails and is repeated does not add the default collisions
  // twice.
  Link link = link_;
  if (default_collision_) {
    // These follow any explicit collisions and share each visual's geometry and origin, but carry
    // no name.
    for (const auto& v : link.visuals) link.collisions.push_back(Collision{v.geometry, v.origin, std::nullopt});
  }
  return link;
}

void LinkBuilder::commit() {
  require_open("commit");
  if (!parent_) {
    throw RobotModelError("link " + q(link_.name) + " has no parent; end it with root()");
  }
  if (!joint_) {
    throw RobotModelError("link " + q(link_.name) + " has no joint to its parent " +
                          q(*parent_));
  }
  // add() may throw, for instance on a duplicate name. ended_ is set only afterwards, so the link
  // then stays open with its contents intact.
  owner_->add(finished_link(), joint_);
  ended_ = true;
}

void LinkBuilder::root() {
  require_open("root");
  if (parent_) {
    throw RobotModelError("link " + q(link_.name) + " has parent " + q(*parent_) +
                          "; end it with commit()");
  }
  // Allows a single root, and only as the first link of the model.
  if (!owner_->robot_.links.empty()) {
    throw RobotModelError("link " + q(link_.name) + " cannot be a root: robot " +
                          q(owner_->robot_.name) + " already has root " +
                          q(owner_->robot_.links.front().name));
  }
  owner_->add(finished_link(), std::nullopt);
  ended_ = true;
}

RobotBuilder::RobotBuilder(std::string name) { robot_.name = std::move(name); }

LinkBuilder RobotBuilder::link(std::string name, const LinkOptions& options) {
  // A name already in use is not noticed here but in add(), so of two open builders with the same
  // name the second to finish fails.
  if (name.empty()) throw RobotModelError("a link name must not be empty");
  if (options.parent && !has_link(*options.parent)) {
    throw RobotModelError("parent link " + q(*options.parent) + " of link " + q(name) +
                          " is not in the model yet");
  }
  return LinkBuilder(*this, std::move(name), options.parent);
}

// Rebuilds both name sets from robot_ when they are marked stale; otherwise add() keeps them in
// step, which spares a scan of the model for each lookup.
void RobotBuilder::index_names() {
  if (!names_stale_) return;
  link_names_.clear();
  joint_names_.clear();
  for (const Link& l : robot_.links) link_names_.insert(l.name);
  for (const Joint& j : robot_.joints) joint_names_.insert(j.name);
  names_stale_ = false;
}

bool RobotBuilder::has_link(const std::string& name) {
  index_names();
  return link_names_.count(name) != 0;
}

void RobotBuilder::add(Link link, std::optional<Joint> joint) {
  // All checks come before the first insertion, so a refused link leaves the lists and name sets
  // unchanged. This call also refreshes joint_names_, which is read directly below.
  if (has_link(link.name)) {
    throw RobotModelError("link " + q(link.name) + " is already in the model");
  }
  if (joint) {
    if (!has_link(joint->parent)) {
      throw RobotModelError("parent link " + q(joint->parent) + " of link " + q(link.name) +
                            " is not in the model");
    }
    if (joint_names_.count(joint->name) != 0) {
      throw RobotModelError("joint " + q(joint->name) + " is already in the model");
    }
  }
  // The names must be copied into the sets before the moves below empty the link and joint.
  link_names_.insert(link.name);
  if (joint) joint_names_.insert(joint->name);
  robot_.links.push_back(std::move(link));
  if (joint) robot_.joints.push_back(std::move(*joint));
}

Robot RobotBuilder::build(const BuildOptions& options) const {
  if (options.validate) {
    const auto issues = structural_issues(robot_);
    if (!issues.empty()) {
      std::string message = "robot " + q(robot_.name) + " is not a valid tree:";
      // Lists all the issues in one message, one per line, so they can be mended together.
      for (const auto& issue : issues) message += "\n  " + issue.title + ": " + issue.message;
      throw RobotModelError(message);
    }
  }
  // Returns a copy: the builder can go on adding links, and the robots already built do not
  // change.
  return robot_;
}

std::string RobotBuilder::export_urdf() const { return to_urdf_text(robot_); }

}  // namespace kinemora::engine
