#pragma once
// Link consolidation: groups of parts that cannot move against each other
// become one link each (merge_parts), the joints inside a group go, and the
// others are re-pointed at the merged links.
//
// is_rigid_merge_joint(joint, protect_children): FIXED, child not protected,
// and the source starts with one of kMergeableRigidSources
// (joint_sources.hpp; case-sensitive).
//
// contract(parts, joints, groups): `groups` (a disjoint set over the part
// positions) decides the grouping.
//   - Representative of a group: its first member (part order) with no
//     incoming joint or whose incoming joint (the last joint naming it as
//     child) comes from outside the group; else its first member.
//   - Parts: one per group, where its first member stood; a lone member is
//     passed on as it was, a larger group becomes merge_parts(representative
//     first, then the others in part order, named after the representative).
//     Every parent_index is carried to the new positions (a merged part
//     takes its representative's), none left pointing at a shifted part.
//   - Joints, in order: both ends mapped to their representatives (a name
//     that is no part stays); dropped when both ends land in one link or the
//     ordered (parent, child) pair already has a joint (the first wins);
//     otherwise kept with every field (limits source, screw lead, loop
//     flag included). A mimic follows its leader: the leader (the last input
//     joint whose child is the mimic's name) survives, the mimic names the
//     leader's new child; the leader was dropped, the mimic goes.
//
// consolidate_rigid_groups(parts, joints, protect_children): unites the ends
// of every rigid merge joint whose two ends are parts, then contract; with
// fewer than two parts or nothing united, the lists come back unchanged.
//
// consolidate_subassemblies(parts, joints, pre_gate_joints, max_confidence,
// protect_children): groups and mechanisms read from pre_gate_joints when
// given (the joints before the internal-joint gate), else from `joints`,
// with their ends carried onto the current links through merged_from (a
// joint inside one merged link is left out, so names that rigid
// consolidation merged away neither split a sub-assembly nor block it);
// every gatable group (subassembly_gate.hpp) of two or more parts that holds
// no internal movable pair of two different parts is united, then contract
// over the current joints. Nothing united: the lists come back unchanged.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

using PartsAndJoints = std::pair<std::vector<AssemblyPart>, std::vector<JointPrediction>>;

bool is_rigid_merge_joint(const JointPrediction& joint, const std::set<std::string>& protect_children = {});

PartsAndJoints contract(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                        DisjointSet& groups);

PartsAndJoints consolidate_rigid_groups(std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                                        const std::set<std::string>& protect_children = {});

PartsAndJoints consolidate_subassemblies(std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                                         const std::optional<std::vector<JointPrediction>>& pre_gate_joints = {},
                                         double max_confidence = 0.54,
                                         const std::set<std::string>& protect_children = {});

}  // namespace kinemora::joints
