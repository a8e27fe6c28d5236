#pragma once
// The release gate's result: GateCheck, the outcome of one gate stage, and
// VerdictReport, the verdict on a generated workspace with its derived
// values. Neither record validates itself; a stage outside kGateStages is
// accepted.
//
// Derived values are computed afresh on every call, so they follow later
// changes to `checks`: `passed` is true only for a non-empty list of passed
// checks, `first_failure` is the first failed check, and `blocker` is
// "blocked at '<stage>' (<class>): <message>" for it, with "unclassified" for
// a null or empty class. A verdict read back recomputes them from its checks,
// whatever its JSON said.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2 {

struct GateCheck {
  std::string stage;                          // normally a member of kGateStages
  bool passed = false;
  Json evidence = Json::object();             // what the stage observed, keys chosen by the gate
  std::optional<std::string> taxonomy_class;  // failure class of a failed stage
  std::optional<std::string> repair_applied;  // repair applied before this outcome
  std::string message;                        // one-line summary ("skipped: ..." when not evaluated)

  bool operator==(const GateCheck&) const = default;

  // The six fields in field order.
  Json to_dict() const;
  // Strict: a member that names no field, a missing "stage" or "passed", or a
  // member of the wrong JSON type raises ArgumentError naming the member.
  static GateCheck from_dict(const Json& d);
};

struct VerdictReport {
  std::string robot_name;
  std::vector<GateCheck> checks;         // in the order the gate ran its stages
  Json recording_paths = Json::object(); // recording name -> file path ("bag": the ROS bag)

  bool operator==(const VerdictReport&) const = default;

  bool passed() const;
  // The first failed check, or nullptr; points into `checks`.
  const GateCheck* first_failure() const;
  std::optional<std::string> blocker() const;

  // "robot_name", "passed", "checks", "recording_paths", "blocker".
  Json to_dict() const;
  // "robot_name" is required (MissingKeyError); checks are read strictly;
  // "passed", "blocker" and any other member are ignored.
  static VerdictReport from_dict(const Json& d);
};

}  // namespace kinemora::ros2
