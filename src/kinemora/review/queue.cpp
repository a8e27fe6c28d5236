/*
 * Orders the rows of a review document by how much they need a person, and picks out those that
 * can be accepted unseen. Both paths index the embedded gate decisions by parent and child name,
 * then look up each row by its current names. A row without a matching decision is still ranked,
 * on confidence and kind alone, but isn't auto-accepted. Malformed decisions in the gate summary
 * are skipped rather than reported.
 */
#include "kinemora/review/queue.hpp"

#include <algorithm>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/json.hpp"

namespace kinemora::review {
namespace {

std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The decision's list member, or an empty list when missing or not a list.
const Json& list_member(const Json& decision, const char* key) {
  // Static, so the returned reference stays valid after the call.
  static const Json none = Json::array();
  const auto it = decision.find(key);
  return it != decision.end() && it->is_array() ? *it : none;
}

bool status_is(const Json& decision, std::string_view status) {
  const auto it = decision.find("status");
  return it != decision.end() && it->is_string() && it->get_ref<const std::string&>() == status;
}

// Auto-accepting is the one unsafe outcome, so any present, non-empty value
// of "needs_input" (even one that is not a list) holds a row back.
bool needs_nothing(const Json& decision) {
  const auto it = decision.find("needs_input");
  return it == decision.end() || !json_truthy(*it);
}

}  // namespace

Json RankedJoint::to_dict() const {
  Json out = Json::object();
  out["parent"] = parent;
  out["child"] = child;
  out["kind"] = kind;
  out["confidence"] = round_half_even(confidence, 4);
  out["priority"] = round_half_even(priority, 4);
  out["reasons"] = reasons;
  return out;
}

GateIndex gate_index(const ReviewDocument& doc) {
  GateIndex index;
  if (!doc.gate_summary.is_object()) return index;
  const auto decisions = doc.gate_summary.find("decisions");
  if (decisions == doc.gate_summary.end() || !decisions->is_array()) return index;
  for (const Json& d : *decisions) {
    if (!d.is_object()) continue;
    const auto parent = d.find("parent");
    const auto child = d.find("child");
    if (parent == d.end() || child == d.end() || !parent->is_string() || !child->is_string()) continue;
    // A later decision for the same pair replaces the earlier one.
    index.insert_or_assign({parent->get<std::string>(), child->get<std::string>()}, d);
  }
  return index;
}

// The pointer refers into the index, which must outlive it. After an edit of a row's parent or
// child the old decision no longer matches, and the row has none unless the new pair was gated
// too.
const Json* decision_for(const GateIndex& index, const JointReview& row) {
  const auto it = index.find({row.parent, row.child});
  if (it == index.end() || it->second.empty()) return nullptr;
  return &it->second;
}

// The score is a sum: a revolute row at confidence 0.6, in review with two needs and a failed
// physics check, gets 0.4 + 1.0 + 0.6 + 1.0 + 0.2 = 3.2, while a fixed row at 0.95 with an auto
// decision and no needs gets 0.05.
std::pair<double, std::vector<std::string>> priority(const JointReview& row, const Json* decision) {
  std::vector<std::string> reasons;
  double score = 0.0;
  score += 1.0 - row.confidence;
  if (decision != nullptr && decision->is_object() && !decision->empty()) {
    const Json& gate_reasons = list_member(*decision, "reasons");
    if (status_is(*decision, "review")) {
      score += 1.0;
      for (const Json& r : gate_reasons) reasons.push_back(as_text(r));
    }
    const Json& needs = list_member(*decision, "needs_input");
    if (!needs.empty()) {
      score += static_cast<double>(needs.size()) * 0.3;
      for (const Json& n : needs) reasons.push_back("needs " + as_text(n));
    }
    const bool sim = std::any_of(gate_reasons.begin(), gate_reasons.end(),
                                 [](const Json& r) { return as_text(r).starts_with("sim:"); });
    if (sim) score += 1.0;
  }
  if (is_articulated(row.normalized_kind())) score += 0.2;
  return {score, std::move(reasons)};
}

std::vector<RankedJoint> rank_queue(const ReviewDocument& doc) {
  const GateIndex index = gate_index(doc);
  std::vector<RankedJoint> ranked;
  ranked.reserve(doc.joints.size());
  for (const auto& row : doc.joints) {
    auto [score, reasons] = priority(row, decision_for(index, row));
    ranked.push_back({row.parent, row.child, row.kind, row.confidence, score, std::move(reasons)});
  }
  // Compares unrounded scores; equal ones put the lower confidence first, then go by child name,
  // and full ties keep document order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedJoint& a, const RankedJoint& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.confidence != b.confidence) return a.confidence < b.confidence;
    return a.child < b.child;
  });
  return ranked;
}

std::vector<std::string> auto_accept_children(const ReviewDocument& doc) {
  const GateIndex index = gate_index(doc);
  std::vector<std::string> children;
  for (const auto& row : doc.joints) {
    const Json* d = decision_for(index, row);
    // All three must hold, so a row with no decision or without a readable status waits for a
    // person.
    if (d != nullptr && status_is(*d, "auto") && needs_nothing(*d)) {
      children.push_back(row.child);
    }
  }
  return children;
}

}  // namespace kinemora::review
