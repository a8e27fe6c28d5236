#pragma once
// The wire vocabulary of the vision model's answer: the one tool it must call
// ("report_joints"), the closed word lists the tool's schema and the parser
// share, and the lenient parse of one answer entry into a VlmJointOpinion.
// Pure: no state, nothing logged.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::vlm {

inline constexpr std::array<std::string_view, 6> kVlmJointTypes = {"revolute", "continuous", "prismatic",
                                                                   "fixed",    "spherical",  "none"};
inline constexpr std::array<std::string_view, 4> kAxisLabels = {"x", "y", "z", "unsure"};

// The model's opinion of one candidate joint, keyed by its child link name.
// Limits stay in the model's units (degrees, or millimetres for prismatic).
struct VlmJointOpinion {
  std::string child;
  std::string joint_type;  // one of kVlmJointTypes
  std::optional<bool> actuated;
  std::string axis_label = "unsure";  // one of kAxisLabels
  std::optional<double> limit_min;
  std::optional<double> limit_max;
  std::string part_semantics;
  double confidence = 0.0;  // within 0..1
  std::string rationale;

  bool operator==(const VlmJointOpinion&) const = default;

  // One entry of the answer's "joints" array (an object), or nothing when it
  // names no child or a joint type outside kVlmJointTypes (after lower-casing,
  // nothing trimmed). Every other defect is absorbed field by field: unknown
  // axis -> "unsure", non-boolean actuated -> none, unreadable limit -> none,
  // unreadable confidence -> 0, missing text -> "". Confidence is clamped to
  // 0..1 with NaN -> 0 (a NaN confidence must not pass as certainty).
  static std::optional<VlmJointOpinion> from_json(const Json& d);
};

// The text form of a JSON value as the prompt and notes use it: text as is,
// null "None", booleans "True"/"False", integers their digits, doubles their
// shortest form, anything else its compact JSON.
std::string text_form(const Json& v);

// The "report_joints" tool definition, built once from the word lists.
const Json& report_tool();

}  // namespace kinemora::vlm
