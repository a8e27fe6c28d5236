/*
 * Turns a review document and up to three optional JSON reports into an ordered list of steps for
 * a person. build_wizard walks the ranked queue once, looks up each row's gate decision, drops
 * rows that need no attention, and gathers suggestions and actions for the rest. Archetype data
 * comes through a lookup function, so a caller can replace the library. Missing report keys fall
 * back to defaults, while a list, map or text of the wrong type can throw std::invalid_argument
 * when it is read. After the loop the plan gets its degrees-of-freedom check and its accept-all
 * list.
 */
#include "kinemora/review/wizard.hpp"

#include <map>
#include <stdexcept>

#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/review/queue.hpp"
#include "kinemora/schema/match.hpp"

namespace kinemora::review {
namespace {

// A report handed in as a map: null or an empty object counts as absent.
bool present(const Json& report) { return report.is_object() && !report.empty(); }

// The result points into `object`, so it is valid only while that object lives unchanged. Null
// means the key is missing or `object` is no JSON object; a key that holds JSON null still gives a
// non-null pointer, so callers test the value separately.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `what` names the value in the exception, so the message tells which part of the input was
// malformed.
std::string text_of(const Json& v, const char* what) {
  if (!v.is_string()) throw std::invalid_argument(std::string(what) + " must be text");
  return v.get<std::string>();
}

Json action(const char* name, const char* label) {
  Json a = Json::object();
  a["action"] = name;
  a["label"] = label;
  return a;
}

Json suggestion(const std::string& field, const std::string& value, const std::string& source,
                const std::string& label) {
  Json s = Json::object();
  s["field"] = field;
  s["value"] = value;
  s["source"] = source;
  s["label"] = label;
  return s;
}

// The child -> failure reason map of an available simulation report.
std::map<std::string, std::string> physics_failures(const Json& sim_report) {
  // Keyed by child alone: when a child fails twice, the later entry's reason replaces the earlier
  // one.
  std::map<std::string, std::string> out;
  if (!present(sim_report)) return out;
  const Json* available = member(sim_report, "available");
  // Only a boolean true counts. With 1 or "true" here the report gives no failures and its results
  // are not inspected.
  if (!available || !(available->is_boolean() && available->get<bool>())) return out;
  const Json* results = member(sim_report, "results");
  if (!results || results->is_null()) return out;
  if (!results->is_array()) throw std::invalid_argument("simulation report \"results\" must be a list");
  for (const Json& entry : *results) {
    if (!entry.is_object()) throw std::invalid_argument("a simulation result must be an object");
    const Json* passed = member(entry, "passed");
    // An entry without "passed" is not taken as a failure, so it may also lack "child" without
    // throwing.
    if (!passed || json_truthy(*passed)) continue;
    const Json* child = member(entry, "child");
    if (!child) throw std::invalid_argument("a failing simulation result has no \"child\"");
    const Json* reason = member(entry, "reason");
    // A missing reason is stored as empty text, for which sim_suggestion gives nothing; a null
    // reason throws.
    out[text_of(*child, "simulation result \"child\"")] = reason ? text_of(*reason, "simulation result \"reason\"") : "";
  }
  return out;
}

// Follows role_assignments[child] to a role name, then finds that role in the matched archetype; a
// missing link in this chain gives none. For example, child "left" assigned role "finger" in
// archetype "grip", where that role has type "prismatic", gives the value "prismatic" with source
// "schema:grip(finger)".
std::optional<Json> schema_suggestion(const std::string& child, const Json& schema_report,
                                      const ArchetypeLookup& lookup) {
  if (!present(schema_report)) return std::nullopt;
  const Json* matched = member(schema_report, "matched");
  if (!matched || !json_truthy(*matched)) return std::nullopt;
  const Json* applied = member(schema_report, "applied");
  if (!applied || !json_truthy(*applied)) return std::nullopt;
  if (!applied->is_object()) throw std::invalid_argument("schema report \"applied\" must be a map");
  const Json* assignments = member(*applied, "role_assignments");
  if (!assignments || !json_truthy(*assignments)) return std::nullopt;
  if (!assignments->is_object()) throw std::invalid_argument("\"role_assignments\" must be a map");
  const Json* role_value = member(*assignments, child.c_str());
  if (!role_value || !json_truthy(*role_value)) return std::nullopt;
  const std::string role_name = text_of(*role_value, "a role assignment");
  const auto archetype = lookup(text_of(*matched, "schema report \"matched\""));
  if (!archetype) return std::nullopt;
  // The first role with the assigned name wins; a name the archetype lacks gives none.
  for (const ArchetypeRole& role : archetype->roles) {
    if (role.role != role_name) continue;
    Json s = suggestion("type", role.type, "schema:" + archetype->id + "(" + role_name + ")",
                        "Role '" + role_name + "' is usually " + role.type);
    if (role.limits) s["limits"] = Json::array({role.limits->first, role.limits->second});
    return s;
  }
  return std::nullopt;
}

}  // namespace

Json WizardStep::to_dict() const {
  Json out = Json::object();
  out["order"] = order;
  out["parent"] = parent;
  out["child"] = child;
  out["kind"] = kind;
  out["link"] = link;
  out["priority"] = round_half_even(priority, 4);
  out["why"] = why;
  out["needs_input"] = needs_input;
  out["suggestions"] = suggestions;
  out["actions"] = actions;
  return out;
}

Json WizardPlan::to_dict() const {
  Json out = Json::object();
  Json list = Json::array();
  for (const auto& s : steps) list.push_back(s.to_dict());
  out["steps"] = std::move(list);
  out["auto_accept"] = auto_accept;
  out["dof_check"] = dof_check ? *dof_check : Json(nullptr);
  out["archetype"] = archetype ? Json(*archetype) : Json(nullptr);
  out["n_steps"] = static_cast<std::int64_t>(steps.size());
  return out;
}

std::optional<ArchetypeRoles> library_archetype(const std::string& id) {
  const auto archetype = schema::get_archetype(id);
  if (!archetype) return std::nullopt;
  ArchetypeRoles out{archetype->id, {}};
  for (const schema::RoleSpec& r : archetype->roles)
    out.roles.push_back({r.role, r.type.value_or(""), r.limits});
  return out;
}

std::optional<Json> gate_decision_for(const ReviewDocument& doc, const std::string& parent,
                                      const std::string& child) {
  // A gate summary without a list of decisions counts as having none and is not an error.
  const Json* decisions = member(doc.gate_summary, "decisions");
  if (!decisions || !decisions->is_array()) return std::nullopt;
  for (const Json& d : *decisions) {
    const Json* p = member(d, "parent");
    const Json* c = member(d, "child");
    if (p && c && p->is_string() && c->is_string() && *p == parent && *c == child) return d;
  }
  return std::nullopt;
}

// Only the start of the reason is tested: the text after the colon is free, and a keyword further
// along does not match.
std::optional<Json> sim_suggestion(const std::string& reason) {
  // The label's two clauses are joined by an em dash.
  if (reason.starts_with("no-motion:") || reason.starts_with("instability:"))
    return suggestion("type", "fixed", "sim", "Physics shows no usable motion \u2014 make this a fixed link");
  if (reason.starts_with("self-collision:"))
    return suggestion("axis", "flip", "sim", "Axis routes through material \u2014 try flipping it, else fix the link");
  return std::nullopt;
}

WizardPlan build_wizard(const ReviewDocument& doc, const Json& schema_report, const Json& sim_report,
                        const Json& template_report, const ArchetypeLookup& lookup) {
  // Either branch yields a temporary whose life this reference extends, so `find` stays usable
  // through the loop.
  const ArchetypeLookup& find = lookup ? lookup : ArchetypeLookup(library_archetype);
  const std::vector<RankedJoint> ranked = rank_queue(doc);
  // Read before the loop, so a malformed simulation report throws even when no row would become a
  // step.
  const auto failures = physics_failures(sim_report);
  WizardPlan plan;
  int counter = 1;
  for (const RankedJoint& row : ranked) {
    // A row without a decision gets an empty object, so the lookups below miss and the row is
    // dropped. The local copy also keeps the pointers from member valid for the whole iteration.
    const Json decision = gate_decision_for(doc, row.parent, row.child).value_or(Json::object());
    std::vector<std::string> needs;
    if (const Json* n = member(decision, "needs_input"); n && !n->is_null()) {
      if (!n->is_array()) throw std::invalid_argument("a gate decision's \"needs_input\" must be a list");
      for (const Json& e : *n) needs.push_back(text_of(e, "a needed input"));
    }
    const Json* status = member(decision, "status");
    const bool under_review = status && status->is_string() && *status == "review";
    if (!under_review && needs.empty()) continue;
    WizardStep step;
    // Schema and physics suggestions may both be added, even for the same field with different
    // values; neither replaces the other.
    if (auto s = schema_suggestion(row.child, schema_report, find)) step.suggestions.push_back(std::move(*s));
    if (const auto f = failures.find(row.child); f != failures.end()) {
      if (auto s = sim_suggestion(f->second)) step.suggestions.push_back(std::move(*s));
    }
    if (const Json* acts = member(decision, "suggested_actions"); acts && !acts->is_null()) {
      if (!acts->is_array()) throw std::invalid_argument("a gate decision's \"suggested_actions\" must be a list");
      for (const Json& a : *acts) step.actions.push_back(a);
    }
    step.actions.push_back(action("accept", "Looks right \u2014 accept"));
    step.actions.push_back(action("skip", "Skip for now"));
    // Advanced only for rows that were kept: if the first and third of three rows qualify, they
    // get orders 1 and 2.
    step.order = counter++;
    step.parent = row.parent;
    step.child = row.child;
    step.kind = row.kind;
    step.link = row.child;
    step.priority = row.priority;
    step.why = row.reasons;
    step.needs_input = std::move(needs);
    plan.steps.push_back(std::move(step));
  }
  // An applied schema takes precedence over the template report. The template report is then
  // ignored even if the schema carries no "dof_check", and the plan has no check.
  const Json* applied = present(schema_report) ? member(schema_report, "applied") : nullptr;
  if (applied && json_truthy(*applied)) {
    if (!applied->is_object()) throw std::invalid_argument("schema report \"applied\" must be a map");
    if (const Json* check = member(*applied, "dof_check"); check && !check->is_null()) plan.dof_check = *check;
    if (const Json* matched = member(schema_report, "matched"); matched && !matched->is_null())
      plan.archetype = text_of(*matched, "schema report \"matched\"");
  } else if (present(template_report)) {
    Json check = Json::object();
    const Json* counts = member(template_report, "counts");
    const Json* issues = member(template_report, "issues");
    const Json* ok = member(template_report, "ok");
    check["counts"] = counts ? *counts : Json(nullptr);
    check["issues"] = issues ? *issues : Json::array();
    // A template report that does not state "ok" is taken as passing, with null counts and no
    // issues if those are missing too.
    check["ok"] = ok ? *ok : Json(true);
    plan.dof_check = std::move(check);
  }
  // Depends on the document alone; the reports have no effect on it.
  plan.auto_accept = auto_accept_children(doc);
  return plan;
}

}  // namespace kinemora::review
