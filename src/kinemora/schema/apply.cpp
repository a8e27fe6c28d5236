/*
 * Fits predicted joints to an archetype, a class of mechanism with named roles and a permitted
 * range of joint counts. apply_archetype works on a copy of the joints: it matches each child
 * part's name to a role, lets the role promote, refine or complete the joint, then fixes joints
 * above the count maxima. Names decide roles first, and the optional structural layout only helps
 * where no name token matches, also supplying an axis when geometry gives none. Source prefixes
 * carry authority between steps, so a joint whose source is on a protected list keeps what that
 * list guards. A JSON report travels alongside and records the changes.
 */
#include "kinemora/schema/apply.hpp"

#include <algorithm>
#include <numbers>
#include <set>

#include "kinemora/features/motion_axis.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/limits.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/text.hpp"

namespace kinemora::schema {

// ---------------------------------------------------------------- layout

std::optional<Triple> StructuralLayout::axis_for(const std::optional<std::string>& hint) const {
  // A missing hint and an unknown word both give no axis, so the caller leaves the joint as it
  // was.
  if (!hint) return std::nullopt;
  if (*hint == "lateral") return lateral;
  if (*hint == "vertical") return vertical;
  if (*hint == "forward") return forward;
  return std::nullopt;
}

// ---------------------------------------------------------------- roles

std::set<std::string> role_name_tokens(std::string_view name) {
  // Union of two splits: the tokenizer's own tokens and the plain lower-case pieces between '-'
  // and '_'. A role token can therefore match either form. "Front-Wheel_L" adds "front", "wheel"
  // and "l" to whatever the tokenizer returns.
  std::set<std::string> tokens;
  for (auto& t : names::tokenize(name)) tokens.insert(std::move(t));
  std::string pieces = ascii_lower(name);
  std::replace(pieces.begin(), pieces.end(), '-', '_');
  std::size_t start = 0;
  while (start <= pieces.size()) {
    // With no further '_' the search gives npos, which the min turns into the end of the string;
    // start then passes the size and the loop ends. Doubled, leading or trailing separators give
    // empty pieces, which are skipped.
    const std::size_t end = std::min(pieces.find('_', start), pieces.size());
    if (end > start) tokens.insert(pieces.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// Picks the role sharing the most tokens with the child's name; null when neither the name nor the
// structural map gives one. The result points into `roles`, so that vector must outlive it and
// stay unmodified.
const RoleSpec* assign_role(std::string_view child_name, const std::vector<RoleSpec>& roles,
                            const std::map<std::string, std::string>* structural) {
  const std::set<std::string> child_tokens = role_name_tokens(child_name);

  const RoleSpec* best = nullptr;
  std::size_t best_count = 0;  // a role must share at least one token
  for (const auto& role : roles) {
    std::size_t count = 0;
    for (const auto& t : role.tokens) count += child_tokens.count(t);
    // Strictly greater, so on a tie the role listed first wins: with overlaps of 1, 2 and 2 the
    // second role is chosen.
    if (count > best_count) {
      best = &role;
      best_count = count;
    }
  }
  if (best) return best;
  // Reached only when no role shares a token, so structure never overrules a name. A mapped role
  // name that the archetype lacks gives null.
  if (structural && !structural->empty()) {
    const auto it = structural->find(std::string(child_name));
    if (it != structural->end() && !it->second.empty())
      for (const auto& role : roles)
        if (role.role == it->second) return &role;
  }
  return nullptr;
}

// ---------------------------------------------------------------- dof

Json dof_check(const Archetype& archetype, const std::vector<JointPrediction>& joints) {
  long long revolute = 0, continuous = 0, prismatic = 0, spherical = 0;
  for (const auto& j : joints) {
    revolute += j.kind == JointKind::REVOLUTE;
    continuous += j.kind == JointKind::CONTINUOUS;
    prismatic += j.kind == JointKind::PRISMATIC;
    spherical += j.kind == JointKind::SPHERICAL;
  }
  Json counts = Json::object();
  counts["movable"] = revolute + continuous + prismatic + spherical;
  counts["revolute"] = revolute;
  counts["continuous"] = continuous;
  counts["prismatic"] = prismatic;
  counts["spherical"] = spherical;
  Json issues = Json::array();
  // Spherical joints have no range of their own here but do count towards "movable". A key absent
  // from the archetype is unconstrained.
  for (const char* key : {"movable", "revolute", "prismatic", "continuous"}) {
    const auto it = archetype.dof.find(key);
    if (it == archetype.dof.end()) continue;
    // Both bounds are inclusive. With a range of 2 to 4, one revolute joint reports "1 may be
    // missing" and six report "2 may be spurious".
    const auto [lo, hi] = it->second;
    const long long val = counts[key].get<long long>();
    if (val < lo) {
      issues.push_back(std::string(key) + ": found " + std::to_string(val) + ", expected at least " +
                       std::to_string(lo) + " (" + std::to_string(lo - val) + " may be missing)");
    } else if (val > hi) {
      issues.push_back(std::string(key) + ": found " + std::to_string(val) + ", expected at most " +
                       std::to_string(hi) + " (" + std::to_string(val - hi) + " may be spurious)");
    }
  }
  Json out = Json::object();
  out["counts"] = std::move(counts);
  // Read before `issues` is moved from on the next line.
  const bool ok = issues.empty();
  out["issues"] = std::move(issues);
  out["ok"] = ok;
  return out;
}

// Fixes surplus joints in place, kind by kind, and returns their child names. Only the per-kind
// maxima are enforced, not the "movable" one. The result can still exceed a maximum when too few
// joints may be demoted.
std::vector<std::string> cap_excess_dof(std::vector<JointPrediction>& joints, const Archetype& archetype,
                                        Json& report) {
  std::vector<std::string> demoted;
  const std::string tag = "schema:" + archetype.id + "(dof-cap)";
  for (const auto& [key, kind] : {std::pair{"revolute", JointKind::REVOLUTE}, std::pair{"continuous", JointKind::CONTINUOUS},
                                  std::pair{"prismatic", JointKind::PRISMATIC}}) {
    const auto it = archetype.dof.find(key);
    if (it == archetype.dof.end()) continue;
    std::vector<std::size_t> of_kind;
    for (std::size_t i = 0; i < joints.size(); ++i)
      if (joints[i].kind == kind) of_kind.push_back(i);
    const long long excess = static_cast<long long>(of_kind.size()) - it->second.second;
    if (excess <= 0) continue;
    // A mimic leader is never fixed: its followers would keep mimicking a
    // joint that cannot move, so the whole mechanism would be frozen while
    // its joints still read movable (a linkage gripper's one actuated joint).
    std::set<std::string> leaders;
    // mimic->first is compared with child names below, so a leader is identified by its child
    // part.
    for (const auto& j : joints)
      if (j.mimic) leaders.insert(j.mimic->first);
    std::vector<std::size_t> demotable;
    for (std::size_t i : of_kind)
      if (!model::source_has_prefix(joints[i].source, kDofCapProtected) && !joints[i].mimic &&
          !leaders.count(joints[i].child))
        demotable.push_back(i);
    // Least confident first; equal confidences keep their input order, which makes the choice
    // repeatable.
    std::stable_sort(demotable.begin(), demotable.end(),
                     [&](std::size_t a, std::size_t b) { return joints[a].confidence < joints[b].confidence; });
    // Five revolute joints against a maximum of 3 give an excess of 2; if only one is demotable,
    // one is fixed. The cast is sound because excess is positive here.
    const std::size_t n = std::min<std::size_t>(demotable.size(), static_cast<std::size_t>(excess));
    for (std::size_t k = 0; k < n; ++k) {
      JointPrediction& j = joints[demotable[k]];
      j.kind = JointKind::FIXED;
      j.axis.reset();
      j.limits.reset();
      j.source = tag;
      demoted.push_back(j.child);
    }
  }
  if (!demoted.empty()) report["dof_capped"] = demoted;
  return demoted;
}

// ---------------------------------------------------------------- apply

namespace {

// An absent or unknown type gives no kind. Such a role cannot change a joint's kind, yet can still
// supply limits and the actuated value.
std::optional<JointKind> kind_of(const std::optional<std::string>& type) {
  if (!type) return std::nullopt;
  if (*type == "revolute") return JointKind::REVOLUTE;
  if (*type == "continuous") return JointKind::CONTINUOUS;
  if (*type == "prismatic") return JointKind::PRISMATIC;
  if (*type == "spherical") return JointKind::SPHERICAL;
  if (*type == "fixed") return JointKind::FIXED;
  return std::nullopt;
}

// Spherical is left out, so a spherical role never promotes a fixed joint, which would need a
// single axis.
bool movable(std::optional<JointKind> k) {
  return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS || k == JointKind::PRISMATIC;
}

bool has_cylinders(const AssemblyPart* part) {
  return part && part->mesh.brep && !part->mesh.brep->cylinders.empty();
}

}  // namespace

std::pair<std::vector<JointPrediction>, Json> apply_archetype(const std::vector<AssemblyPart>& parts,
                                                             const std::vector<JointPrediction>& input,
                                                             const Archetype& archetype,
                                                             const ApplyOptions& options) {
  Json report = Json::object();
  report["archetype"] = archetype.id;
  // The counters must exist as numbers from the start, since `count` below reads the old value
  // before adding one.
  for (const char* counter : {"promoted", "proposed", "refined", "limits_filled", "actuated_set"}) report[counter] = 0;
  report["role_assignments"] = Json::object();
  report["role_source"] = "name";
  report["events"] = Json::array();
  // Gives the early return a complete report; otherwise it is replaced at the end with the check
  // of the final joints.
  report["dof_check"] = dof_check(archetype, input);
  std::vector<JointPrediction> joints = input;
  // An archetype without roles also skips the cap, whatever its count ranges say.
  if (!options.enabled || archetype.roles.empty()) return {std::move(joints), std::move(report)};

  std::map<std::string, const AssemblyPart*> part_by_name;
  // Pointers into `parts`; if two parts share a name, the later one is used.
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;

  std::optional<StructuralLayout> layout;
  if (options.layout) {
    try {
      layout = options.layout(parts, joints, archetype);
    } catch (...) {
      layout.reset();  // a hint only: names alone assign roles
    }
    if (layout && !layout->roles.empty()) report["role_source"] = "name+structural";
  }
  const std::map<std::string, std::string>* structural_map = layout ? &layout->roles : nullptr;

  auto count = [&](const char* key) { report[key] = report[key].get<long long>() + 1; };
  for (auto& joint : joints) {
    const RoleSpec* role = assign_role(joint.child, archetype.roles, structural_map);
    if (!role) continue;
    report["role_assignments"][joint.child] = role->role;
    // A copy, because joint.source may be overwritten below while the authority checks must see
    // the source the joint arrived with.
    const std::string src = joint.source;
    const auto part_it = part_by_name.find(joint.child);
    const AssemblyPart* part = part_it == part_by_name.end() ? nullptr : part_it->second;
    const std::optional<JointKind> role_kind = kind_of(role->type);
    const std::string tag = "schema:" + archetype.id + "(" + role->role + ")";

    // Only a weakly held FIXED joint is open to promotion. If no axis is found it falls through,
    // and the later steps leave it alone because it is still FIXED.
    if (movable(role_kind) && joint.kind == JointKind::FIXED && joint.confidence <= 0.6 &&
        !model::source_has_prefix(src, model::kPriorTypeAuthoritySources)) {
      std::optional<Triple> axis;
      bool proposed = false;
      if (has_cylinders(part)) axis = features::derive_axis(*part);
      if (!axis && layout) {
        axis = layout->axis_for(role->axis_hint);
        proposed = axis.has_value();
      }
      if (axis) {
        joint.kind = *role_kind;
        joint.axis = axis;
        // An axis taken from the layout is a guess, so it can only lower the confidence. An axis
        // derived from cylinders raises it: 0.5 becomes 0.7.
        if (proposed) {
          joint.confidence = std::min(joint.confidence, kProposalConfidence);
          joint.source = tag + "/prior-axis";
        } else {
          joint.confidence = std::max(joint.confidence, 0.7);
          joint.source = tag;
        }
        // Continuous comes first so that a role's limits are never put on a joint that turns
        // without end.
        if (*role_kind == JointKind::CONTINUOUS) joint.limits.reset();
        else if (role->limits) joint.limits = role->limits;
        else if (*role_kind == JointKind::REVOLUTE) joint.limits = joints::kRevolutePlaceholder;
        else joint.limits.reset();  // a slide's travel is unknown: left for the limit passes
        if (!joint.actuated && role->actuated) joint.actuated = role->actuated;
        count(proposed ? "proposed" : "promoted");
        Json event = Json::object();
        event["child"] = joint.child;
        event["action"] = proposed ? "propose" : "promote";
        event["role"] = role->role;
        event["to"] = role->type ? Json(*role->type) : Json(nullptr);
        event["axis_from"] = proposed ? "prior" : "geometry";
        report["events"].push_back(std::move(event));
        // Limits and actuation were settled above, so a promoted joint adds nothing to the later
        // counters.
        continue;
      }
    }

    if (role_kind == JointKind::CONTINUOUS && joint.kind == JointKind::REVOLUTE &&
        !model::source_has_prefix(src, kFreespinProtected)) {
      joint.kind = JointKind::CONTINUOUS;
      joint.limits.reset();
      // An earlier "schema:" source is kept rather than replaced by this role's tag.
      if (src.rfind("schema:", 0) != 0) joint.source = tag;
      count("refined");
      Json event = Json::object();
      event["child"] = joint.child;
      event["action"] = "refine-continuous";
      event["role"] = role->role;
      report["events"].push_back(std::move(event));
    }

    // Replaces only placeholder limits, and the last condition keeps an unchanged joint out of the
    // count. A joint just refined to continuous no longer qualifies.
    if ((joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::PRISMATIC) && role->limits &&
        joints::is_placeholder_limits(joint) && !model::source_has_prefix(src, model::kPriorLimitAuthoritySources) &&
        joint.limits != role->limits) {
      joint.limits = role->limits;
      count("limits_filled");
    }

    if (movable(joint.kind) && !joint.actuated && role->actuated) {
      joint.actuated = role->actuated;
      count("actuated_set");
    }
  }

  if (options.cap_dof) {
    // A class hint that would leave nothing movable (a revolute gripper named
    // after a sliding one) says more about the hint than about the joints:
    // the cap is then declined, and what it would have fixed is reported.
    std::vector<JointPrediction> capped = joints;
    // Receives the cap's report entry for the trial copy, so a declined cap leaves no "dof_capped"
    // in the real report.
    Json trial = Json::object();
    const std::vector<std::string> demoted = cap_excess_dof(capped, archetype, trial);
    const auto any_movable = [](const std::vector<JointPrediction>& js) {
      return std::any_of(js.begin(), js.end(), [](const JointPrediction& j) { return is_movable(j.kind); });
    };
    // With nothing demoted the copy equals `joints`, so accepting it is harmless even if no joint
    // moves.
    if (demoted.empty() || any_movable(capped)) {
      joints = std::move(capped);
      if (trial.contains("dof_capped")) report["dof_capped"] = trial["dof_capped"];
    } else {
      report["dof_cap_declined"] = demoted;
    }
  }
  report["dof_check"] = dof_check(archetype, joints);
  return {std::move(joints), std::move(report)};
}

}  // namespace kinemora::schema
