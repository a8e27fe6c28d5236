#pragma once
// Applying a matched archetype to inferred joints as a structured prior.
//
// assign_role(child_name, roles, structural): the role whose tokens the child
//   name shares most (the name's tokens of names::tokenize plus its raw pieces:
//   lower-cased, '-' as '_', split at '_', empty pieces dropped); at least one
//   shared token, ties to the earlier role. Without such a role, the role the
//   structural map names for the child (exact role name), else none.
//
// dof_check(archetype, joints): {"counts": {movable, revolute, continuous,
//   prismatic, spherical}, "issues": [...], "ok"}; "movable" counts spherical
//   joints too. For "movable", "revolute", "prismatic", "continuous" in that
//   order, one issue when the count is below min ("<key>: found N, expected at
//   least LO (K may be missing)") or above max ("... at most HI (K may be
//   spurious)").
//
// cap_excess_dof(joints, archetype, report): for revolute, continuous and
//   prismatic in that order, demotes the surplus over the dof max to fixed
//   (axis and limits cleared, source "schema:<id>(dof-cap)"), least confident
//   first (list order on ties), never a mimic follower, a mimic leader (its
//   followers would be frozen with it) nor a joint whose source
//   begins with a kDofCapProtected prefix. Sets report["dof_capped"] to the
//   demoted child names when any; returns them.
//
// apply_archetype(parts, joints, archetype, options): works on a copy of the
//   joints and returns (changed copy, report); the caller's list is never
//   touched, so an error leaves it as it was. Per joint with a role: a
//   low-confidence (<= 0.6) fixed joint of a movable role whose source is not
//   type-authoritative is promoted on the child part's B-rep axle
//   (confidence >= 0.7, "schema:<id>(<role>)") or, failing that, proposed on
//   the structural layout's axis for the role's axis hint (confidence <= 0.45,
//   "schema:<id>(<role>)/prior-axis"); a revolute joint of a continuous role
//   is refined to continuous; placeholder limits of a revolute or prismatic
//   joint take the role's limits; a missing actuated intent takes the role's.
//   A promoted revolute joint without role limits gets -pi..pi; a promoted
//   prismatic one keeps its limits absent (no made-up travel in metres).
//   Then the dof cap (options.cap_dof) and the final dof_check. A cap that
//   would leave no movable joint at all (a class whose dof ranges do not fit
//   the assembly: a revolute gripper named as a sliding one) is declined: the
//   joints stay as they are and report["dof_cap_declined"] lists the child
//   names it would have fixed. Report keys in order: archetype, promoted,
//   proposed, refined, limits_filled, actuated_set, role_assignments,
//   role_source, events, dof_check [, dof_capped | dof_cap_declined]. The structural layout (which part plays which role, and
//   the body's axes from its mirror symmetry) comes from options.layout, the
//   caller's choice (schema::apply_schema passes assign_roles_structural);
//   without one, or when it throws, there is no layout and roles are
//   assigned by name alone. Any other error reaches the caller. A dof entry
//   is always a pair of whole numbers (the loader guarantees it).
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

inline constexpr std::array<std::string_view, 7> kDofCapProtected = {
    "step:ap242", "onshape:", "human", "library", "multipose", "brep:servo-output", "brep:structural-pivot"};
inline constexpr std::array<std::string_view, 5> kFreespinProtected = {"step:ap242", "onshape:", "human", "library",
                                                                       "multipose"};
inline constexpr double kProposalConfidence = 0.45;

// What the body's mirror symmetry gives: part name -> role name, and the
// body-frame axes (unit vectors in the assembly frame) when found.
struct StructuralLayout {
  std::map<std::string, std::string> roles;
  std::optional<Triple> lateral;
  std::optional<Triple> vertical;
  std::optional<Triple> forward;

  // "lateral", "vertical" or "forward" -> that axis when set; anything else
  // (absent, empty, "x", ...) -> std::nullopt.
  std::optional<Triple> axis_for(const std::optional<std::string>& hint) const;
};

using StructuralLayoutProvider = std::function<StructuralLayout(
    const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints, const Archetype& archetype)>;

// The name's tokens (names::tokenize) plus its raw pieces (lower-cased, '-'
// as '_', split at '_', empty pieces dropped): what role tokens match against.
std::set<std::string> role_name_tokens(std::string_view name);

const RoleSpec* assign_role(std::string_view child_name, const std::vector<RoleSpec>& roles,
                            const std::map<std::string, std::string>* structural = nullptr);

Json dof_check(const Archetype& archetype, const std::vector<JointPrediction>& joints);

std::vector<std::string> cap_excess_dof(std::vector<JointPrediction>& joints, const Archetype& archetype,
                                        Json& report);

struct ApplyOptions {
  bool enabled = true;
  bool cap_dof = true;
  StructuralLayoutProvider layout;  // empty: roles by name alone
};

std::pair<std::vector<JointPrediction>, Json> apply_archetype(const std::vector<AssemblyPart>& parts,
                                                             const std::vector<JointPrediction>& joints,
                                                             const Archetype& archetype,
                                                             const ApplyOptions& options = {});

}  // namespace kinemora::schema
