#pragma once
// Contacts between the far ends of two chains that hang from the root: two
// fingertips closed on each other, the two wrists of a dual-arm robot
// touching at the rest pose. Each part already hangs from the root through
// its own chain, so such a contact closes a loop; as a tree edge it would
// hang one chain from the end of the other.
//
// cross_chain_contacts(graph, root): the contacts (u, v), u < v, in graph
// edges() order, whose two parts lie at the same hop count from `root`, at
// least kCrossChainMinHops, and in different branches of the root. Hop
// counts and branches come from one breadth-first walk over `graph` from
// the root in neighbour order: a part's branch is the root's neighbour
// through which the walk first reached it. Parts the walk does not reach
// take part in no such contact. Empty when `root` is not in the graph.
// Nearer the root (a gripper's four-bar closing two links from its base)
// both trees are the same linkage, and the strongest contacts keep it.
//
// demote_cross_chain_contacts(graph, root): a copy of `graph` (same order,
// same payloads) in which every such contact weighs less than every other
// edge (its weight lowered by the graph's weight span plus one), so a
// maximum spanning tree takes it only when nothing else joins its parts.
// Pure; any thread.
#include <cstdint>
#include <utility>
#include <vector>

#include "kinemora/geometry/graph.hpp"

namespace kinemora::features {

inline constexpr int kCrossChainMinHops = 3;

std::vector<std::pair<std::int64_t, std::int64_t>> cross_chain_contacts(const geometry::OrderedGraph& graph,
                                                                        std::int64_t root);

geometry::OrderedGraph demote_cross_chain_contacts(const geometry::OrderedGraph& graph, std::int64_t root);

}  // namespace kinemora::features
