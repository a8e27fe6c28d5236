/*
 * Turns the JSON-typed fields of a mission into the plain values that the corpus search and the
 * URDF scaling take. corpus_query gets its words from tokens_from_mission, while target_dims_of
 * stands alone and serves the adaptation of a found robot. A reference, class or drive that is not
 * text is treated as empty instead of raising.
 */
#include "kinemora/workflow/mission_tokens.hpp"

#include "kinemora/names/tokenize.hpp"
#include "kinemora/retrieval/candidates.hpp"
#include "kinemora/ros2/contract.hpp"

namespace kinemora::workflow {
namespace {

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

std::vector<std::string> tokens_from_mission(const ros2::MissionSpec& mission) {
  std::vector<std::string> out;
  const Json& reference = mission.robot.reference;
  if (reference.is_string() && !reference.get_ref<const std::string&>().empty())
    out = names::tokenize(reference.get_ref<const std::string&>());
  for (std::string& t : names::tokenize(mission.notes)) out.push_back(std::move(t));
  return out;
}

CorpusQuery corpus_query(const ros2::MissionSpec& mission) {
  const ros2::RobotSpec& robot = mission.robot;
  const std::string cls = text_of(robot.cls);
  CorpusQuery q;
  q.drive = text_of(robot.drive);
  // The drive takes part in the class lookup, so q.drive has to be filled before this line.
  q.robot_cls = retrieval::index_class_for(cls, q.drive).value_or(cls);
  q.dims = robot.dimensions;
  q.tokens = tokens_from_mission(mission);
  return q;
}

ros2::TargetDims target_dims_of(const Json& dimensions) {
  ros2::TargetDims t;
  if (!dimensions.is_object()) return t;
  // Entries that are not numbers are skipped one by one: {"length": 0.5, "width": "wide"} yields
  // length 0.5 alone.
  for (const auto& [key, value] : dimensions.items())
    if (ros2::is_number(value)) t[key] = ros2::number_value(value);
  return t;
}

}  // namespace kinemora::workflow
