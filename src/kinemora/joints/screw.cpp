/*
 * Turns hinges and slides whose part names speak of a screw into SCREW joints, editing the joint
 * list in place. The name helpers work in two stages: one pattern decides whether a name is a
 * screw's, then a ranked set of patterns reads millimetres from it, which are range-checked and
 * converted to metres. For each joint, detect_screw settles the axis first, then the lead, then
 * the limits, since rescaling a hinge's angles needs the lead.
 */
#include "kinemora/joints/screw.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>
#include <string>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

constexpr RegexFlags kNameFlags = RegexFlags::unicode | RegexFlags::ignore_case;

const Regex& screw_name_rx() {
  static const Regex rx(
      R"((?<![a-z])(lead[_ ]?screw|ball[_ ]?screw|acme|worm[_ ]?(gear|shaft)?|threaded[_ ]?rod|)"
      R"(power[_ ]?screw|screw[_ ]?shaft|jack[_ ]?screw)(?![a-z]))",
      kNameFlags);
  return rx;
}
// Only one alternative takes part in a match, so the number sits in group 1 or in group 2 and the
// caller must ask which.
const Regex& lead_rx() {
  static const Regex rx(R"(lead[_ ]?(\d+(?:\.\d+)?)\s*mm|(\d+(?:\.\d+)?)\s*mm[_ ]?lead)", kNameFlags);
  return rx;
}
const Regex& trap_rx() {
  static const Regex rx("\\b(?:tr|t|m)\\s*\\d+(?:\\.\\d+)?\\s*[x\u00d7]\\s*(\\d+(?:\\.\\d+)?)", kNameFlags);
  return rx;
}
const Regex& pitch_rx() {
  static const Regex rx(R"(pitch[_ ]?(\d+(?:\.\d+)?)(?:\s*mm)?)", kNameFlags);
  return rx;
}
const Regex& starts_rx() {
  static const Regex rx(R"((\d+)[_ ]?-?[_ ]?start)", kNameFlags);
  return rx;
}
const Regex& t_token_rx() {
  static const Regex rx(R"((?<![a-z0-9])t(\d+)(?![a-z0-9]))", kNameFlags);
  return rx;
}

// The digits of a match as a number; nullopt when they are not plain ASCII
// decimal text (a Unicode digit matches \d but is no number here).
std::optional<double> number(std::string_view text) {
  const std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // Text left over after the parsed number rejects the whole of it, so a partly read number is
  // never used.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// An empty input passes through as nullopt, so callers can hand over number()'s result unchecked.
std::optional<double> mm_to_m(std::optional<double> mm) {
  if (!mm || !std::isfinite(*mm) || *mm < kMinLeadMm || *mm > kMaxLeadMm) return std::nullopt;
  return *mm / 1000.0;
}

}  // namespace

bool is_screw_name(std::string_view name) { return !name.empty() && screw_name_rx().search(name).has_value(); }

std::optional<double> parse_lead_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (const auto m = lead_rx().search(name)) return mm_to_m(number(m->group(m->matched(1) ? 1 : 2)));
  if (const auto m = pitch_rx().search(name)) {
    const auto pitch = number(m->group(1));
    double starts = 1.0;
    if (const auto s = starts_rx().search(name))
      if (const auto n = number(s->group(1))) starts = std::max(*n, 1.0);
    if (!pitch) return std::nullopt;
    // The range applies to the product: "pitch2_4start" gives 2 x 4 = 8 mm, or 0.008, while a
    // pitch of 60 with 2 starts gives 120 and no lead.
    return mm_to_m(*pitch * starts);
  }
  // Asked before the bare token, which would read "T8 x 2" as 8 mm instead of 2.
  if (const auto m = trap_rx().search(name)) return mm_to_m(number(m->group(1)));
  if (const auto m = t_token_rx().search(name)) return mm_to_m(number(m->group(1)));
  return std::nullopt;
}

int detect_screw(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                 const AxisDeriver& derive_axis) {
  const PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::PRISMATIC) continue;
    if (model::is_declared_source(j.source)) continue;
    if (!is_screw_name(j.child) && !is_screw_name(j.parent)) continue;
    if (!j.axis) {
      const AssemblyPart* child = lookup.find(j.child);
      if (child == nullptr || !derive_axis) continue;
      const auto axis = derive_axis(*child);
      // Nothing in the joint has been written yet, so skipping here leaves it untouched.
      if (!axis) continue;
      j.axis = *axis;
    }
    // Read before the kind is overwritten, because the limits' unit depends on it.
    const bool was_turning = j.kind == JointKind::REVOLUTE;
    j.kind = JointKind::SCREW;
    if (!j.screw_lead) {
      auto lead = parse_lead_from_name(j.child);
      if (!lead) lead = parse_lead_from_name(j.parent);
      j.screw_lead = lead.value_or(kDefaultLead);
    }
    if (!j.limits) {
      j.limits = std::pair{0.0, 0.1};
    } else if (was_turning) {
      // A screw's limits are its travel in metres; a hinge's are an angle.
      const double per_radian = *j.screw_lead / (2.0 * std::numbers::pi);
      // With a lead of 0.008, limits of -pi and pi become -0.004 and 0.004 m.
      j.limits = std::pair{j.limits->first * per_radian, j.limits->second * per_radian};
      if (j.limits->first > j.limits->second) std::swap(j.limits->first, j.limits->second);
    }
    j.confidence = std::max(j.confidence, 0.6);
    j.source = "name:screw";
    ++promoted;
  }
  return promoted;
}

}  // namespace kinemora::joints
