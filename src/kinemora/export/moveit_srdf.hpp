#pragma once
// The semantic robot description (SRDF) of a MoveIt configuration: planning
// groups, two named poses per group, end effectors, and the link pairs that
// touch at their joint by construction.
//
// disabled_collision_pairs: (parent, child) of every joint whose two names
// are non-empty, in list order, fixed joints included, never sorted,
// deduplicated or turned around.
//
// build_group_states: "home" then "ready" for every group with a joint
// other than a mimic follower, in group order. A follower is left out of the
// states, as MoveIt sets it from its leader. A member's travel is its movable
// joint's limits as the URDF has them (assemble::urdf_limits; the last
// movable joint of that URDF name wins), swapped when inverted, or
// (-3.14159, 3.14159) for a continuous joint. home = 0 clamped into the travel; ready =
// half the limit farther from 0 (the upper on a tie), clamped. Each is then
// rounded to four decimals, or, where that rounding crosses a bound, the
// nearest four-decimal number inside; unrounded where the travel holds none.
// A name listed twice in a group keeps its first position.
//
// home_contact_pairs: the pairs of `contacts` (links whose collision
// geometry overlaps in the home pose) that no pair of `adjacent` names in
// either order, each with its names in order, sorted, each once; a pair of a
// link with itself or with an unnamed link is dropped.
//
// home_position: a joint's "home" as build_group_states computes it, the
// pose the package's simulated hardware starts in.
//
// generate_srdf: the document, lines joined by "\n" with none after
// "</robot>": declaration, generator comment, robot, the groups, the group
// states (positions in fixed notation with four decimals, or the shortest
// digits that read back for one four decimals cannot say), one end effector
// "<limb>_eef" per limb group (one with an end-effector link) that a gripper
// group names as its parent group: that gripper group, hanging from the
// gripper group's parent link (the limb's end-effector link when it names
// none), parent group the limb; one passive_joint per name of
// `passive_joints` (passive_joint_names), which MoveIt executes a plan
// without, as nothing drives it. An empty line, a
// comment and one disable_collisions line per pair (reason "Adjacent"); then,
// when there are any, a comment and one line per home pair (reason
// "Default"), as given.
// Names go in verbatim. Pure functions; nothing throws.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/models.hpp"

namespace kinemora::formats {

struct GroupState {
  std::string name;   // "home" or "ready"
  std::string group;  // the planning group's name
  std::vector<std::pair<std::string, double>> values;  // URDF joint name -> position (rad or m), group order
};

using LinkPair = std::pair<std::string, std::string>;  // parent link, child link

inline constexpr double kDefaultTravel = 3.14159;  // rad, both signs, for a joint without limits

std::vector<LinkPair> disabled_collision_pairs(const std::vector<JointPrediction>& joints);

std::vector<LinkPair> home_contact_pairs(const std::vector<LinkPair>& contacts, const std::vector<LinkPair>& adjacent);

double home_position(const JointPrediction& joint);

std::vector<GroupState> build_group_states(const std::vector<PlanningGroup>& groups,
                                           const std::vector<JointPrediction>& joints);

std::string generate_srdf(const std::string& robot_name, const std::vector<PlanningGroup>& groups,
                          const std::vector<LinkPair>& disabled_pairs,
                          const std::vector<GroupState>& group_states = {},
                          const std::vector<LinkPair>& home_pairs = {},
                          const std::set<std::string>& passive_joints = {});

}  // namespace kinemora::formats
