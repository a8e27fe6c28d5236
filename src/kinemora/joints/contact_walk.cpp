#include "kinemora/joints/contact_walk.hpp"

#include <deque>

namespace kinemora::joints {

ContactWalk walk_contacts(std::size_t n, std::int64_t root, const std::map<ContactPair, features::ContactEdge>& edges) {
  std::vector<std::vector<std::int64_t>> adj(n);
  for (const auto& [k, e] : edges) {
    adj[static_cast<std::size_t>(k.first)].push_back(k.second);
    adj[static_cast<std::size_t>(k.second)].push_back(k.first);
  }
  for (auto& a : adj) std::sort(a.begin(), a.end());
  ContactWalk w;
  w.depth.assign(n, -1);
  w.parent.assign(n, -1);
  w.depth[static_cast<std::size_t>(root)] = 0;
  std::deque<std::int64_t> queue{root};
  while (!queue.empty()) {
    const std::int64_t u = queue.front();
    queue.pop_front();
    w.order.push_back(u);
    for (const std::int64_t v : adj[static_cast<std::size_t>(u)]) {
      if (w.depth[static_cast<std::size_t>(v)] >= 0) continue;
      w.depth[static_cast<std::size_t>(v)] = w.depth[static_cast<std::size_t>(u)] + 1;
      w.parent[static_cast<std::size_t>(v)] = u;
      queue.push_back(v);
    }
  }
  return w;
}

std::vector<ContactPair> contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b) {
  std::vector<ContactPair> path;
  for (std::int64_t u = a, v = b; u != v;) {
    std::int64_t& deeper = w.depth[static_cast<std::size_t>(u)] >= w.depth[static_cast<std::size_t>(v)] ? u : v;
    const std::int64_t p = w.parent[static_cast<std::size_t>(deeper)];
    path.push_back(contact_key(p, deeper));
    deeper = p;
  }
  return path;
}

}  // namespace kinemora::joints
