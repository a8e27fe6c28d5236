#include "kinemora/pipeline/remap.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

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

namespace {

// The remap's choice, joint by joint in list order: the ends, in link names,
// of a joint kept, or none for one dropped. Asked once per joint, in order
// (a pair kept once drops every later joint on it). The pairs met are held
// by the live parts' places in the list rather than by their names: a large
// assembly keeps a loop contact for every touching pair.
class LoopChoice {
 public:
  LoopChoice(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& tree, bool keep_fixed)
      : map_(link_of(parts)), keep_fixed_(keep_fixed) {
    for (const auto& p : parts) live_.emplace(p.mesh.name, static_cast<std::uint32_t>(live_.size()));
    for (const auto& j : tree) {
      const auto a = live_.find(j.parent), b = live_.find(j.child);
      // A pair with an end that is no live part is no pair a kept joint has.
      if (a != live_.end() && b != live_.end()) tree_pairs_.insert(key(a->second, b->second));
    }
  }

  std::optional<std::pair<const std::string*, const std::string*>> operator()(const JointPrediction& j) {
    if (j.kind == JointKind::FIXED && !keep_fixed_) return std::nullopt;
    const std::string& parent = mapped(map_, j.parent);
    const std::string& child = mapped(map_, j.child);
    if (parent == child) return std::nullopt;
    const auto a = live_.find(parent), b = live_.find(child);
    if (a == live_.end() || b == live_.end()) return std::nullopt;
    const std::uint64_t pair = key(a->second, b->second);
    if (tree_pairs_.count(pair) || !seen_.insert(pair).second) return std::nullopt;
    return std::make_pair(&parent, &child);
  }

 private:
  // One key per unordered pair of live parts.
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    if (b < a) std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
  }

  std::map<std::string, std::string> map_;
  bool keep_fixed_;
  std::map<std::string, std::uint32_t, std::less<>> live_;  // each live name, numbered as first listed
  std::unordered_set<std::uint64_t> tree_pairs_;
  std::unordered_set<std::uint64_t> seen_;
};

}  // namespace

std::vector<JointPrediction> remap_loop_joints(const std::vector<JointPrediction>& loops,
                                               const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& tree, bool keep_fixed) {
  LoopChoice choose(parts, tree, keep_fixed);
  std::vector<JointPrediction> out;
  for (const auto& j : loops) {
    const auto ends = choose(j);
    if (!ends) continue;
    out.push_back(j);
    out.back().parent = *ends->first;
    out.back().child = *ends->second;
    out.back().is_loop = true;
  }
  return out;
}

std::vector<JointPrediction> remap_loop_joints(std::vector<JointPrediction>&& loops,
                                               const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& tree, bool keep_fixed) {
  LoopChoice choose(parts, tree, keep_fixed);
  // The joints kept are moved forward within the list given, in order: a
  // second list would hold the loops twice over while it grows.
  std::size_t kept = 0;
  for (auto& j : loops) {
    const auto ends = choose(j);
    if (!ends) continue;
    // Copied first: the names may be the joint's own.
    std::string parent = *ends->first, child = *ends->second;
    j.parent = std::move(parent);
    j.child = std::move(child);
    j.is_loop = true;
    if (&loops[kept] != &j) loops[kept] = std::move(j);
    ++kept;
  }
  std::vector<JointPrediction> out = std::move(loops);
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
  // Only a few kept (the hinged loops of many fixed ones): not held at the
  // size of all of them.
  if (2 * kept < out.capacity()) out.shrink_to_fit();
  return out;
}

LoopsTaken remap_loop_joints_in_place(std::vector<JointPrediction>& loops, const std::vector<AssemblyPart>& parts,
                                      const std::vector<JointPrediction>& tree, bool keep_fixed) {
  LoopChoice choose(parts, tree, keep_fixed);
  LoopsTaken taken;
  taken.size = loops.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    JointPrediction& j = loops[i];
    const auto ends = choose(j);
    if (!ends) {
      taken.dropped.emplace_back(i, std::move(j));
      continue;
    }
    if (j.parent != *ends->first || j.child != *ends->second || !j.is_loop) {
      std::string parent = *ends->first, child = *ends->second;
      taken.changed.push_back({kept, std::exchange(j.parent, std::move(parent)), std::exchange(j.child, std::move(child)),
                               j.is_loop});
      j.is_loop = true;
    }
    taken.kept_at.push_back(i);
    if (kept != i) loops[kept] = std::move(j);
    ++kept;
  }
  // Erasing keeps the capacity, so putting back moves nothing to a new block.
  loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(kept), loops.end());
  return taken;
}

void put_back_loop_joints(std::vector<JointPrediction>& loops, LoopsTaken&& taken) {
  for (auto& e : taken.changed) {
    JointPrediction& j = loops[e.kept];
    j.parent = std::move(e.parent);
    j.child = std::move(e.child);
    j.is_loop = e.is_loop;
  }
  // From the back, each joint to its place before: a kept joint's place is
  // never before its index among the kept, so none is overwritten unmoved.
  std::size_t k = loops.size();
  std::size_t d = taken.dropped.size();
  loops.resize(taken.size);
  for (std::size_t at = taken.size; at-- > 0;) {
    if (k > 0 && taken.kept_at[k - 1] == at) {
      --k;
      if (k != at) loops[at] = std::move(loops[k]);
    } else {
      loops[at] = std::move(taken.dropped[--d].second);
    }
  }
}

}  // namespace kinemora::pipeline
