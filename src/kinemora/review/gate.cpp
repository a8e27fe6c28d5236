/*
 * Decides for each joint whether its confidence, kind, source and any failed physics check let it
 * pass without a human look, and lists what a person must still supply. gate_joints first turns
 * the screen report into failures keyed by child link, then calls gate_one per joint and collects
 * the results in input order. In gate_one the reasons alone set the status, while needs are
 * gathered separately. GateSummary works out its counts and texts from the decisions on every
 * call, so they follow any change to that vector.
 */
#include "kinemora/review/gate.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"

#include "kinemora/joints/reconcile.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {
namespace {

constexpr std::string_view kPhysicsCheckFailed = "physics check failed";

std::string as_text(const Json& v) {
  return v.is_string() ? v.get<std::string>() : dump_json(v, JsonStyle::Compact);
}

Json capture_limits_action() {
  Json a = Json::object();
  a["need"] = "limits";
  a["action"] = "capture_limits";
  a["label"] = "Capture real limits from a second pose or motion record";
  a["methods"] = Json::array({"two_pose", "motion_capture"});
  a["rationale"] = "Measured travel is exact and offline \xE2\x80\x94 preferred over a guess.";
  return a;
}

Json set_intent_action() {
  Json a = Json::object();
  a["need"] = "intent";
  a["action"] = "set_intent";
  a["label"] = "Mark this joint actuated (motorized) or passive (free)";
  a["methods"] = Json::array({"toggle"});
  return a;
}

// Shortest general form of a cut-off (0.85, 0.9, 1, 1e-05).
std::string general_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string decision_text(const JointGate& d) {
  std::string out;
  if (d.status == kStatusAuto) {
    out = "auto: conf " + format_fixed(d.confidence, 2) + " >= " + general_text(d.threshold);
  } else {
    out = "review: ";
    for (std::size_t i = 0; i < d.reasons.size(); ++i) out += (i ? "; " : "") + d.reasons[i];
    if (d.confidence < d.threshold)
      out += " (conf " + format_fixed(d.confidence, 2) + " < " + general_text(d.threshold) + ")";
  }
  if (!d.needs_input.empty()) {
    out += "; needs ";
    for (std::size_t i = 0; i < d.needs_input.size(); ++i) out += (i ? ", " : "") + d.needs_input[i];
  }
  return out;
}

bool has_authoritative_limits(const JointPrediction& j) {
  return j.limits.has_value() && model::source_has_prefix(model::limit_provenance(j), model::kAuthoritativeLimitSources);
}

bool needs_real_limits(const JointPrediction& j) {
  // rfind with position 0 is a prefix test. It runs only for limits that passed the authoritative
  // test, so a borrowed prefix overrides that pass.
  return !has_authoritative_limits(j) || model::limit_provenance(j).rfind(kBorrowedLimitPrefix, 0) == 0;
}

Json JointGate::to_dict() const {
  Json out = Json::object();
  out["parent"] = parent;
  out["child"] = child;
  out["kind"] = kind;
  out["source"] = source;
  // Rounding is for the record only: 0.84996 judged against 0.85 goes to review yet is written as
  // 0.85, so the status can't be derived again from these two numbers.
  out["confidence"] = round_half_even(confidence, 4);
  out["threshold"] = round_half_even(threshold, 4);
  out["status"] = status;
  out["reasons"] = reasons;
  out["needs_input"] = needs_input;
  out["suggested_actions"] = Json(suggested_actions);
  return out;
}

int GateSummary::num_auto() const {
  return static_cast<int>(std::count_if(decisions.begin(), decisions.end(), [](const JointGate& d) {
    return d.status == kStatusAuto;
  }));
}

int GateSummary::num_review() const {
  return static_cast<int>(std::count_if(decisions.begin(), decisions.end(), [](const JointGate& d) {
    return d.status == kStatusReview;
  }));
}

// Overlaps with the other two counts: an auto or a review joint may have needs, so the three can
// add up to more than the number of decisions.
int GateSummary::num_need_input() const {
  return static_cast<int>(std::count_if(decisions.begin(), decisions.end(),
                                        [](const JointGate& d) { return !d.needs_input.empty(); }));
}

std::vector<const JointGate*> GateSummary::review_decisions() const {
  std::vector<const JointGate*> out;
  for (const auto& d : decisions) {
    // The pointers stay valid only while this summary lives and its decisions vector isn't
    // changed.
    if (d.status == kStatusReview || !d.needs_input.empty()) out.push_back(&d);
  }
  return out;
}

Json GateSummary::to_dict() const {
  Json out = Json::object();
  out["threshold"] = threshold;
  out["num_auto"] = num_auto();
  out["num_review"] = num_review();
  out["num_need_input"] = num_need_input();
  Json list = Json::array();
  for (const auto& d : decisions) list.push_back(d.to_dict());
  out["decisions"] = std::move(list);
  return out;
}

std::string GateSummary::summary() const {
  std::string calibrated;
  std::set<std::pair<std::string, double>> listed;
  for (const auto& d : decisions) {
    // The pair is inserted only when the cut-off differs from the base, and a failed insert means
    // it is already listed. Three joints of one source at 0.9 over a base of 0.85 add one entry.
    if (d.threshold == threshold || !listed.insert({d.source, d.threshold}).second) continue;
    calibrated += (calibrated.empty() ? "; calibrated: " : ", ") + d.source + " >= " + general_text(d.threshold);
  }
  return std::to_string(num_auto()) + "/" + std::to_string(decisions.size()) +
         " joint(s) auto-accepted (>= " + general_text(threshold) + " conf" + calibrated + "); " +
         std::to_string(num_review()) + " need geometry review; " +
         std::to_string(num_need_input()) + " need limits/intent";
}

// An empty map means no failure is known, which covers a null, empty or unavailable report and one
// with no results; the gate then judges the joints without the screen.
std::map<std::string, std::string> sim_reasons(const Json& sim_report) {
  std::map<std::string, std::string> out;
  if (!sim_report.is_object() || sim_report.empty()) return out;
  if (!sim_report.contains("available") || !json_truthy(sim_report.at("available"))) return out;
  if (!sim_report.contains("results") || sim_report.at("results").is_null()) return out;
  const Json& results = sim_report.at("results");
  if (!results.is_array())
    throw std::invalid_argument("simulation report: \"results\" is not a list");
  for (const Json& entry : results) {
    if (!entry.is_object())
      throw std::invalid_argument("simulation report: a result is not an object");
    // A result without "passed" counts as passed; only a falsy value that is present is a failure.
    const bool passed = !entry.contains("passed") || json_truthy(entry.at("passed"));
    if (passed) continue;
    if (!entry.contains("child")) {
      throw std::invalid_argument("simulation report: a failed result has no \"child\"");
    }
    // A failed check always routes its joint to review, so a failure that
    // carries no usable reason gets the generic one rather than none.
    std::string reason(kPhysicsCheckFailed);
    if (entry.contains("reason") && json_truthy(entry.at("reason")))
      reason = as_text(entry.at("reason"));
    out[as_text(entry.at("child"))] = std::move(reason);
  }
  return out;
}

JointGate gate_one(const JointPrediction& j, double threshold,
                   const std::optional<std::string>& sim_reason,
                   const joints::Calibration* calibration) {
  const double effective =
      calibration ? calibration->gate_threshold_for(j.source, threshold) : threshold;
  JointGate gate;
  gate.parent = j.parent;
  gate.child = j.child;
  gate.kind = std::string(to_string(j.kind));
  gate.source = j.source;
  gate.confidence = j.confidence;
  gate.threshold = effective;
  // Strictly below: a confidence equal to the cut-off passes.
  if (j.confidence < effective) {
    gate.reasons.emplace_back(j.kind == JointKind::FIXED ? "low-confidence fixed default may hide a real joint"
                                                         : "uncertain type/axis");
  }
  // A rigid guess where the parts meet on a pin or shaft hides a joint too
  // often to pass on confidence alone.
  if (j.kind == JointKind::FIXED && j.source == joints::kSourceBrepRigidOnCylinder)
    gate.reasons.emplace_back(kRigidOnCylinderReason);
  // The "sim: " prefix is a contract with priority() in the review queue, which looks for "sim:"
  // at the start of a reason to raise the score; change both together.
  if (sim_reason && !sim_reason->empty()) gate.reasons.push_back("sim: " + *sim_reason);

  if (is_single_axis(j.kind) && !j.mimic) {
    // A continuous joint has no end of travel, so it is asked for intent but not for limits.
    const bool has_travel = j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC;
    if (has_travel && needs_real_limits(j)) {
      gate.needs_input.emplace_back(kNeedLimits);
      gate.suggested_actions.push_back(capture_limits_action());
    }
    if (!j.actuated.has_value()) {
      gate.needs_input.emplace_back(kNeedIntent);
      gate.suggested_actions.push_back(set_intent_action());
    }
  }
  // Must follow all the reason tests. Needs aren't consulted, so a joint can be auto and still ask
  // for limits or intent.
  gate.status = std::string(gate.reasons.empty() ? kStatusAuto : kStatusReview);
  return gate;
}

GateSummary gate_joints(const std::vector<JointPrediction>& joints, double threshold,
                        const Json& sim_report, const joints::Calibration* calibration) {
  const auto failures = sim_reasons(sim_report);
  GateSummary summary;
  summary.threshold = threshold;
  summary.decisions.reserve(joints.size());
  for (const auto& j : joints) {
    // Lookup is by child link alone; a failure whose child matches no joint has no effect.
    const auto it = failures.find(j.child);
    const std::optional<std::string> reason =
        it == failures.end() ? std::nullopt : std::optional<std::string>(it->second);
    summary.decisions.push_back(gate_one(j, threshold, reason, calibration));
  }
  return summary;
}

}  // namespace kinemora::review
