/*
 * Walks a contact graph breadth first from a root, keeps that walk current while branches move,
 * and builds trees with loop contacts from it. KeptWalk splits a finished walk into levels, child
 * lists and a depth-first order, which rehang updates together without walking again. Marked parts
 * are handed out from the same levels, so marks and moves may alternate. Part numbers serve as
 * indices throughout, and -1 stands for an unreached depth or an absent parent. oriented_tree
 * walks afresh from its edge map, and swapped_tree prepares the loops for it.
 */
#include "kinemora/joints/contact_walk.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace kinemora::joints {

std::vector<std::vector<std::int64_t>> contact_neighbours(std::size_t n,
                                                          const std::map<ContactPair, features::ContactEdge>& edges) {
  std::vector<std::vector<std::int64_t>> adj(n);
  for (const auto& [k, e] : edges) {
    adj[static_cast<std::size_t>(k.first)].push_back(k.second);
    adj[static_cast<std::size_t>(k.second)].push_back(k.first);
  }
  // Makes the walk reach siblings in ascending order, which the binary searches in rehang rely on.
  for (auto& a : adj) std::sort(a.begin(), a.end());
  return adj;
}

// Refills the vectors of w, so one object can serve several walks. Parts not connected to the root
// keep depth -1 and stay out of the order.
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
      // A set depth doubles as the visited mark, so the earliest part in the order to reach v
      // becomes its parent.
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

// Needs a walk whose order is still filled. at_ is a part's place in its level; first_ and size_
// give its branch's run in depth_first_.
KeptWalk::KeptWalk(ContactWalk first) : w_(std::move(first)) {
  const std::size_t n = w_.depth.size();
  children_.resize(n);
  at_.assign(n, 0);
  marked_.assign(n, 0);
  // Breadth first: levels fill in order, and siblings come ascending.
  for (const std::int64_t a : w_.order) {
    const auto d = static_cast<std::size_t>(w_.depth[static_cast<std::size_t>(a)]);
    if (levels_.size() <= d) levels_.resize(d + 1);
    at_[static_cast<std::size_t>(a)] = levels_[d].size();
    levels_[d].push_back(a);
    if (const std::int64_t p = w_.parent[static_cast<std::size_t>(a)]; p >= 0)
      children_[static_cast<std::size_t>(p)].push_back(a);
  }
  // marked_in_ counts a level's marked parts, and clear_to_ is a place before which none is
  // marked.
  marked_in_.assign(levels_.size(), 0);
  clear_to_.assign(levels_.size(), 0);
  // Branch sizes from the deepest parts up, then each part's children given
  // consecutive runs after it: a depth-first order without walking it.
  size_.assign(n, 1);
  // Going backwards completes a part's size before it is added to its parent. Root 0 with children
  // 1 and 2, and 3 under 1, gives sizes 4, 2, 1, 1 and the depth-first order 0, 1, 3, 2.
  for (auto it = w_.order.rbegin(); it != w_.order.rend(); ++it)
    if (const std::int64_t p = w_.parent[static_cast<std::size_t>(*it)]; p >= 0)
      size_[static_cast<std::size_t>(p)] += size_[static_cast<std::size_t>(*it)];
  first_.assign(n, 0);
  depth_first_.assign(w_.order.size(), -1);
  for (const std::int64_t a : w_.order) {
    std::size_t next = first_[static_cast<std::size_t>(a)];
    depth_first_[next++] = a;
    for (const std::int64_t c : children_[static_cast<std::size_t>(a)]) {
      first_[static_cast<std::size_t>(c)] = next;
      next += size_[static_cast<std::size_t>(c)];
    }
  }
  // The flat order would go stale with the first rehang; order() joins the levels instead.
  w_.order.clear();
}

std::vector<std::int64_t> KeptWalk::order() const {
  std::vector<std::int64_t> out;
  for (const auto& l : levels_) out.insert(out.end(), l.begin(), l.end());
  return out;
}

void KeptWalk::renumber(std::size_t level, std::size_t from) {
  const std::vector<std::int64_t>& l = levels_[level];
  for (std::size_t i = from; i < l.size(); ++i) at_[static_cast<std::size_t>(l[i])] = i;
}

// Moves v and everything below it from its parent to x. v must be reached and not the root, and x
// must be reached and outside the branch, since the two are handled as separate runs.
void KeptWalk::rehang(std::int64_t v, std::int64_t x) {
  const auto vi = static_cast<std::size_t>(v);
  const std::int64_t u = w_.parent[vi];
  // The branch in walk order, level by level (children ascending, as the
  // walk takes them).
  runs_.clear();
  branch_.assign(1, v);
  // For v with children 4 and 7, and 9 under 4, branch_ is v, 4, 7, 9 and runs_ ends as 0, 1, 3,
  // 4, giving a height of 3.
  for (std::size_t start = 0, end = 1; start < end; start = end, end = branch_.size()) {
    runs_.push_back(start);
    for (std::size_t i = start; i < end; ++i)
      for (const std::int64_t c : children_[static_cast<std::size_t>(branch_[i])]) branch_.push_back(c);
  }
  runs_.push_back(branch_.size());
  const std::size_t height = runs_.size() - 1;
  const auto from = static_cast<std::size_t>(w_.depth[vi]);
  // Out of the levels it leaves: each of its levels is one run there.
  for (std::size_t k = 0; k < height; ++k) {
    std::vector<std::int64_t>& l = levels_[from + k];
    const std::size_t first = at_[static_cast<std::size_t>(branch_[runs_[k]])], count = runs_[k + 1] - runs_[k];
    std::size_t marks = 0;
    for (std::size_t i = runs_[k]; i < runs_[k + 1]; ++i) marks += marked_[static_cast<std::size_t>(branch_[i])];
    marked_in_[from + k] -= marks;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(first), l.begin() + static_cast<std::ptrdiff_t>(first + count));
    renumber(from + k, first);
    // Parts behind the gap slide forward. With clear_to_ at 5 and places 2 and 3 removed, a marked
    // part at 5 moves to 3 and would be passed over if the bound stayed.
    clear_to_[from + k] = std::min(clear_to_[from + k], first);
  }
  // The depth-first order: the branch's run moved to just after x, which
  // keeps every other branch one run (the moved run leaves or joins whole
  // runs only), and the branch sizes above u and above x set anew.
  {
    const std::size_t count = size_[vi];
    // Ancestors shared by u and x lose the count here and get it back in the next loop.
    for (std::int64_t a = u; a >= 0; a = w_.parent[static_cast<std::size_t>(a)]) size_[static_cast<std::size_t>(a)] -= count;
    for (std::int64_t a = x; a >= 0; a = w_.parent[static_cast<std::size_t>(a)]) size_[static_cast<std::size_t>(a)] += count;
    const std::size_t start = first_[vi], end = start + count, target = first_[static_cast<std::size_t>(x)] + 1;
    const auto at = [&](std::size_t i) { return depth_first_.begin() + static_cast<std::ptrdiff_t>(i); };
    std::size_t lo = 0, hi = 0;
    // x is outside the moved run, so the target is never inside it. In 0, 1, 3, 2, moving 3 under
    // 2 has start 2, end 3 and target 4, and the rotation gives 0, 1, 2, 3.
    if (target <= start) {
      std::rotate(at(target), at(start), at(end));
      lo = target, hi = end;
    } else {
      std::rotate(at(start), at(end), at(target));
      lo = start, hi = target;
    }
    for (std::size_t i = lo; i < hi; ++i) first_[static_cast<std::size_t>(depth_first_[i])] = i;
  }
  std::vector<std::int64_t>& was = children_[static_cast<std::size_t>(u)];
  was.erase(std::lower_bound(was.begin(), was.end(), v));
  std::vector<std::int64_t>& now = children_[static_cast<std::size_t>(x)];
  now.insert(std::lower_bound(now.begin(), now.end(), v), v);
  w_.parent[vi] = x;
  const auto to = static_cast<std::size_t>(w_.depth[static_cast<std::size_t>(x)]) + 1;
  for (const std::int64_t a : branch_) w_.depth[static_cast<std::size_t>(a)] += static_cast<int>(to) - static_cast<int>(from);
  // Levels are added but not removed, so a level may be left empty.
  if (levels_.size() < to + height) {
    levels_.resize(to + height);
    marked_in_.resize(to + height, 0);
    clear_to_.resize(to + height, 0);
  }
  // Into the levels it enters, each run where its first part's parent and
  // index place it: a level is ordered by its parts' parents' places in the
  // level above, then by index, and the level above is already in place.
  const auto before = [&](std::int64_t a, std::int64_t b) {
    // A child of the parent at place 0 goes ahead of one at place 2 whatever their indices; under
    // one parent the smaller index leads.
    const std::size_t pa = at_[static_cast<std::size_t>(w_.parent[static_cast<std::size_t>(a)])];
    const std::size_t pb = at_[static_cast<std::size_t>(w_.parent[static_cast<std::size_t>(b)])];
    return pa != pb ? pa < pb : a < b;
  };
  for (std::size_t k = 0; k < height; ++k) {
    std::vector<std::int64_t>& l = levels_[to + k];
    const std::int64_t lead = branch_[runs_[k]];
    // Placing the lead places the whole run. This level must be renumbered before the next is
    // searched, because before reads at_ of the parents.
    const auto place = std::lower_bound(l.begin(), l.end(), lead, before);
    const auto first = static_cast<std::size_t>(place - l.begin());
    l.insert(place, branch_.begin() + static_cast<std::ptrdiff_t>(runs_[k]),
             branch_.begin() + static_cast<std::ptrdiff_t>(runs_[k + 1]));
    renumber(to + k, first);
    std::size_t marks = 0;
    for (std::size_t i = runs_[k]; i < runs_[k + 1]; ++i) marks += marked_[static_cast<std::size_t>(branch_[i])];
    marked_in_[to + k] += marks;
    clear_to_[to + k] = std::min(clear_to_[to + k], first);
    // A branch moving up can bring marks above the level the search has reached.
    if (marks > 0) first_level_ = std::min(first_level_, to + k);
  }
}

// A second mark changes nothing, and an unreached part has no level to be marked in. Both bounds
// are pulled back so that a mark behind the search is still found.
void KeptWalk::mark(std::int64_t a) {
  const auto ai = static_cast<std::size_t>(a);
  if (marked_[ai] || w_.depth[ai] < 0) return;
  marked_[ai] = 1;
  const auto d = static_cast<std::size_t>(w_.depth[ai]);
  ++marked_in_[d];
  clear_to_[d] = std::min(clear_to_[d], at_[ai]);
  first_level_ = std::min(first_level_, d);
}

// Returns the marked part earliest in walk order and unmarks it, or -1 when none is left. The
// bounds persist between calls, so stretches found clear are not scanned again until mark or
// rehang lowers them.
std::int64_t KeptWalk::take_first_marked() {
  for (; first_level_ < levels_.size(); ++first_level_) {
    if (marked_in_[first_level_] == 0) continue;
    const std::vector<std::int64_t>& l = levels_[first_level_];
    for (std::size_t i = clear_to_[first_level_]; i < l.size(); ++i) {
      const std::int64_t a = l[i];
      if (!marked_[static_cast<std::size_t>(a)]) continue;
      marked_[static_cast<std::size_t>(a)] = 0;
      --marked_in_[first_level_];
      clear_to_[first_level_] = i + 1;
      return a;
    }
  }
  return -1;
}

std::vector<ContactPair> contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b) {
  std::vector<ContactPair> path;
  contact_path(w, a, b, path);
  return path;
}

// Climbs from the deeper end until both meet, so a and b must be in the same walk. With 3 under 1,
// and 1 and 2 under root 0, the path of 3 and 2 lists contacts 1-3, 0-1, 0-2. Equal ends give an
// empty list.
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
    // The ends are set from the walk, whichever way round the map held them. at() throws if the
    // map's keys do not match contact_key.
    features::ContactEdge e = edges.at(contact_key(p, v));
    e.parent_index = p;
    e.child_index = v;
    out.edges.push_back(e);
  }
  for (const features::ContactEdge& e : unwalked) out.edges.push_back(e);
  std::set<ContactPair> listed;
  const auto add_loop = [&](features::ContactEdge e) {
    const auto a = static_cast<std::size_t>(e.parent_index), b = static_cast<std::size_t>(e.child_index);
    // The end nearer the root becomes the parent; at equal depth, or with an unreached end, the
    // stored direction stays.
    if (w.depth[a] >= 0 && w.depth[b] >= 0 && w.depth[b] < w.depth[a]) std::swap(e.parent_index, e.child_index);
    out.loops.push_back(e);
  };
  for (const features::ContactEdge& l : first_loops) {
    const ContactPair k = contact_key(l.parent_index, l.child_index);
    // Earlier loops keep their order, and vanished or repeated ones are skipped. The remaining
    // loops follow in key order.
    if (!loops.count(k) || !listed.insert(k).second) continue;
    add_loop(loops.at(k));
  }
  for (const auto& [k, e] : loops)
    if (!listed.count(k)) add_loop(e);
  return out;
}

features::ContactTree swapped_tree(const features::ContactTree& first, std::size_t n, std::int64_t root,
                                   const std::map<ContactPair, features::ContactEdge>& edges,
                                   const std::vector<features::ContactEdge>& unwalked,
                                   const std::vector<ContactSwap>& swaps) {
  std::map<ContactPair, features::ContactEdge> loops;
  for (const features::ContactEdge& l : first.loops) loops.emplace(contact_key(l.parent_index, l.child_index), l);
  // Swaps apply in sequence, so a contact dropped by one and put back by a later one ends up
  // outside the loops. edges must already hold the tree after the swaps, as it is passed on
  // unchanged.
  for (const ContactSwap& s : swaps) {
    loops.emplace(s.drop, s.dropped);
    loops.erase(s.put);
  }
  return oriented_tree(n, root, edges, unwalked, first.loops, loops);
}

}  // namespace kinemora::joints
