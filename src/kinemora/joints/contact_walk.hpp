#pragma once
// A contact tree walked from its root: each part's depth and parent, in
// breadth-first order with neighbours by index, and the tree contacts between
// two parts. The limb and mirror re-hangs both weigh a contact the tree left
// out by the tree path it would close.
#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "kinemora/features/contact_tree.hpp"

namespace kinemora::joints {

using ContactPair = std::pair<std::int64_t, std::int64_t>;

// The unordered pair as a key: smaller index first.
inline ContactPair contact_key(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b)}; }

struct ContactWalk {
  std::vector<int> depth;             // -1 where not reached
  std::vector<std::int64_t> parent;   // -1 at the root and where not reached
  std::vector<std::int64_t> order;    // the parts reached, breadth first
};

// n parts, the tree contacts keyed by contact_key.
ContactWalk walk_contacts(std::size_t n, std::int64_t root, const std::map<ContactPair, features::ContactEdge>& edges);

// The tree contacts as each of n parts' neighbours, ascending.
std::vector<std::vector<std::int64_t>> contact_neighbours(std::size_t n,
                                                          const std::map<ContactPair, features::ContactEdge>& edges);
// The walk over neighbour lists (ascending, as contact_neighbours gives
// them) from root, into w: walk_contacts' walk, for a caller that keeps the
// lists up to date itself.
void walk_neighbours(const std::vector<std::vector<std::int64_t>>& neighbours, std::int64_t root, ContactWalk& w);

// Whether part a hangs at or below part b in the walk (b is a or one of a's
// ancestors). Depth and parent come from one walk, each part's parent one
// level above it, so b is at or above a only as a's ancestor at b's depth:
// the climb stops there instead of at the root, which in a tree hung as a
// long chain (a field of like parts, each from its copy's holder) is
// thousands of parts up.
inline bool hangs_below(const ContactWalk& w, std::int64_t a, std::int64_t b) {
  if (a < 0) return false;
  if (a == b) return true;
  if (b < 0) return false;
  const int da = w.depth[static_cast<std::size_t>(a)], db = w.depth[static_cast<std::size_t>(b)];
  // An unreached part has no parent; a reached one's ancestors are reached.
  if (da < 0 || db < 0 || db >= da) return false;
  for (int d = da; d > db; --d) a = w.parent[static_cast<std::size_t>(a)];
  return a == b;
}

// A walk kept through re-hangs, for a loop that moves one branch at a time
// and after each move asks for the first marked part in walk order (a field
// of like parts re-hangs thousands of times). Moving v's branch changes
// nothing outside it: the other parts keep their depths, parents and order,
// and the branch keeps its own order, each of its levels one run among the
// parts of its new depth. So the walk is kept as its levels, and a move
// touches only the levels the branch leaves and enters, at the cost of their
// lengths; the walk order is the levels one after another, as walk_contacts
// would walk the re-hung tree. Parts the root does not reach stay unreached
// and are never marked.
class KeptWalk {
 public:
  // From a walk as walk_contacts gives it.
  explicit KeptWalk(ContactWalk first);

  // Depth and parent as of the last move (`order` is not kept: see order()).
  const ContactWalk& walk() const { return w_; }
  // hangs_below(walk(), a, b), read off the parts' places in a depth-first
  // order kept with the walk (each branch one run there) instead of climbing
  // from a, which in a long chain is thousands of parts.
  bool hangs_below(std::int64_t a, std::int64_t b) const {
    if (a < 0) return false;
    if (a == b) return true;
    if (b < 0) return false;
    const auto ai = static_cast<std::size_t>(a), bi = static_cast<std::size_t>(b);
    if (w_.depth[ai] < 0 || w_.depth[bi] < 0) return false;
    return first_[bi] <= first_[ai] && first_[ai] < first_[bi] + size_[bi];
  }
  // A part's children in the tree, ascending.
  const std::vector<std::int64_t>& children(std::int64_t a) const { return children_[static_cast<std::size_t>(a)]; }
  // The walk order, levels one after another (for tests; the loop asks
  // first_marked instead).
  std::vector<std::int64_t> order() const;

  // Hangs v (reached, not the root) and its branch from x (reached, not in
  // v's branch) in place of v's parent.
  void rehang(std::int64_t v, std::int64_t x);

  // Marks a part to be read again (an unreached part: no effect).
  void mark(std::int64_t a);
  // The first marked part in walk order, unmarked; -1 where none is marked.
  std::int64_t take_first_marked();

 private:
  void renumber(std::size_t level, std::size_t from);
  ContactWalk w_;
  std::vector<std::vector<std::int64_t>> children_;
  std::vector<std::vector<std::int64_t>> levels_;  // the parts of each depth in walk order
  std::vector<std::size_t> at_;                     // each reached part's place in its level
  std::vector<std::int64_t> depth_first_;  // the reached parts, each branch one run
  std::vector<std::size_t> first_;         // each reached part's place there
  std::vector<std::size_t> size_;          // each reached part's branch, itself included
  std::vector<char> marked_;
  std::vector<std::size_t> marked_in_;  // marked parts per level
  std::vector<std::size_t> clear_to_;   // per level: no part before this place is marked
  std::size_t first_level_ = 0;         // no level above this holds a marked part
  std::vector<std::int64_t> branch_;    // scratch: the moved branch in walk order
  std::vector<std::size_t> runs_;       // scratch: where each of its levels starts in branch_
};

// The tree contacts between a and b, from the deeper end up to where the two
// branches meet (both parts reached).
std::vector<ContactPair> contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b);
// The same into `out` (its old contents replaced), so a caller walking many
// paths one after another reuses one buffer.
void contact_path(const ContactWalk& w, std::int64_t a, std::int64_t b, std::vector<ContactPair>& out);

// A re-hung tree written out: the contacts `edges` span, each oriented from
// `root` in walk order, then `unwalked` (contacts kept as they were); its
// loops those of `first_loops` still in `loops`, in that order and each pair
// once, then the rest of `loops` by pair, the shallow end as parent.
features::ContactTree oriented_tree(std::size_t n, std::int64_t root,
                                    const std::map<ContactPair, features::ContactEdge>& edges,
                                    const std::vector<features::ContactEdge>& unwalked,
                                    const std::vector<features::ContactEdge>& first_loops,
                                    const std::map<ContactPair, features::ContactEdge>& loops);

// One re-hang step: the tree contact dropped, as it stood, and the loop
// contact put in its place. A pass records its steps and rebuilds the loops
// from them at the end, so the map of every loop contact is not held while
// it seeks them.
struct ContactSwap {
  ContactPair drop;
  features::ContactEdge dropped;
  ContactPair put;
};

// The tree `first` re-hung by `swaps` (in the order made) onto the contacts
// `edges` now span: oriented_tree with first's loops taking the same steps
// (a dropped contact becomes a loop, kept as it was if the pair is one
// already; the contact put in leaves them), the cut contacts after first's
// loops.
features::ContactTree swapped_tree(const features::ContactTree& first, std::size_t n, std::int64_t root,
                                   const std::map<ContactPair, features::ContactEdge>& edges,
                                   const std::vector<features::ContactEdge>& unwalked,
                                   const std::vector<ContactSwap>& swaps);

}  // namespace kinemora::joints
