// Per-joint repairs that make a joint usable in simulation without changing
// its kinematic meaning: seeded dynamics, and a safe <limit>. Seeded values
// are placeholders and every action that seeds one says so.
#include <cmath>

#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/ros2/doctor/repair.hpp"

namespace kinemora::ros2::doctor {

using formats::XmlElement;

namespace {

// A missing attribute reads as "0"; text that is not a number as nothing.
std::optional<double> limit_value(const XmlElement& limit, std::string_view key) {
  const std::string* text = limit.attribute(key);
  return optional_float(text ? std::string_view(*text) : std::string_view("0"));
}

}  // namespace

std::optional<RepairAction> repair_dynamics(XmlElement& joint) {
  const std::string target = display_name(joint.attribute("name"));
  const std::string* type = joint.attribute("type");
  if (type == nullptr || !is_movable_joint_type(*type)) return std::nullopt;
  if (joint.find("dynamics") != nullptr) return std::nullopt;
  joint.add("dynamics").set("damping", shortest_repr(kDefaultDamping)).set("friction", shortest_repr(kDefaultFriction));
  return RepairAction{target, "add_dynamics_defaults", true,
                      "seeded damping=" + shortest_repr(kDefaultDamping) + " friction=" +
                          shortest_repr(kDefaultFriction) + " (not measured)"};
}

std::vector<RepairAction> repair_limit(XmlElement& joint) {
  const std::string target = display_name(joint.attribute("name"));
  const std::string* type = joint.attribute("type");
  if (type == nullptr || (*type != "revolute" && *type != "prismatic")) return {};
  XmlElement* limit = joint.find("limit");
  if (limit == nullptr) return {};
  std::vector<RepairAction> actions;

  const auto lower = limit_value(*limit, "lower");
  const auto upper = limit_value(*limit, "upper");
  const double lo = (lower && upper) ? *lower : 0.0;
  const double hi = (lower && upper) ? *upper : 0.0;
  // Infinite bounds have no order worth restoring: the audit reports them and
  // they are left as written for a person to settle.
  if (std::isfinite(lo) && std::isfinite(hi) && lo > hi) {
    limit->set("lower", shortest_repr(hi));
    limit->set("upper", shortest_repr(lo));
    actions.push_back({target, "fix_inverted_limit", true,
                       "swapped lower/upper (" + shortest_repr(lo) + ", " + shortest_repr(hi) + ")"});
  }
  for (const auto& [key, fallback] : {std::pair{"effort", kDefaultEffort}, std::pair{"velocity", kDefaultVelocity}}) {
    const double value = limit_value(*limit, key).value_or(0.0);
    if (!(value <= 0.0) || !std::isfinite(value)) continue;  // positive, not a number, or not finite
    limit->set(key, shortest_repr(fallback));
    actions.push_back(
        {target, "fill_limit_defaults", true, std::string("seeded ") + key + "=" + shortest_repr(fallback) + " (not measured)"});
  }
  return actions;
}

}  // namespace kinemora::ros2::doctor
