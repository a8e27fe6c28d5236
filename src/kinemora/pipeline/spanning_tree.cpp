/*
 * Turns a joint list into one rooted tree by first testing whether it already is one, and only
 * otherwise rebuilding it. The rebuild narrows the list in stages: one joint per part pair, then a
 * forest grown from the heaviest joints, then a walk that orients each component and hangs the
 * smaller ones on the largest. Joints are moved from stage to stage, and a loser goes to the cuts
 * at the moment it loses. The walks share two sets, visited parts and parts that have a parent, so
 * their order decides which joints get turned.
 */
#include "kinemora/pipeline/spanning_tree.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "kinemora/disjoint_set.hpp"

namespace kinemora::pipeline {
namespace {

using Joint = JointPrediction;

// Already one rooted tree over the parts (step 2 of the contract).
bool is_rooted_tree(const std::vector<std::string>& names, const std::set<std::string>& nameset,
                    const std::vector<Joint>& joints) {
  std::map<std::string, int> parent_count;
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& j : joints) {
    if (!nameset.count(j.parent) || !nameset.count(j.child) || j.parent == j.child) return false;
    // Stops at the second parent, so the count never passes 1 and a part missing from the map is a
    // root.
    if (++parent_count[j.child] > 1) return false;
    children[j.parent].push_back(j.child);
  }
  std::vector<std::string> roots;
  for (const auto& n : names)
    if (!parent_count.count(n)) roots.push_back(n);
  if (roots.size() != 1 || joints.size() + 1 != names.size()) return false;
  std::set<std::string> seen{roots.front()};
  std::deque<std::string> queue{roots.front()};
  while (!queue.empty()) {
    const std::string u = queue.front();
    queue.pop_front();
    for (const auto& v : children[u])
      if (seen.insert(v).second) queue.push_back(v);
  }
  return seen.size() == nameset.size();
}

Triple vertex_mean(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return {0.0, 0.0, 0.0};
  // One mean per column, so x, y and z; a mean over no rows has no value, hence the early return.
  const auto m = v.colwise().mean();
  return {m(0), m(1), m(2)};
}

}  // namespace

double joint_weight(const JointPrediction& joint) noexcept {
  // A revolute joint of confidence 0.6 with a mimic weighs 2 + 0.6 + 0.5 = 3.1 and beats a plain
  // one of confidence 1.0 at 3.0.
  return (is_movable(joint.kind) ? 2.0 : 0.0) + joint.confidence + (joint.mimic ? 0.5 : 0.0);
}

SpanningTree enforce_spanning_tree(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction> joints) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  const std::set<std::string> nameset(names.begin(), names.end());

  SpanningTree out;
  // An empty parts list skips this return: every joint is then dropped below, and rebuilt stays
  // true with both lists empty.
  if (!names.empty() && is_rooted_tree(names, nameset, joints)) {
    out.tree = std::move(joints);
    return out;
  }
  out.rebuilt = true;

  // One joint per unordered pair; pairs remembered in order of first sight.
  std::vector<Joint> kept;
  // Maps a pair to its index in `kept`. A heavier joint replaces the loser in that same slot, so
  // the pair keeps its first-sight place for the stable sort.
  std::map<std::pair<std::string, std::string>, std::size_t> slot;
  for (auto& j : joints) {
    if (!nameset.count(j.parent) || !nameset.count(j.child) || j.parent == j.child) continue;
    // Names in sorted order, so A to B and B to A compete for one slot.
    const auto key = j.parent < j.child ? std::make_pair(j.parent, j.child) : std::make_pair(j.child, j.parent);
    const auto it = slot.find(key);
    if (it == slot.end()) {
      slot.emplace(key, kept.size());
      kept.push_back(std::move(j));
    } else if (joint_weight(j) > joint_weight(kept[it->second])) {
      // The loser must be moved out before its slot is overwritten.
      out.cuts.push_back(std::move(kept[it->second]));
      kept[it->second] = std::move(j);
    } else {
      out.cuts.push_back(std::move(j));
    }
  }

  // Maximum-weight spanning forest.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Joint& a, const Joint& b) { return joint_weight(a) > joint_weight(b); });
  NamedDisjointSet uf(names);
  std::vector<Joint> edges;
  for (auto& j : kept) {
    if (uf.unite(j.parent, j.child)) {
      edges.push_back(std::move(j));
    } else {
      out.cuts.push_back(std::move(j));
    }
  }

  // Components, their roots (most tree joints, first in parts order) and sizes.
  std::map<std::string, std::vector<std::size_t>> adj;
  // Holds indices under both ends, so it stays valid when the walk swaps a joint's parent and
  // child.
  for (std::size_t e = 0; e < edges.size(); ++e) {
    adj[edges[e].parent].push_back(e);
    adj[edges[e].child].push_back(e);
  }
  std::vector<std::string> comp_order;           // components in order of their first part
  std::map<std::string, std::string> comp_root;  // component -> root part name
  std::map<std::string, std::size_t> comp_size;  // component -> distinct parts
  std::map<std::string, std::size_t> root_index;  // component -> index of its root part
  std::set<std::string> counted;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    const std::string c = uf.find(n);
    const auto r = comp_root.find(c);
    if (r == comp_root.end()) {
      comp_order.push_back(c);
      comp_root[c] = n;
      root_index[c] = i;
    } else if (adj[n].size() > adj[r->second].size()) {
      // Only a strictly higher joint count takes over: in a chain A-B-C, A starts as root with 1,
      // B replaces it with 2, and C with 1 changes nothing.
      r->second = n;
      root_index[c] = i;
    }
    if (counted.insert(n).second) ++comp_size[c];
  }

  // Orientation: breadth-first away from each root.
  std::set<std::string> visited;
  std::set<std::string> has_parent;
  auto walk = [&](const std::string& root) {
    visited.insert(root);
    std::deque<std::string> queue{root};
    while (!queue.empty()) {
      const std::string u = queue.front();
      queue.pop_front();
      for (const std::size_t e : adj[u]) {
        Joint& j = edges[e];
        const std::string v = j.parent == u ? j.child : j.parent;
        // Also skips the joint by which u itself was reached.
        if (visited.count(v)) continue;
        visited.insert(v);
        if (j.parent == u) {
          // Here u is the joint's child. The insert runs only for a mimic joint and claims u's
          // single parent place, so of two mimic joints met at a parentless u the first keeps its
          // direction and the second is turned.
          has_parent.insert(v);
        } else if (j.mimic && has_parent.insert(u).second) {
          // A coupled joint keeps its direction (the follower stays the
          // follower) while u has no parent yet: v becomes u's parent.
        } else {
          j.parent = u;
          j.child = v;
          has_parent.insert(v);
        }
        out.tree.push_back(j);
        queue.push_back(v);
      }
    }
  };

  if (!comp_order.empty()) {
    std::string main = comp_order.front();
    for (const auto& c : comp_order)
      if (comp_size[c] > comp_size[main]) main = c;
    const std::string main_root = comp_root[main];
    walk(main_root);
    for (const auto& c : comp_order) {
      if (c == main) continue;
      const std::string& root = comp_root[c];
      Joint attach;
      attach.parent = main_root;
      attach.child = root;
      attach.kind = JointKind::FIXED;
      attach.origin_xyz = vertex_mean(parts[root_index[c]]);
      attach.confidence = kIslandConfidence;
      attach.source = std::string(kIslandSource);
      out.tree.push_back(std::move(attach));
      // Must come before the walk: the hanging joint is already this root's parent, so a mimic
      // joint met from its child end here gets turned instead of giving it a second one.
      has_parent.insert(root);
      walk(root);
    }
  }
  for (auto& j : out.cuts) j.is_loop = true;
  return out;
}

}  // namespace kinemora::pipeline
