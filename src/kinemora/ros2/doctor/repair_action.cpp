/*
 * Builds the JSON form of one action; an absent target becomes null, keeping its key.
 */
#include "kinemora/ros2/doctor/repair_action.hpp"

namespace kinemora::ros2::doctor {

Json RepairAction::to_dict() const {
  Json d = Json::object();
  d["target"] = target ? Json(*target) : Json(nullptr);
  d["action"] = action;
  d["applied"] = applied;
  d["detail"] = detail;
  return d;
}

}  // namespace kinemora::ros2::doctor
