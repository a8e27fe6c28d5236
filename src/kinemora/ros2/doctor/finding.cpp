/*
 * Turns findings into JSON and holds the naming and joint-type rules that the audits share.
 */
#include "kinemora/ros2/doctor/finding.hpp"

namespace kinemora::ros2::doctor {

Json Finding::to_dict() const {
  Json d = Json::object();
  d["severity"] = severity;
  d["category"] = category;
  d["code"] = code;
  // An absent target becomes null, while an empty one stays an empty string.
  d["target"] = target ? Json(*target) : Json(nullptr);
  d["message"] = message;
  return d;
}

std::string display_name(const std::string* name_attribute) {
  if (name_attribute == nullptr || name_attribute->empty()) return "<unnamed>";
  return *name_attribute;
}

bool is_movable_joint_type(std::string_view type) noexcept {
  return type == "continuous" || type == "prismatic" || type == "revolute";
}

}  // namespace kinemora::ros2::doctor
