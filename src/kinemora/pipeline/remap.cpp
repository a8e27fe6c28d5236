#include "kinemora/pipeline/remap.hpp"

#include <map>
#include <string>

namespace kinemora::pipeline {
namespace {

std::map<std::string, std::string> link_of(const std::vector<AssemblyPart>& parts) {
  std::map<std::string, std::string> map;
  for (const auto& p : parts) {
    map[p.mesh.name] = p.mesh.name;
    for (const auto& raw : p.mesh.merged_from) map[raw] = p.mesh.name;
  }
  return map;
}

const std::string& mapped(const std::map<std::string, std::string>& map, const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? name : it->second;
}

}  // namespace

NamePairs remap_pairs(const NamePairs& pairs, const std::vector<AssemblyPart>& parts) {
  NamePairs out;
  if (pairs.empty()) return out;
  const auto map = link_of(parts);
  for (const auto& [a, b] : pairs) {
    const std::string& la = mapped(map, a);
    const std::string& lb = mapped(map, b);
    if (la != lb) out.insert(name_pair(la, lb));
  }
  return out;
}

std::vector<JointPrediction> remap_loop_joints(std::vector<JointPrediction> loops,
                                               const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& tree, bool keep_fixed) {
  const auto map = link_of(parts);
  NameSet live;
  for (const auto& p : parts) live.insert(p.mesh.name);
  NamePairs tree_pairs;
  for (const auto& j : tree) tree_pairs.insert(name_pair(j.parent, j.child));
  NamePairs seen;
  // The joints kept are moved forward within the list given, in order: a
  // second list would hold the loops twice over while it grows.
  std::size_t kept = 0;
  for (auto& j : loops) {
    if (j.kind == JointKind::FIXED && !keep_fixed) continue;
    const std::string parent = mapped(map, j.parent);
    const std::string child = mapped(map, j.child);
    if (parent == child || !live.count(parent) || !live.count(child)) continue;
    const NamePair key = name_pair(parent, child);
    if (tree_pairs.count(key) || !seen.insert(key).second) continue;
    j.parent = parent;
    j.child = child;
    j.is_loop = true;
    if (&loops[kept] != &j) loops[kept] = std::move(j);
    ++kept;
  }
  loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(kept), loops.end());
  // Only a few kept (the hinged loops of many fixed ones): not held at the
  // size of all of them.
  if (2 * kept < loops.capacity()) loops.shrink_to_fit();
  return loops;
}

}  // namespace kinemora::pipeline
