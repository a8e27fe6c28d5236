/*
 * Turns gate checks and verdicts into JSON and back, and derives a verdict's summary from its
 * checks. The report hands each check to GateCheck for reading, so one malformed check ends the
 * whole read with an exception. A text or boolean member is converted after its JSON type has been
 * tested, and refuse builds the error that names the offending member of a check.
 */
#include "kinemora/ros2/verdict.hpp"

#include <array>
#include <string_view>

#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {
namespace {

// The names from_dict accepts. A field added to to_dict belongs here too, otherwise a check
// written by this code would be refused when read back.
constexpr std::array<std::string_view, 6> kCheckFields{"stage",          "passed",         "evidence",
                                                       "taxonomy_class", "repair_applied", "message"};

[[noreturn]] void refuse(std::string_view member, std::string_view what) {
  throw ArgumentError("GateCheck member '" + std::string(member) + "' " + std::string(what));
}

std::string text_member(const Json& value, std::string_view member) {
  if (!value.is_string()) refuse(member, "must be a text, got " + literal(value));
  return value.get<std::string>();
}

// Null means no value, while an empty string stays a present, empty text, so the two remain
// distinct through a round trip.
std::optional<std::string> optional_text_member(const Json& value, std::string_view member) {
  if (value.is_null()) return std::nullopt;
  return text_member(value, member);
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

Json GateCheck::to_dict() const {
  Json out = Json::object();
  out["stage"] = stage;
  out["passed"] = passed;
  out["evidence"] = evidence;
  out["taxonomy_class"] = optional_text_json(taxonomy_class);
  out["repair_applied"] = optional_text_json(repair_applied);
  out["message"] = message;
  return out;
}

GateCheck GateCheck::from_dict(const Json& d) {
  if (!d.is_object()) throw ArgumentError("GateCheck must be read from a JSON object, got " + literal(d));
  // Unknown names are refused before missing ones, so a misspelling is reported as itself:
  // {"stge": "x"} fails on 'stge', not on the absent 'stage'.
  for (auto it = d.begin(); it != d.end(); ++it) {
    bool known = false;
    for (const std::string_view f : kCheckFields) known = known || it.key() == f;
    if (!known) refuse(it.key(), "names no field of GateCheck");
  }
  // The reads below index a const object, which cannot insert a missing key, so presence has to be
  // settled first.
  for (const char* required : {"stage", "passed"}) {
    if (!d.contains(required)) refuse(required, "is required");
  }
  GateCheck c;
  c.stage = text_member(d["stage"], "stage");
  if (!d["passed"].is_boolean()) refuse("passed", "must be true or false, got " + literal(d["passed"]));
  c.passed = d["passed"].get<bool>();
  // Absent members keep the defaults of a fresh GateCheck: an empty evidence object, no class, no
  // repair and an empty message.
  if (d.contains("evidence")) c.evidence = d["evidence"];
  if (d.contains("taxonomy_class")) c.taxonomy_class = optional_text_member(d["taxonomy_class"], "taxonomy_class");
  if (d.contains("repair_applied")) c.repair_applied = optional_text_member(d["repair_applied"], "repair_applied");
  if (d.contains("message")) c.message = text_member(d["message"], "message");
  return c;
}

bool VerdictReport::passed() const {
  // With no checks the report fails although first_failure finds nothing, so passed can be false
  // while blocker is empty.
  if (checks.empty()) return false;
  for (const GateCheck& c : checks) {
    if (!c.passed) return false;
  }
  return true;
}

// The pointer goes stale when checks is reallocated or the report is destroyed.
const GateCheck* VerdictReport::first_failure() const {
  for (const GateCheck& c : checks) {
    if (!c.passed) return &c;
  }
  return nullptr;
}

std::optional<std::string> VerdictReport::blocker() const {
  const GateCheck* failure = first_failure();
  if (failure == nullptr) return std::nullopt;
  // A failed stage "build" with no class and the message "exit 2" reads "blocked at 'build'
  // (unclassified): exit 2".
  const std::string cls = failure->taxonomy_class && !failure->taxonomy_class->empty()
                              ? *failure->taxonomy_class
                              : std::string("unclassified");
  return "blocked at '" + failure->stage + "' (" + cls + "): " + failure->message;
}

Json VerdictReport::to_dict() const {
  Json out = Json::object();
  out["robot_name"] = robot_name;
  out["passed"] = passed();
  Json list = Json::array();
  for (const GateCheck& c : checks) list.push_back(c.to_dict());
  out["checks"] = std::move(list);
  out["recording_paths"] = recording_paths;
  out["blocker"] = optional_text_json(blocker());
  return out;
}

VerdictReport VerdictReport::from_dict(const Json& d) {
  if (!d.is_object()) throw ArgumentError("VerdictReport must be read from a JSON object, got " + literal(d));
  if (!d.contains("robot_name")) throw MissingKeyError("verdict has no 'robot_name'");
  VerdictReport v;
  if (!d["robot_name"].is_string()) {
    throw ArgumentError("VerdictReport member 'robot_name' must be a text, got " + literal(d["robot_name"]));
  }
  v.robot_name = d["robot_name"].get<std::string>();
  if (d.contains("checks")) {
    if (!d["checks"].is_array()) {
      throw ArgumentError("VerdictReport member 'checks' must be a list, got " + literal(d["checks"]));
    }
    for (const Json& c : d["checks"]) v.checks.push_back(GateCheck::from_dict(c));
  }
  if (d.contains("recording_paths")) v.recording_paths = d["recording_paths"];
  return v;
}

}  // namespace kinemora::ros2
