/*
 * Freezes inferred turning joints whose child's name marks it as a structural member. The name
 * test runs two word lists against each other, and the joint pass adds conditions on kind and
 * source before it changes anything.
 */
#include "kinemora/joints/structural.hpp"

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {

namespace {

constexpr RegexFlags kNameFlags = RegexFlags::unicode | RegexFlags::ignore_case;

const Regex& structural_words() {
  static const Regex rx(
      "rail|pipe|tube|chain|hose|cable|\\bmast\\b|channel|girder|conduit|\\bduct\\b|\\bbeam\\b|"
      "cross[_ ]?member|\\bframe\\b|stringer|\\btie\\b",
      kNameFlags);
  return rx;
}

const Regex& keep_words() {
  static const Regex rx("wheel|tyre|tire|caster|castor|roller|fork|tine|hinge|pivot", kNameFlags);
  return rx;
}

}  // namespace

bool is_structural_member(std::string_view name) {
  if (name.empty()) return false;
  // A keep word outweighs any structural word: "tube_fork" holds "tube" but also "fork", so it is
  // not structural, while "handrail" is.
  return structural_words().search(name).has_value() && !keep_words().search(name).has_value();
}

std::vector<std::string> demote_structural_members(std::vector<JointPrediction>& joints) {
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    // Joints that are already FIXED drop out here, so they are never reported as demoted.
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) continue;
    if (!is_structural_member(j.child)) continue;
    if (!model::source_has_prefix(j.source, kStructuralInferredSources)) continue;
    demote_to_fixed(j, kSourceStructuralMember, kStructuralConfidenceFloor);
    demoted.push_back(j.child);
  }
  return demoted;
}

}  // namespace kinemora::joints
