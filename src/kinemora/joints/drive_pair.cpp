/*
 * Turns a wheel pair into a JSON object and back; both functions must spell the same four keys.
 */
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

DrivePair drive_pair_from_json(const Json& json) {
  const Json& radius = json.at("radius");
  // Filled by position in the struct's declaration order, so swapped names would still compile.
  return {json.at("left").get<std::string>(), json.at("right").get<std::string>(),
          json.at("separation").get<double>(), radius.is_null() ? 0.0 : radius.get<double>()};
}

}  // namespace kinemora::joints
