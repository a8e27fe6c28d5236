/*
 * Compares the joints of a robot with a fixed table of robot classes and reports where the joint
 * counts fall outside a class's ranges. Joints are tallied by kind, the tallies are checked
 * against one template's ranges, and the template passes when no check leaves an issue. The same
 * evaluation serves a template picked by id and the search for the first one that fits. The only
 * shared state is the constant table, whose order decides that search.
 */
#include "kinemora/review/templates.hpp"

#include "kinemora/errors.hpp"
#include "kinemora/escape.hpp"

namespace kinemora::review {
namespace {

// An absent range becomes null, which readers must keep apart from [0, 0]: null sets no
// restriction, while [0, 0] allows no joint of that kind.
Json range_json(const std::optional<CountRange>& r) {
  return r ? Json::array({r->first, r->second}) : Json(nullptr);
}

// Appends at most one issue, and none when the range is absent or the value equals either bound.
// With a range of 6 to 7, a count of 4 gives "expected at least 6 (3 may be missing)", since 7 - 4
// = 3, and a count of 9 gives "expected at most 7 (2 may be spurious)".
void check_range(const char* label, int value, const std::optional<CountRange>& rng,
                 std::vector<std::string>& issues) {
  if (!rng) return;
  const auto [lo, hi] = *rng;
  const std::string head = std::string(label) + ": found " + std::to_string(value);
  // The missing count runs to the upper bound: how many the class may hold.
  if (value < lo) {
    issues.push_back(head + ", expected at least " + std::to_string(lo) + " (" + std::to_string(hi - value) +
                     " may be missing)");
  } else if (value > hi) {
    issues.push_back(head + ", expected at most " + std::to_string(hi) + " (" + std::to_string(value - hi) +
                     " may be spurious)");
  }
}

}  // namespace

Json RobotTemplate::to_dict() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["description"] = description;
  out["movable"] = range_json(movable);
  out["revolute"] = range_json(revolute);
  out["prismatic"] = range_json(prismatic);
  out["continuous"] = range_json(continuous);
  return out;
}

Json JointCounts::to_dict() const {
  Json out = Json::object();
  out["movable"] = movable;
  out["revolute"] = revolute;
  out["continuous"] = continuous;
  out["prismatic"] = prismatic;
  return out;
}

Json TemplateReport::to_dict() const {
  Json out = Json::object();
  out["template_id"] = template_id;
  out["template_name"] = template_name;
  out["ok"] = ok;
  out["counts"] = counts.to_dict();
  out["issues"] = issues;
  return out;
}

// Built once, on the first call, and constant afterwards, so references and pointers into it stay
// valid while the program runs. Order matters: a narrow class has to stand before a broader one
// that accepts the same counts, as the 6-axis arm does before the generic arm.
const std::vector<RobotTemplate>& robot_templates() {
  static const std::vector<RobotTemplate> table = {
      {"serial_arm_6dof", "6-DOF serial arm", "A classic 6-axis robot arm (all revolute).", {6, 7}, CountRange{6, 7},
       CountRange{0, 0}, std::nullopt},
      {"serial_arm", "Serial arm (generic)", "An open-chain arm of 3-7 revolute joints (+ optional gripper DOF).",
       {3, 9}, CountRange{3, 8}, CountRange{0, 1}, std::nullopt},
      {"parallel_gripper", "Parallel gripper",
       "A 2-finger gripper: 1 actuated DOF + 1 mimic follower (or 2 prismatic).", {1, 2}, CountRange{0, 2},
       CountRange{0, 2}, std::nullopt},
      {"quadruped", "Quadruped", "Four legs, typically 3 revolute joints each (12 DOF).", {8, 18},
       CountRange{8, 18}, CountRange{0, 0}, std::nullopt},
      {"diff_drive", "Differential-drive base", "Two driven wheels (continuous) + optional casters.", {2, 6},
       std::nullopt, std::nullopt, CountRange{2, 4}},
      {"delta", "Delta / parallel", "A parallel mechanism: 3 actuated arms (closed loops handled separately).",
       {3, 6}, CountRange{3, 12}, std::nullopt, std::nullopt},
  };
  return table;
}

// Ids match exactly, including case. The pointer refers into the static table, so the caller must
// not free it; null means no such id.
const RobotTemplate* find_template(std::string_view id) {
  for (const auto& t : robot_templates())
    if (t.id == id) return &t;
  return nullptr;
}

std::vector<Json> list_templates() {
  std::vector<Json> out;
  for (const auto& t : robot_templates()) out.push_back(t.to_dict());
  return out;
}

// Only the kind is looked at, so a mimic follower counts like any other moving joint. Fixed joints
// add nothing.
JointCounts count_joints(const std::vector<JointPrediction>& joints) {
  JointCounts c;
  for (const auto& j : joints) {
    if (j.kind == JointKind::REVOLUTE) ++c.revolute;
    else if (j.kind == JointKind::CONTINUOUS) ++c.continuous;
    else if (j.kind == JointKind::PRISMATIC) ++c.prismatic;
  }
  c.movable = c.revolute + c.continuous + c.prismatic;
  return c;
}

// One shortfall can be reported twice, since a missing revolute joint lowers the movable total as
// well.
TemplateReport evaluate_template(const RobotTemplate& tmpl, const std::vector<JointPrediction>& joints) {
  TemplateReport r;
  r.template_id = tmpl.id;
  r.template_name = tmpl.name;
  r.counts = count_joints(joints);
  check_range("movable DOF", r.counts.movable, tmpl.movable, r.issues);
  check_range("revolute", r.counts.revolute, tmpl.revolute, r.issues);
  check_range("prismatic", r.counts.prismatic, tmpl.prismatic, r.issues);
  check_range("continuous", r.counts.continuous, tmpl.continuous, r.issues);
  // Has to come after all four range checks, because the verdict is simply that none of them added
  // an issue.
  r.ok = r.issues.empty();
  return r;
}

// Throws for an unknown id, listing the accepted ones in table order, where check_template just
// returns nothing.
void require_template(std::string_view template_id) {
  if (find_template(template_id)) return;
  std::string ids;
  for (const auto& t : robot_templates()) ids += (ids.empty() ? "" : ", ") + t.id;
  throw UnknownOptionValueError("Unknown robot template " + quote_for_message(template_id) + ". Accepted: " + ids +
                                ".");
}

// An empty result means the id is unknown; a template that doesn't fit still yields a report, with
// ok false.
std::optional<TemplateReport> check_template(std::string_view template_id,
                                             const std::vector<JointPrediction>& joints) {
  const RobotTemplate* t = find_template(template_id);
  if (!t) return std::nullopt;
  return evaluate_template(*t, joints);
}

// The first fit wins, not the closest. Four revolute joints give "serial_arm", although "delta"
// accepts them too. An empty joint list fits nothing, as every template needs at least one movable
// joint.
std::optional<std::string> suggest_template(const std::vector<JointPrediction>& joints) {
  for (const auto& t : robot_templates())
    if (evaluate_template(t, joints).ok) return t.id;
  return std::nullopt;
}

}  // namespace kinemora::review
