/*
 * Merges parts into links through a disjoint set over part positions, then rebuilds the part and
 * joint lists in one step. Two callers fill the set, one from rigid joints and one from
 * sub-assemblies without inner motion, and both hand it to contract for the rebuilding. Joints
 * name their parts while groups hold positions, so names are looked up before anything is united.
 * The sub-assembly pass can read a joint list older than the parts, since on_links first carries
 * its names over.
 */
#include "kinemora/joints/consolidate.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/merge_parts.hpp"
#include "kinemora/joints/subassembly_gate.hpp"

namespace kinemora::joints {
namespace {

// Part name -> its (first) position.
std::unordered_map<std::string, std::size_t> positions(const std::vector<AssemblyPart>& parts) {
  std::unordered_map<std::string, std::size_t> out;
  // emplace leaves an existing entry alone, so of two parts with one name the first is found.
  for (std::size_t i = 0; i < parts.size(); ++i) out.emplace(parts[i].mesh.name, i);
  return out;
}

// The joints with both ends carried onto the links that now hold them (a
// merged part stands for every name of its merged_from; a later part wins a
// name); a joint whose ends land in one link lies inside it and is left out.
std::vector<JointPrediction> on_links(const std::vector<JointPrediction>& joints,
                                      const std::vector<AssemblyPart>& parts) {
  std::unordered_map<std::string, std::string> link;
  for (const auto& p : parts) {
    link[p.mesh.name] = p.mesh.name;
    for (const auto& raw : p.mesh.merged_from) link[raw] = p.mesh.name;
  }
  auto map = [&](const std::string& name) {
    const auto it = link.find(name);
    return it == link.end() ? name : it->second;
  };
  std::vector<JointPrediction> out;
  for (const auto& j : joints) {
    JointPrediction k = j;
    k.parent = map(j.parent);
    k.child = map(j.child);
    // With A standing for A and B, a joint A to B becomes A to A and is dropped, while B to C
    // becomes A to C. A joint that named one part at both ends from the start is kept.
    if (k.parent != k.child || j.parent == j.child) out.push_back(std::move(k));
  }
  return out;
}

}  // namespace

bool is_rigid_merge_joint(const JointPrediction& joint, const std::set<std::string>& protect_children) {
  if (joint.kind != JointKind::FIXED) return false;
  if (protect_children.count(joint.child)) return false;
  return model::source_has_prefix(joint.source, model::kMergeableRigidSources);
}

PartsAndJoints contract(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                        DisjointSet& groups) {
  const auto pos = positions(parts);
  std::unordered_map<std::string, const JointPrediction*> incoming;
  // Assignment lets the last joint naming a child win. The pointers are also the keys of survived
  // further down, so both maps must refer to the same joint list.
  for (const auto& j : joints) incoming[j.child] = &j;

  const auto members_of = groups.groups();  // in order of first member, members in part order
  std::vector<std::size_t> group_of(parts.size());
  // With groups {0, 2} and {1}, group_of becomes 0, 1, 0. The group number is also the position of
  // the group's part in the output.
  for (std::size_t g = 0; g < members_of.size(); ++g)
    for (const std::size_t m : members_of[g]) group_of[m] = g;
  auto in_group = [&](const std::string& name, std::size_t g) {
    const auto it = pos.find(name);
    return it != pos.end() && group_of[it->second] == g;
  };

  std::vector<std::size_t> rep(members_of.size());
  for (std::size_t g = 0; g < members_of.size(); ++g) {
    // Stands when no member is entered from outside, as in a group whose joints form a ring.
    rep[g] = members_of[g].front();
    for (const std::size_t m : members_of[g]) {
      const auto it = incoming.find(parts[m].mesh.name);
      if (it == incoming.end() || !in_group(it->second->parent, g)) {
        rep[g] = m;
        break;
      }
    }
  }
  auto link_of = [&](const std::string& name) -> std::string {
    const auto it = pos.find(name);
    return it == pos.end() ? name : parts[rep[group_of[it->second]]].mesh.name;
  };

  PartsAndJoints out;
  std::vector<int> new_index(parts.size(), -1);
  for (std::size_t g = 0; g < members_of.size(); ++g) {
    const auto& members = members_of[g];
    for (const std::size_t m : members) new_index[m] = static_cast<int>(g);
    if (members.size() == 1) {
      out.first.push_back(parts[members.front()]);
      continue;
    }
    std::vector<const AssemblyPart*> ordered{&parts[rep[g]]};
    for (const std::size_t m : members)
      if (m != rep[g]) ordered.push_back(&parts[m]);
    // The parent index copied here is still an input position, so reset_parent_indices has to run
    // after the last group has filled new_index.
    out.first.push_back(AssemblyPart{merge_parts(ordered, parts[rep[g]].mesh.name), parts[rep[g]].parent_index});
  }
  reset_parent_indices(out.first, new_index);

  std::set<std::pair<std::string, std::string>> seen;
  std::unordered_map<const JointPrediction*, std::size_t> survived;  // input joint -> output slot
  for (const auto& j : joints) {
    const std::string p = link_of(j.parent);
    const std::string c = link_of(j.child);
    // Merging can make joints parallel: with B and C in one link, A to B and A to C become the
    // same pair, and the earlier one is kept.
    if (p == c || !seen.emplace(p, c).second) continue;
    JointPrediction k = j;
    k.parent = p;
    k.child = c;
    survived[&j] = out.second.size();
    out.second.push_back(std::move(k));
  }
  // Mimics wait for a second pass because a leader may stand later in the list than its follower.
  // The leader is found by its input name, then followed to its output slot, where its child may
  // have another name.
  for (auto& k : out.second) {
    if (!k.mimic) continue;
    const auto leader = incoming.find(k.mimic->first);
    const auto kept = leader == incoming.end() ? survived.end() : survived.find(leader->second);
    if (kept == survived.end()) {
      k.mimic.reset();
    } else {
      k.mimic->first = out.second[kept->second].child;
    }
  }
  return out;
}

PartsAndJoints consolidate_rigid_groups(std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                                        const std::set<std::string>& protect_children) {
  if (parts.size() < 2) return {std::move(parts), std::move(joints)};
  const auto pos = positions(parts);
  DisjointSet groups(parts.size());
  bool merged = false;
  for (const auto& j : joints) {
    if (!is_rigid_merge_joint(j, protect_children)) continue;
    const auto p = pos.find(j.parent);
    const auto c = pos.find(j.child);
    if (p == pos.end() || c == pos.end()) continue;
    groups.unite(p->second, c->second);
    merged = true;
  }
  if (!merged) return {std::move(parts), std::move(joints)};
  return contract(parts, joints, groups);
}

PartsAndJoints consolidate_subassemblies(std::vector<AssemblyPart> parts, std::vector<JointPrediction> joints,
                                         const std::optional<std::vector<JointPrediction>>& pre_gate_joints,
                                         double max_confidence, const std::set<std::string>& protect_children) {
  if (parts.size() < 2) return {std::move(parts), std::move(joints)};
  // Rigid consolidation may have merged parts since the pre-gate list was
  // taken: its joints are read on today's links, or a merged member's old
  // name would stand as an exit of its own and split its sub-assembly.
  const std::vector<JointPrediction> dof_source = on_links(pre_gate_joints ? *pre_gate_joints : joints, parts);
  const auto groups = gatable_groups(parts, &dof_source);
  const auto movable = internal_movable_pairs(parts, dof_source, max_confidence, protect_children);
  const auto pos = positions(parts);
  DisjointSet sets(parts.size());
  bool merged = false;
  for (const auto& g : groups) {
    std::vector<std::size_t> members;
    for (const auto& name : g.members)
      if (const auto it = pos.find(name); it != pos.end()) members.push_back(it->second);
    // Positions 3, 1, 3 become 1, 3, so the size test below counts distinct parts.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    if (members.size() < 2) continue;
    const std::set<std::string> names(g.members.begin(), g.members.end());
    // One movable pair with both ends inside keeps the whole group apart, since merging would
    // freeze that motion.
    const bool mechanism = std::any_of(movable.begin(), movable.end(), [&](const auto& pr) {
      return pr.first != pr.second && names.count(pr.first) && names.count(pr.second);
    });
    if (mechanism) continue;
    // Uniting with the first member links them all. Groups that pass the test and share a part end
    // up in one link.
    for (std::size_t k = 1; k < members.size(); ++k) sets.unite(members.front(), members[k]);
    merged = true;
  }
  if (!merged) return {std::move(parts), std::move(joints)};
  return contract(parts, joints, sets);
}

}  // namespace kinemora::joints
