#pragma once
// Serial-chain repair: re-link the movable joints of a serial robot into the
// order of its archetype's role chain when the inferred tree holds the right
// links in the wrong order (a star around one mid-body part, or a chain rooted
// at a part other than the base).
//
// match_chain walks the template's roles in order and gives each the
// unused link (parent or child of some joint, first occurrence order) whose
// role_name_tokens (apply.hpp) share the most of the role's tokens (at least one; ties go to
// the earlier link). repair_serial_topology then, for a serial template with
// at least kMinChainRoles matched roles, sets the parent of each matched
// link's joint to the previous matched link, except for the first entry and
// for joints that are missing, not revolute/continuous/prismatic, already
// right, or whose source starts with "step:ap242", "onshape:" or "human".
// Only `parent` fields change; if the result holds a directed cycle every
// re-link of the call is undone. Refusals are normal returns with a reason.
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

inline constexpr std::size_t kMinChainRoles = 3;

struct ChainTemplate {
  std::string archetype_id;
  std::string topology;         // an archetype without one reads as ""
  std::vector<RoleSpec> roles;  // the archetype's order
  bool is_serial() const { return topology == "serial"; }
};

ChainTemplate chain_template(const Archetype& archetype);

using ChainEntry = std::pair<RoleSpec, std::string>;  // (role, link name)

std::vector<ChainEntry> match_chain(const std::vector<JointPrediction>& joints, const ChainTemplate& tpl);

// True when the child -> parent edges (last joint per child wins) hold a
// directed cycle; a joint whose parent is its child is one.
bool has_cycle(const std::vector<JointPrediction>& joints);

// Repairs `joints` in place and returns the report {"archetype", "applied",
// "relinked", "reason"[, "chain"]}. Never throws on well-formed records.
Json repair_serial_topology(std::vector<JointPrediction>& joints, const ChainTemplate& tpl, bool enabled = true);
Json repair_serial_topology(std::vector<JointPrediction>& joints, const Archetype& archetype, bool enabled = true);

}  // namespace kinemora::schema
