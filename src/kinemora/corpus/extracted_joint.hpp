#pragma once
// One joint of one robot-description file, the same record whatever the
// format it came from (URDF, MJCF, SDF): types in the URDF vocabulary and
// angular limits in radians, so a limit mined from one format means the same
// as one mined from another. Only URDF fills `mimic` and `dynamics`.
#include <array>
#include <optional>
#include <string>

#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/json.hpp"

namespace kinemora::corpus {

struct ExtractedJoint {
  std::string type;    // "revolute", "continuous", "prismatic", "fixed", ...
  std::string parent;  // parent link or body
  std::string child;   // child link or body
  std::string joint;   // the joint's name
  std::optional<std::array<double, 3>> axis;
  std::optional<std::string> axis_canonical;  // absent exactly when axis is
  std::optional<double> axis_deviation_deg;   // absent exactly when axis is
  std::optional<JointLimit> limit;
  std::optional<JointMimic> mimic;
  std::optional<JointDynamics> dynamics;
};

// The three axis fields of a record: all absent for an absent axis, else the
// axis itself with its canonical name and deviation (an all-zero axis stays
// zeros, named "zero" with deviation 0.0).
struct AxisFields {
  std::optional<std::array<double, 3>> axis;
  std::optional<std::string> canonical;
  std::optional<double> deviation_deg;
};
AxisFields axis_fields(const std::optional<std::array<double, 3>>& axis);

// The record as a JSON object, keys in field order ("type", "parent",
// "child", "joint", "axis", "axis_canonical", "axis_deviation_deg", "limit",
// "mimic", "dynamics"); absent values are null.
Json to_json(const ExtractedJoint& joint);

}  // namespace kinemora::corpus
