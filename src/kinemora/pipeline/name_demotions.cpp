/*
 * Turns joints into fixed ones by the name of their child. The four public passes differ only in a
 * source tag and a test, and hand both to one shared loop that edits the list they own by value
 * and gives it back beside the demoted names. Nothing is kept between calls.
 */
#include "kinemora/pipeline/name_demotions.hpp"

#include <algorithm>
#include <set>

#include "kinemora/names/vocabulary.hpp"

namespace kinemora::pipeline {
namespace {

// The test runs only on joints not yet FIXED, so when passes are chained the first one to match
// leaves its tag for good.
template <class Test>
Demotion demote_where(std::vector<JointPrediction> joints, std::string_view tag, Test is_hardware) {
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED || !is_hardware(j)) continue;
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.source = std::string(tag);
    // Confidence only goes up: 0.4 becomes 0.9, while 0.95 stays.
    j.confidence = std::max(j.confidence, kDemotedConfidenceFloor);
    demoted.push_back(j.child);
  }
  return {std::move(joints), std::move(demoted)};
}

}  // namespace

Demotion demote_fastener_joints(std::vector<JointPrediction> joints) {
  return demote_where(std::move(joints), "fastener:fixed",
                      [](const JointPrediction& j) { return names::is_fastener_name(j.child); });
}

Demotion demote_bearing_joints(std::vector<JointPrediction> joints) {
  std::set<std::string> parents;
  // Collected before the list is moved away below; joints that are already FIXED count as carrying
  // a part too.
  for (const auto& j : joints) parents.insert(j.parent);
  return demote_where(std::move(joints), "bearing:fixed-race", [&](const JointPrediction& j) {
    return !parents.count(j.child) && names::is_bearing_name(j.child);
  });
}

Demotion demote_servo_case_joints(std::vector<JointPrediction> joints) {
  return demote_where(std::move(joints), "servo:fixed-case",
                      [](const JointPrediction& j) { return names::is_servo_case_name(j.child); });
}

Demotion demote_sensor_joints(std::vector<JointPrediction> joints, const std::set<std::string>& sensor_links) {
  return demote_where(std::move(joints), "sensor:fixed-mount", [&](const JointPrediction& j) {
    return sensor_links.count(j.child) > 0 || names::is_sensor_name(j.child);
  });
}

}  // namespace kinemora::pipeline
