/*
 * Two passes set whether joints are driven: one overwrites from part-name words, the other fills
 * only what is still unset.
 */
#include "kinemora/joints/actuation.hpp"

#include <string>

#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

constexpr RegexFlags kFlags = RegexFlags::unicode | RegexFlags::ignore_case;

const Regex& motor_rx() {
  // An underscore counts as a word character, so \bdrive\b matches "left drive" but not
  // "left_drive".
  static const Regex rx(
      R"(motor|servo|gear[_ ]?motor|stepper|actuat|hydraul|hydrol|\bdrive\b|\bbldc\b|spindle|winch)", kFlags);
  return rx;
}

const Regex& passive_rx() {
  static const Regex rx(R"(caster|castor|idler|free[_ ]?wheel|swivel|roller)", kFlags);
  return rx;
}

}  // namespace

void mark_actuation(std::vector<JointPrediction>& joints) {
  const Regex& motor = motor_rx();
  const Regex& passive = passive_rx();
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED) continue;
    if (j.mimic) continue;  // a follower moves with its leader, whatever its part names say
    if (j.source.starts_with("human")) continue;  // a person's decision stands
    // The blank keeps word boundaries between the names, yet "free" and "wheel" match across it.
    const std::string ends = j.parent + " " + j.child;
    if (motor.search(ends)) j.actuated = true;
    else if (passive.search(ends)) j.actuated = false;
  }
}

void default_actuated(std::vector<JointPrediction>& joints) {
  for (auto& j : joints) {
    // Tests for a stored value, not its truth: a joint already marked false stays passive.
    if (j.kind == JointKind::FIXED || j.actuated) continue;
    j.actuated = !j.mimic.has_value();
  }
}

}  // namespace kinemora::joints
