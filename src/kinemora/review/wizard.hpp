#pragma once
// The guided review: a loaded review document turned into a short plan of
// fixes, one step for each joint a person must look at, in the order of the
// review queue, and one accept-all set for the joints the gate accepted
// with nothing left to supply.
//
// Pure composition of what the conversion already holds: the ranked queue
// and the auto-accept set (queue.hpp), the gate decisions in the document,
// the serialized simulation report, the archetype schema report with the
// archetype library, and the template report's JSON form (templates.hpp).
// It changes none of them and gives the same plan for the same inputs.
//
// A row becomes a step when its decision (the FIRST decision of the gate
// summary for its (parent, child)) has status "review" or something still to
// supply ("needs_input"); a row without a decision is never a step. A step's
// suggestions: the role type of an applied archetype schema ("schema:<id>
// (<role>)"), then the physics screen's ("sim": "no-motion:" and
// "instability:" suggest fixed, "self-collision:" an axis flip). Its actions:
// the decision's suggested actions, then accept, then skip.
//
// Reports are optional: a null or empty map counts as none, a missing key
// takes its default. A malformed report (a failing simulation result
// without "child", a value of the wrong type) throws and makes no plan.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

struct WizardStep {
  int order = 0;  // from 1, no gaps
  std::string parent;
  std::string child;
  std::string kind;
  std::string link;       // the link to highlight: the child
  double priority = 0.0;  // unrounded
  std::vector<std::string> why;
  std::vector<std::string> needs_input;
  std::vector<Json> suggestions;  // {"field", "value", "source", "label"[, "limits"]}
  std::vector<Json> actions;

  // {"order", "parent", "child", "kind", "link", "priority" (4 decimals,
  // ties to even), "why", "needs_input", "suggestions", "actions"}.
  Json to_dict() const;
};

struct WizardPlan {
  std::vector<WizardStep> steps;
  std::vector<std::string> auto_accept;
  std::optional<Json> dof_check;  // {"counts", "issues", "ok"}
  std::optional<std::string> archetype;

  bool empty() const noexcept { return steps.empty(); }
  // {"steps", "auto_accept", "dof_check", "archetype", "n_steps"}.
  Json to_dict() const;
};

// What the wizard reads of an archetype: its id and its roles in order.
struct ArchetypeRole {
  std::string role;
  std::string type;  // a joint kind value text
  std::optional<std::pair<double, double>> limits;
};
struct ArchetypeRoles {
  std::string id;
  std::vector<ArchetypeRole> roles;
};
// The archetype of an id, or none when the library has no such id.
using ArchetypeLookup = std::function<std::optional<ArchetypeRoles>(const std::string& id)>;

// The archetype of `id` in the default archetype library (none when the
// library cannot be read or lacks the id).
std::optional<ArchetypeRoles> library_archetype(const std::string& id);

// The plan of `doc`. `lookup` empty: library_archetype.
WizardPlan build_wizard(const ReviewDocument& doc, const Json& schema_report = Json(),
                        const Json& sim_report = Json(), const Json& template_report = Json(),
                        const ArchetypeLookup& lookup = {});

// The first decision of the document's gate summary for (parent, child), or
// none; a decision missing "parent" or "child" matches nothing.
std::optional<Json> gate_decision_for(const ReviewDocument& doc, const std::string& parent,
                                      const std::string& child);

// The physics suggestion for a failure reason, or none.
std::optional<Json> sim_suggestion(const std::string& reason);

}  // namespace kinemora::review
