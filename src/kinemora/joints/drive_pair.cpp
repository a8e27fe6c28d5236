#include "kinemora/joints/drive_pair.hpp"

namespace kinemora::joints {

Json to_json(const DrivePair& pair) {
  Json j = Json::object();
  j["left"] = pair.left_joint;
  j["right"] = pair.right_joint;
  j["separation"] = pair.separation;
  j["radius"] = pair.radius;
  return j;
}

}  // namespace kinemora::joints
