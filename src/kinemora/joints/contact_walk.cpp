#include "kinemora/joints/contact_walk.hpp"

#include <set>

namespace kinemora::joints {

std::vector<std::vector<std::int64_t>> contact_neighbours(std::size_t n,
                                                          const std::map<ContactPair, features::ContactEdge>& edges) {
  std::vector<std::vector<std::int64_t>> adj(n);
  for (const auto& [k, e] : edges) {
    adj[static_cast<std::size_t>(k.first)].push_back(k.second);
    adj[static_cast<std::size_t>(k.second)].push_back(k.first);
  }
  for (auto& a : adj) std::sort(a.begin(), a.end());
  return adj;
}

void walk_neighbours(const std::vector<std::vector<std::int64_t>>& neighbours, std::int64_t root, ContactWalk& w) {
  const std::size_t n = neighbours.size();
  w.depth.assign(n, -1);
  w.parent.assign(n, -1);
  w.order.clear();
  w.depth[static_cast<std::size_t>(root)] = 0;
  w.order.push_back(root);
  // The order itself is the queue: parts are appended as reached.
  for (std::size_t head = 0; head < w.order.size(); ++head) {
    const std::int64_t u = w.order[head];
    for (const std::int64_t v : neighbours[static_cast<std::size_t>(u)]) {
      if (w.depth[static_cast<std::size_t>(v)] >= 0) continue;
      w.depth[static_cast<std::size_t>(v)] = w.depth[static_cast<std::size_t>(u)] + 1;
      w.parent[static_cast<std::size_t>(v)] = u;
      w.order.push_back(v);
    }
  }
}

ContactWalk walk_contacts(std::size_t n, std::int64_t root, const std::map<ContactPair, features::ContactEdge>& edges) {
  ContactWalk w;
  walk_neighbours(contact_neighbours(n, edges), root, w);
  return w;
}

std::vector<ContactPair> contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b) {
  std::vector<ContactPair> path;
  contact_path(w, a, b, path);
  return path;
}

void contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b, std::vector<ContactPair>& out) {
  out.clear();
  for (std::int64_t u = a, v = b; u != v;) {
    std::int64_t& deeper = w.depth[static_cast<std::size_t>(u)] >= w.depth[static_cast<std::size_t>(v)] ? u : v;
    const std::int64_t p = w.parent[static_cast<std::size_t>(deeper)];
    out.push_back(contact_key(p, deeper));
    deeper = p;
  }
}

features::ContactTree oriented_tree(std::size_t n, std::int64_t root,
                                    const std::map<ContactPair, features::ContactEdge>& edges,
                                    const std::vector<features::ContactEdge>& unwalked,
                                    const std::vector<features::ContactEdge>& first_loops,
                                    const std::map<ContactPair, features::ContactEdge>& loops) {
  features::ContactTree out;
  out.root = root;
  const ContactWalk w = walk_contacts(n, root, edges);
  for (const std::int64_t v : w.order) {
    if (v == root) continue;
    const std::int64_t p = w.parent[static_cast<std::size_t>(v)];
    features::ContactEdge e = edges.at(contact_key(p, v));
    e.parent_index = p;
    e.child_index = v;
    out.edges.push_back(e);
  }
  for (const features::ContactEdge& e : unwalked) out.edges.push_back(e);
  std::set<ContactPair> listed;
  const auto add_loop = [&](features::ContactEdge e) {
    const auto a = static_cast<std::size_t>(e.parent_index), b = static_cast<std::size_t>(e.child_index);
    if (w.depth[a] >= 0 && w.depth[b] >= 0 && w.depth[b] < w.depth[a]) std::swap(e.parent_index, e.child_index);
    out.loops.push_back(e);
  };
  for (const features::ContactEdge& l : first_loops) {
    const ContactPair k = contact_key(l.parent_index, l.child_index);
    if (!loops.count(k) || !listed.insert(k).second) continue;
    add_loop(loops.at(k));
  }
  for (const auto& [k, e] : loops)
    if (!listed.count(k)) add_loop(e);
  return out;
}

}  // namespace kinemora::joints
