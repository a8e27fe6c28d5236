/*
 * Sorts parts into leaf groups by assembly path and uses those groups to decide which joints are
 * internal to a sub-assembly. leaf_groups builds the groups, gatable_groups keeps those of a
 * suitable size, and group_of turns them into a lookup from part name to group index. The gate and
 * internal_movable_pairs share that lookup and would_demote, so given the same max_confidence they
 * agree on which joints are weak. Parts and joints are linked by name throughout.
 */
#include "kinemora/joints/subassembly_gate.hpp"

#include <algorithm>

#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using GroupOf = std::map<std::string, std::size_t>;  // member -> gatable group index

// Climbs from child to parent until it leaves `members` or meets a name again. With bolt under
// plate and plate under base, where base is outside, both bolt and plate exit at base.
std::optional<std::string> exit_ancestor(const std::string& name, const std::set<std::string>& members,
                                         const std::map<std::string, std::string>& joint_by_child) {
  std::string current = name;
  std::set<std::string> visited;
  while (members.count(current) && !visited.count(current)) {
    visited.insert(current);
    const auto it = joint_by_child.find(current);
    // A member without a parent joint leaves `current` unchanged, so the visited check ends the
    // loop on the next test. The same check stops a cycle of parents.
    if (it != joint_by_child.end()) current = it->second;
  }
  if (!members.count(current)) return current;
  // Still inside the group: either the root, which has no parent and so no exit, or a cycle. For A
  // under B under A, starting at A comes back to A and returns B.
  const auto it = joint_by_child.find(current);
  if (it == joint_by_child.end()) return std::nullopt;
  return it->second;
}

GroupOf group_of(const std::vector<LeafGroup>& groups) {
  GroupOf out;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto& m : groups[g].members) out[m] = g;
  return out;
}

bool would_demote(const JointPrediction& j, const GroupOf& groups, double max_confidence) {
  if (j.kind == JointKind::FIXED) return false;
  const auto p = groups.find(j.parent);
  if (p == groups.end()) return false;
  const auto c = groups.find(j.child);
  if (c == groups.end() || c->second != p->second) return false;
  if (is_confident_dof(j)) return false;
  // Strict comparison: at a limit of 0.84 a joint of 0.83 is weak and one of 0.84 stays.
  return j.confidence < max_confidence;
}

}  // namespace

std::vector<LeafGroup> leaf_groups(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>* joints) {
  std::vector<LeafGroup> by_path;
  // Maps a path to its index in by_path, so the groups keep the order of first appearance rather
  // than the map's sorted order.
  std::map<std::vector<std::string>, std::size_t> slot;
  for (const auto& p : parts) {
    const auto& path = p.mesh.assembly_path;
    if (path.size() < 2) continue;
    const auto [it, fresh] = slot.emplace(path, by_path.size());
    if (fresh) by_path.push_back({GroupKey{path, false, std::nullopt}, {}});
    by_path[it->second].members.push_back(p.mesh.name);
  }
  if (!joints) return by_path;
  std::map<std::string, std::string> joint_by_child;
  for (const auto& j : *joints) joint_by_child[j.child] = j.parent;
  std::vector<LeafGroup> out;
  for (const auto& g : by_path) {
    const std::set<std::string> members(g.members.begin(), g.members.end());
    std::vector<LeafGroup> split;
    for (const auto& m : g.members) {
      const auto exit = exit_ancestor(m, members, joint_by_child);
      // Two members without an exit compare equal, so they share one group.
      auto it = std::find_if(split.begin(), split.end(), [&](const LeafGroup& s) { return s.key.exit == exit; });
      if (it == split.end()) {
        split.push_back({GroupKey{g.key.path, true, exit}, {}});
        // push_back may reallocate and invalidate `it`, so it is taken again from the new end.
        it = split.end() - 1;
      }
      it->members.push_back(m);
    }
    out.insert(out.end(), split.begin(), split.end());
  }
  return out;
}

std::vector<LeafGroup> gatable_groups(const std::vector<AssemblyPart>& parts,
                                      const std::vector<JointPrediction>* joints) {
  std::vector<LeafGroup> groups = leaf_groups(parts, joints);
  if (groups.size() < 2) return {};
  // The bound counts every part, including those whose path is too short for a group. Of 10 parts
  // a group may hold 6; one of 7 is left out as the bulk of the assembly.
  const double bound = kDominantGroupFraction * static_cast<double>(parts.size());
  std::vector<LeafGroup> out;
  for (auto& g : groups) {
    // Set semantics: a repeated name counts once.
    std::set<std::string> unique(g.members.begin(), g.members.end());
    const double n = static_cast<double>(unique.size());
    if (n >= 2 && n <= bound) out.push_back(std::move(g));
  }
  return out;
}

bool is_confident_dof(const JointPrediction& joint) {
  return model::source_has_prefix(joint.source, model::kConfidentDofSources) || model::is_declared_source(joint.source);
}

std::pair<std::vector<JointPrediction>, int> gate_subassembly_internal_joints(const std::vector<AssemblyPart>& parts,
                                                                              std::vector<JointPrediction> joints,
                                                                              double max_confidence) {
  // Groups are worked out once, before any joint changes. They hold their own copies of the names,
  // so the joints can be replaced and moved afterwards.
  const auto groups = gatable_groups(parts, &joints);
  if (groups.empty()) return {std::move(joints), 0};
  const GroupOf of = group_of(groups);
  int replaced = 0;
  for (auto& j : joints) {
    if (!would_demote(j, of, max_confidence)) continue;
    // Starting from a fresh joint drops whatever else the old one carried, such as its axis and
    // limits. The names and origin are copied out before `j` is overwritten.
    JointPrediction fixed;
    fixed.parent = j.parent;
    fixed.child = j.child;
    fixed.kind = JointKind::FIXED;
    fixed.origin_xyz = j.origin_xyz;
    fixed.confidence = kGateDemotedConfidence;
    fixed.source = "brep:rigid-contact";
    j = std::move(fixed);
    ++replaced;
  }
  return {std::move(joints), replaced};
}

NamePairSet internal_movable_pairs(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                   double max_confidence, const std::set<std::string>& protect_children) {
  NamePairSet out;
  const auto groups = gatable_groups(parts, &joints);
  if (groups.empty()) return out;
  const GroupOf of = group_of(groups);
  for (const auto& j : joints) {
    // A protected child lets a FIXED joint through, but the pair must still lie within one gatable
    // group.
    const bool is_protected = j.kind == JointKind::FIXED && protect_children.count(j.child);
    if (j.kind == JointKind::FIXED && !is_protected) continue;
    if (!is_protected && would_demote(j, of, max_confidence)) continue;
    const auto p = of.find(j.parent);
    const auto c = of.find(j.child);
    if (p == of.end() || c == of.end() || p->second != c->second) continue;
    // Ordering the names makes A-B and B-A the same entry, so the set keeps one pair however many
    // joints link the two parts.
    out.insert(j.parent < j.child ? std::make_pair(j.parent, j.child) : std::make_pair(j.child, j.parent));
  }
  return out;
}

}  // namespace kinemora::joints
