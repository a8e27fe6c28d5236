#pragma once
// The free-text words a mission searches the robot corpus with: the shared
// name tokenizer's tokens of the robot's reference (when it is a non-empty
// text), then of the mission's notes, repeats kept. The same tokens the
// corpus was indexed with, so the review bundle and the model stage of the
// workflow ask the index the same question.
#include <string>
#include <vector>

#include "kinemora/ros2/mission.hpp"

namespace kinemora::workflow {

std::vector<std::string> tokens_from_mission(const ros2::MissionSpec& mission);

}  // namespace kinemora::workflow
