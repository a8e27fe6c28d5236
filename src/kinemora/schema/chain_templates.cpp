/*
 * Turns joint names into an ordered list of (role, link) pairs, then walks neighbouring pairs and
 * points each link's joint at the link before it. Joints are edited in place while an undo list
 * keeps the old parents, so has_cycle can judge the finished set and the whole batch can be taken
 * back.
 */
#include "kinemora/schema/chain_templates.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kinemora/schema/apply.hpp"

namespace kinemora::schema {
namespace {

// Narrower than kDofCapProtected: a joint tagged "library" or "multipose" can still be re-linked.
constexpr std::array<std::string_view, 3> kProtectedSources = {"step:ap242", "onshape:", "human"};

// Spherical joints are left out, unlike in the "movable" count of dof_check, so they are never
// re-linked.
bool movable(JointKind k) {
  return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS || k == JointKind::PRISMATIC;
}

bool protected_source(const std::string& source) {
  return std::any_of(kProtectedSources.begin(), kProtectedSources.end(),
                     [&source](std::string_view p) { return source.rfind(p, 0) == 0; });
}

}  // namespace

ChainTemplate chain_template(const Archetype& archetype) {
  return {archetype.id, archetype.topology.value_or(""), archetype.roles};
}

std::vector<ChainEntry> match_chain(const std::vector<JointPrediction>& joints, const ChainTemplate& tpl) {
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& j : joints)
    for (const std::string* n : {&j.parent, &j.child})
      if (!n->empty() && seen.insert(*n).second) candidates.push_back(*n);
  std::vector<std::set<std::string>> tokens;
  tokens.reserve(candidates.size());
  for (const auto& c : candidates) tokens.push_back(role_name_tokens(c));

  std::vector<ChainEntry> chain;
  std::vector<bool> used(candidates.size(), false);
  // Greedy in role order: a link given to an early role is not freed for a later one that shares
  // more tokens with it.
  for (const auto& role : tpl.roles) {
    std::optional<std::size_t> best;
    int best_score = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (used[c]) continue;
      int score = 0;  // a role token listed twice counts twice
      for (const auto& t : role.tokens)
        if (tokens[c].count(t)) ++score;
      if (score > best_score) {
        best_score = score;
        best = c;
      }
    }
    // A role without a link is skipped, which makes its neighbours adjacent: with roles base,
    // shoulder, elbow and no shoulder link, elbow is later hung on base.
    if (best) {
      used[*best] = true;
      chain.emplace_back(role, candidates[*best]);
    }
  }
  return chain;
}

bool has_cycle(const std::vector<JointPrediction>& joints) {
  std::unordered_map<std::string, std::string> parent_of;
  std::vector<std::string> order;
  for (const auto& j : joints) {
    if (!parent_of.count(j.child)) order.push_back(j.child);
    parent_of[j.child] = j.parent;
  }
  for (const auto& start : order) {
    std::unordered_set<std::string> visited;
    std::string cur = start;
    for (auto it = parent_of.find(cur); it != parent_of.end(); it = parent_of.find(cur)) {
      // Meeting a link twice on one walk is the cycle. A link with no joint of its own is a root
      // and ends the walk.
      if (!visited.insert(cur).second) return true;
      cur = it->second;
    }
  }
  return false;
}

Json repair_serial_topology(std::vector<JointPrediction>& joints, const ChainTemplate& tpl, bool enabled) {
  Json report = Json::object();
  report["archetype"] = tpl.archetype_id;
  report["applied"] = false;
  report["relinked"] = Json::array();
  report["reason"] = "";
  if (!enabled) {
    report["reason"] = "disabled";
    return report;
  }
  if (!tpl.is_serial()) {
    report["reason"] = "archetype topology '" + tpl.topology + "' is not serial";
    return report;
  }
  const auto chain = match_chain(joints, tpl);
  if (chain.size() < kMinChainRoles) {
    report["reason"] =
        "only " + std::to_string(chain.size()) + " roles matched (< " + std::to_string(kMinChainRoles) + ")";
    return report;
  }
  std::unordered_map<std::string, std::size_t> by_child;
  // A child listed twice maps to its last joint, the one has_cycle follows too, so the check sees
  // the edited edge.
  for (std::size_t i = 0; i < joints.size(); ++i) by_child[joints[i].child] = i;

  struct Relink {
    std::size_t joint;
    std::string from;
  };
  std::vector<Relink> done;
  // Held apart from the report until the cycle check passes, so a rollback still reports an empty
  // list.
  Json relinked = Json::array();
  for (std::size_t k = 1; k < chain.size(); ++k) {
    const std::string& child = chain[k].second;
    const std::string& want_parent = chain[k - 1].second;
    auto it = by_child.find(child);
    if (it == by_child.end()) continue;
    JointPrediction& j = joints[it->second];
    // A joint skipped here keeps its parent, but its link still serves as the wanted parent of the
    // next entry.
    if (!movable(j.kind) || j.parent == want_parent || protected_source(j.source)) continue;
    Json entry = Json::object();
    entry["child"] = child;
    entry["from"] = j.parent;
    entry["to"] = want_parent;
    entry["role"] = chain[k].first.role;
    relinked.push_back(std::move(entry));
    done.push_back({it->second, j.parent});
    j.parent = want_parent;
  }
  if (done.empty()) {
    report["reason"] = "inferred chain already matches the template";
    return report;
  }
  // The first chain entry keeps its own parent, so a loop can close: if base hangs on elbow,
  // linking shoulder to base and elbow to shoulder gives base, elbow, shoulder, base.
  if (has_cycle(joints)) {
    for (const auto& r : done) joints[r.joint].parent = r.from;
    report["reason"] = "rollback: re-link would have created a cycle";
    return report;
  }
  report["applied"] = true;
  report["relinked"] = std::move(relinked);
  Json chain_json = Json::array();
  for (const auto& [role, link] : chain) chain_json.push_back(Json{{"role", role.role}, {"link", link}});
  report["chain"] = std::move(chain_json);
  return report;
}

Json repair_serial_topology(std::vector<JointPrediction>& joints, const Archetype& archetype, bool enabled) {
  return repair_serial_topology(joints, chain_template(archetype), enabled);
}

}  // namespace kinemora::schema
