#pragma once
// Joints whose child is a piece of hardware that cannot move, made fixed by
// the child's name alone (vocabulary: names/vocabulary.hpp).
//
// Each pass walks the joints once, in order, skips joints that are already
// FIXED (their source and confidence stay), and demotes a joint whose child
// passes its test: kind FIXED, no axis, no limits, the pass's source tag,
// confidence max(confidence, 0.9); every other field is kept. No joint is
// added, removed or reordered. Returns the list and the demoted child names
// in joint order (one entry per demoted joint).
//   demote_fastener_joints  is_fastener_name(child)          "fastener:fixed"
//   demote_bearing_joints   is_bearing_name(child), unless the child is the
//                           parent of any joint (a bearing that carries a
//                           part keeps its joint)           "bearing:fixed-race"
//   demote_servo_case_joints is_servo_case_name(child); a case's own
//                           joint to its horn is untouched   "servo:fixed-case"
//   demote_sensor_joints    is_sensor_name(child), or the child is one of
//                           `sensor_links` (the part catalog's sensors)
//                                                            "sensor:fixed-mount"
// The size rule for fasteners is not part of this build; names decide alone. Pure apart from the returned records.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

inline constexpr double kDemotedConfidenceFloor = 0.9;

using Demotion = std::pair<std::vector<JointPrediction>, std::vector<std::string>>;

Demotion demote_fastener_joints(std::vector<JointPrediction> joints);
Demotion demote_bearing_joints(std::vector<JointPrediction> joints);
Demotion demote_servo_case_joints(std::vector<JointPrediction> joints);
Demotion demote_sensor_joints(std::vector<JointPrediction> joints, const std::set<std::string>& sensor_links = {});

}  // namespace kinemora::pipeline
