#include "kinemora/workflow/mission_tokens.hpp"

#include "kinemora/names/tokenize.hpp"

namespace kinemora::workflow {

std::vector<std::string> tokens_from_mission(const ros2::MissionSpec& mission) {
  std::vector<std::string> out;
  const Json& reference = mission.robot.reference;
  if (reference.is_string() && !reference.get_ref<const std::string&>().empty())
    out = names::tokenize(reference.get_ref<const std::string&>());
  for (std::string& t : names::tokenize(mission.notes)) out.push_back(std::move(t));
  return out;
}

}  // namespace kinemora::workflow
