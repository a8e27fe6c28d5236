#pragma once
// Two like parts on one pin: the twin fingertips of a gripper's finger, or
// two wheels on one axle, each hung on the same line of the same part. They
// are copies of one shape side by side along the line, each meeting the
// parent by itself, so each turns on the pin: neither is a washer, a cap or
// a bearing riding on the other's hinge.
//
// twins_apart_on_line(parts, keeper, other): both joints have an axis;
// their children are two different parts (by name; of repeated names the
// later counts) with as many vertices and faces as each other, whose
// lengths along the keeper's axis and largest distances from its line
// differ by at most kTwinShapeTol of the larger, and whose spans along the
// axis do not overlap. False when a part is not found. Metres, world frame.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kTwinShapeTol = 0.02;

bool twins_apart_on_line(const std::vector<AssemblyPart>& parts, const JointPrediction& keeper,
                         const JointPrediction& other);

}  // namespace kinemora::joints
