// Whether a ros2_control-based simulation can drive the robot.
#include <algorithm>
#include <string>

#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::ros2::doctor {

namespace {

Finding sim_finding(std::string severity, std::string code, std::string target, std::string message) {
  return {std::move(severity), "sim_readiness", std::move(code), std::move(target), std::move(message)};
}

// A null name, meaning the attribute is absent, gives false, and audit_sim_readiness relies on
// that before it dereferences the name. A token may sit anywhere in the lowered name:
// "Front_LiDAR_link" becomes "front_lidar_link", which contains "lidar".
bool looks_like_sensor_mount(const std::string* name) {
  if (name == nullptr) return false;
  const std::u32string wide = decode_utf8_lossy(*name);
  const std::string lowered = encode_utf8(lower_unicode(wide));
  return std::any_of(kSensorNameTokens.begin(), kSensorNameTokens.end(),
                     [&](std::string_view token) { return lowered.find(token) != std::string::npos; });
}

bool has_sensor_block(const formats::XmlElement& root, const std::string& link_name) {
  for (const auto& el : root.children) {
    if (el.name != "gazebo") continue;
    const std::string* reference = el.attribute("reference");
    // The reference must equal the link name exactly, case included. A matching block without a
    // <sensor> does not end the search, because a later <gazebo> block for the same link may hold
    // it.
    if (reference != nullptr && *reference == link_name && el.find("sensor") != nullptr) return true;
  }
  return false;
}

}  // namespace

std::vector<Finding> audit_sim_readiness(const formats::XmlElement& root) {
  std::vector<const formats::XmlElement*> movable;
  for (const auto& el : root.children) {
    if (el.name != "joint") continue;
    const std::string* type = el.attribute("type");
    // A joint without a type counts as fixed, so it needs neither a controller nor dynamics. The
    // stored pointers point into root.children, so root must stay unchanged while they are used.
    if (is_movable_joint_type(type ? std::string_view(*type) : std::string_view("fixed"))) movable.push_back(&el);
  }
  std::vector<Finding> out;
  // This gives one finding for the whole robot, however many joints are movable, while missing
  // dynamics is reported joint by joint below.
  if (!movable.empty() && root.find("ros2_control") == nullptr) {
    out.push_back(sim_finding("warning", "missing_ros2_control", std::string(kRobotTarget),
                              std::to_string(movable.size()) +
                                  " movable joint(s) but no <ros2_control> block -- nothing can command them in "
                                  "ros2_control-based sim"));
  }
  for (const formats::XmlElement* joint : movable) {
    if (joint->find("dynamics") != nullptr) continue;
    const std::string name = display_name(joint->attribute("name"));
    out.push_back(sim_finding("info", "missing_dynamics", name,
                              "joint '" + name + "' has no <dynamics damping=.../> -- may drift/vibrate in sim"));
  }
  for (const auto& el : root.children) {
    if (el.name != "link") continue;
    const std::string* name = el.attribute("name");
    // The order of the tests matters: a null name fails the first one, so *name is dereferenced
    // only when the attribute exists.
    if (!looks_like_sensor_mount(name) || has_sensor_block(root, *name)) continue;
    out.push_back(
        sim_finding("info", "missing_sensor_plugin", *name,
                    "link '" + *name + "' looks like a sensor mount but has no Gazebo <sensor> plugin block"));
  }
  return out;
}

}  // namespace kinemora::ros2::doctor
