/*
 * Puts a steerable link between the chassis and each front wheel of a parsed URDF tree. The
 * wheel's joint is split in two: its position goes to a new revolute joint, its rotation stays
 * with the wheel. The new link and joint are appended first and the wheel joint is re-hung last,
 * and a side that lacks what this needs is skipped without an error.
 */
#include "kinemora/ros2/retrieval_adapt/steering.hpp"

#include <string>

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// Null covers both a missing element and one without a link attribute.
const std::string* link_of(const XmlElement& joint, std::string_view tag) {
  const XmlElement* el = joint.find(tag);
  return el ? el->attribute("link") : nullptr;
}

XmlElement* find_joint_by_child(XmlElement& root, const std::string& child) {
  for (XmlElement& el : root.children)
    if (el.name == "joint")
      if (const std::string* c = link_of(el, "child"); c && *c == child) return &el;
  return nullptr;
}

// Looks exactly one joint above the wheel joint, and goes by that joint's type alone; its axis and
// name are not examined.
bool has_steering_knuckle(XmlElement& root, const XmlElement& wheel_joint) {
  const std::string* parent = link_of(wheel_joint, "parent");
  if (!parent) return false;
  const XmlElement* hinge = find_joint_by_child(root, *parent);
  const std::string* type = hinge ? hinge->attribute("type") : nullptr;
  return type && (*type == "revolute" || *type == "continuous");
}

}  // namespace

void synthesize_ackermann_steering(XmlElement& root, const AckermannAxles& axles) {
  for (const auto& [side, wheel] : {std::pair<std::string, std::string>{"front_left", axles.front_left},
                                    std::pair<std::string, std::string>{"front_right", axles.front_right}}) {
    XmlElement* wheel_joint = find_joint_by_child(root, wheel);
    if (!wheel_joint || has_steering_knuckle(root, *wheel_joint)) continue;
    const std::string* chassis = link_of(*wheel_joint, "parent");
    if (!chassis) continue;
    // A copy, because `chassis` refers to the parent attribute that is later overwritten with the
    // knuckle's name.
    const std::string chassis_name = *chassis;
    const std::string knuckle = side + "_steering_knuckle";
    XmlElement* origin = wheel_joint->find("origin");
    const std::string* xyz = origin ? origin->attribute("xyz") : nullptr;
    const std::string* rpy = origin ? origin->attribute("rpy") : nullptr;
    // Both texts are copied before the origin is rewritten below; `rpy_text` is put back there.
    const std::string xyz_text = xyz ? *xyz : "0 0 0";
    const std::string rpy_text = rpy ? *rpy : "0 0 0";

    XmlElement& link = root.add("link");
    link.set("name", knuckle);
    XmlElement& inertial = link.add("inertial");
    XmlElement& io = inertial.add("origin");
    io.set("xyz", "0 0 0");
    io.set("rpy", "0 0 0");
    inertial.add("mass").set("value", "0.1");
    XmlElement& inertia = inertial.add("inertia");
    // Equal diagonal terms with zero products describe the same inertia in every orientation, so
    // the knuckle's frame does not affect it.
    for (const auto& [k, v] : {std::pair{"ixx", "4e-06"}, {"ixy", "0"}, {"ixz", "0"}, {"iyy", "4e-06"},
                               {"iyz", "0"}, {"izz", "4e-06"}})
      inertia.set(k, v);

    XmlElement& steer = root.add("joint");
    steer.set("name", side + "_steer_knuckle_joint");
    steer.set("type", "revolute");
    steer.add("parent").set("link", chassis_name);
    steer.add("child").set("link", knuckle);
    XmlElement& so = steer.add("origin");
    so.set("xyz", xyz_text);
    // The axis is read in the joint's own frame. Had the wheel's rpy been put here, a wheel turned
    // a quarter about x would steer about a horizontal axis.
    so.set("rpy", "0 0 0");
    steer.add("axis").set("xyz", "0.0 0.0 1.0");
    XmlElement& limit = steer.add("limit");
    limit.set("lower", "-0.6");
    limit.set("upper", "0.6");
    limit.set("effort", "10.0");
    limit.set("velocity", "1.0");

    // `root.add` may not move existing children (std::list), so the wheel
    // joint found above is still valid.
    wheel_joint->find("parent")->set("link", knuckle);
    // The offset now sits on the steering joint. Left here too, it would count twice: "0.3 0.2 0"
    // would put the wheel at 0.6 0.4 0 from the chassis.
    if (origin) {
      origin->set("xyz", "0 0 0");
      origin->set("rpy", rpy_text);
    }
  }
}

}  // namespace kinemora::ros2
