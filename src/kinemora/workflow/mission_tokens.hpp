#pragma once
// What a mission asks of the robot corpus. The free-text words: the shared
// name tokenizer's tokens of the robot's reference (when it is a non-empty
// text), then of the mission's notes, repeats kept; the same tokens the
// corpus was indexed with. The whole question (corpus_query) is built here
// once, so the review bundle and the model stage of the workflow ask the
// index the same thing and a person reviews the candidate that is adapted.
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/retrieval_adapt/scale.hpp"

namespace kinemora::workflow {

std::vector<std::string> tokens_from_mission(const ros2::MissionSpec& mission);

// The four values of a corpus query. The index files its robots under its
// own coarse classes ("wheeled" for both wheeled drives), so the class is the
// mission's class in those terms (retrieval::index_class_for), else the
// mission's class as it stands; drive and dimensions as the mission states
// them (a drive that is not text reads as empty).
struct CorpusQuery {
  std::string robot_cls;
  std::string drive;
  Json dims;
  std::vector<std::string> tokens;
};
CorpusQuery corpus_query(const ros2::MissionSpec& mission);

// The mission's numeric dimensions by key; anything but an object gives none.
ros2::TargetDims target_dims_of(const Json& dimensions);

}  // namespace kinemora::workflow
