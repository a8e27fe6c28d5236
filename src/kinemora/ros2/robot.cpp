/*
 * Reads, checks and writes a mission's robot as loosely typed JSON. from_dict takes values without
 * judging them, validate throws at the first broken rule, and to_dict returns the fields under
 * their JSON keys. Reading does not call validate, so a caller must do so before relying on types
 * or ranges.
 */
#include "kinemora/ros2/robot.hpp"

#include <cmath>

#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {

void RobotSpec::validate_dims(const Json& dims, std::string_view where) {
  // Comes before the type check so that an absent mapping, held as null, passes instead of failing
  // as a non-object.
  if (!json_truthy(dims)) return;
  if (!dims.is_object()) {
    throw ArgumentError(std::string(where) + " must be an object of dimension values, got " + literal(dims));
  }
  for (auto it = dims.begin(); it != dims.end(); ++it) {
    const Json key = it.key();
    require(is_member(key, kDimensionKeys), std::string(where) + " has unknown key " + literal(key) +
                                                " (allowed: " + literal(kDimensionKeys) + ")");
    const Json& value = it.value();
    // An infinite size passes "> 0" but no file of the workspace can carry it.
    require(is_number(value) && number_value(value) > 0.0 && std::isfinite(number_value(value)),
            std::string(where) + "[" + literal(key) + "]=" + literal(value) + " must be > 0");
  }
}

void RobotSpec::validate() const {
  check_enum(cls, kRobotClasses, "robot.class");
  check_enum(source, kRobotSources, "robot.source");
  check_enum(drive, kDriveTypes, "robot.drive");
  validate_dims(dimensions, "robot.dimensions");
  // An absent or empty payload ends the validation here, so checks that do not concern the payload
  // belong above this line.
  if (!json_truthy(payload)) return;
  if (!payload.is_object()) {
    throw ArgumentError("robot.payload must be a JSON object, got " + literal(payload));
  }
  check_enum(payload.contains("class") ? payload["class"] : Json("unknown"), kRobotClasses,
             "robot.payload.class");
  // Without "dimensions" a null is passed on, which validate_dims accepts at once.
  validate_dims(payload.contains("dimensions") ? payload["dimensions"] : Json(), "robot.payload.dimensions");
}

Json RobotSpec::to_dict() const {
  Json out = Json::object();
  out["class"] = cls;
  out["source"] = source;
  out["drive"] = drive;
  out["reference"] = reference;
  out["dimensions"] = dimensions;
  out["payload"] = payload;
  return out;
}

RobotSpec RobotSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "RobotSpec");
  RobotSpec r;
  // The guard keeps the member's default for a missing key only. {"drive": null} stores null, not
  // "none".
  if (o.contains("class")) r.cls = o["class"];
  if (o.contains("source")) r.source = o["source"];
  if (o.contains("drive")) r.drive = o["drive"];
  if (o.contains("reference")) r.reference = o["reference"];
  if (o.contains("dimensions")) r.dimensions = o["dimensions"];
  if (o.contains("payload")) r.payload = o["payload"];
  return r;
}

}  // namespace kinemora::ros2
