#pragma once
// Leaf sub-assemblies of a CAD product structure (PartMesh::assembly_path)
// and the gate that freezes weak movable joints inside them: a coaxial pair
// inside one leaf sub-assembly is nearly always a bolt or dowel in clearance,
// while real degrees of freedom lie between sub-assemblies.
//
// Leaf groups: parts whose path holds at least two names, grouped by the
// whole path; with a joint list, each path group is split by exit ancestor
// (the first part outside the group up its chain of parents, joint_by_child
// = the last joint naming each child; a member whose chain stays inside has
// the exit of the member reached twice: none for the tree's root), so two
// placements of one reused sub-assembly are two groups. Keys: the path, then
// the exit (when joints are given), in order of first appearance.
// Gatable groups: none when there are fewer than two leaf groups; else every
// leaf group of 2 <= n <= kDominantGroupFraction x (number of parts) members.
//
// A joint is a confident degree of freedom when its source starts with one of
// kConfidentDofSources or is declared (is_declared_source).
// would_demote: not FIXED, both ends in the same gatable group, not a
// confident degree of freedom, and confidence < max_confidence.
//
// gate_subassembly_internal_joints(parts, joints, max_confidence): every
// joint that would_demote is replaced by a new FIXED joint with the same
// parent, child and origin_xyz, confidence kGateDemotedConfidence and source
// "brep:rigid-contact" (every other field default); returns the list and the
// count. Nothing gatable: the list back unchanged and 0.
//
// internal_movable_pairs(parts, joints, max_confidence, protect_children):
// the {parent, child} (smaller name first; a self-joint gives {a, a}) of each
// joint inside a gatable group that is movable and would not be demoted, or
// FIXED with a protected child.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kDominantGroupFraction = 0.6;
inline constexpr double kDefaultGateMaxConfidence = 0.84;
inline constexpr double kGateDemotedConfidence = 0.7;

struct GroupKey {
  std::vector<std::string> path;
  bool split = false;               // keyed by exit too
  std::optional<std::string> exit;  // the exit ancestor, none for the root's group
  auto operator<=>(const GroupKey&) const = default;
};

struct LeafGroup {
  GroupKey key;
  std::vector<std::string> members;  // part order
};

std::vector<LeafGroup> leaf_groups(const std::vector<AssemblyPart>& parts,
                                   const std::vector<JointPrediction>* joints = nullptr);
std::vector<LeafGroup> gatable_groups(const std::vector<AssemblyPart>& parts,
                                      const std::vector<JointPrediction>* joints = nullptr);

bool is_confident_dof(const JointPrediction& joint);

std::pair<std::vector<JointPrediction>, int> gate_subassembly_internal_joints(
    const std::vector<AssemblyPart>& parts, std::vector<JointPrediction> joints,
    double max_confidence = kDefaultGateMaxConfidence);

using NamePairSet = std::set<std::pair<std::string, std::string>>;
NamePairSet internal_movable_pairs(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                   double max_confidence = kDefaultGateMaxConfidence,
                                   const std::set<std::string>& protect_children = {});

}  // namespace kinemora::joints
