#pragma once
// RobotSpec: the robot a mission is for, where its model comes from, and the
// sizes the user stated.
//
// Fields are held as JSON values exactly as read (null is absent), so a wrong
// type survives reading and is reported by `validate` with the field's
// message. `validate` checks, in order: class, source, drive (against their
// vocabularies), the dimensions, then a non-empty payload's "class" (default
// "unknown") and "dimensions". Dimension values must be numbers (never
// booleans) greater than 0; counts need not be whole. A dimensions mapping or
// payload that is neither empty nor an object raises ArgumentError (a type
// error, not a rule failure).
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::ros2 {

struct RobotSpec {
  Json cls = "unknown";     // JSON key "class"; kRobotClasses
  Json source = "describe"; // kRobotSources
  Json drive = "none";      // kDriveTypes
  Json reference;           // URDF path, template name or name hint; null when absent
  Json dimensions;          // {dimension key: number > 0}, in the order given; null when absent
  Json payload;             // a carried second body; only "class" and "dimensions" are checked

  bool operator==(const RobotSpec&) const = default;

  void validate() const;
  // Checks a dimensions mapping; `where` opens the messages
  // ("robot.dimensions", "robot.payload.dimensions").
  static void validate_dims(const Json& dims, std::string_view where);

  // "class", "source", "drive", "reference", "dimensions", "payload"; absent as null.
  Json to_dict() const;
  // A missing key takes the default; a present null is absent; values are
  // taken as they stand; other keys are ignored.
  static RobotSpec from_dict(const Json& d);
};

}  // namespace kinemora::ros2
