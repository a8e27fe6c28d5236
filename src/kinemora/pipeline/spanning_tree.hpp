#pragma once
// Spanning-tree enforcement: any joint list becomes one rooted tree over the
// parts, and the joints that cannot stay in it come back apart as loop joints.
//
// enforce_spanning_tree(parts, joints) -> {tree, cuts, rebuilt}
// Nodes are the parts' mesh names (parts order decides every tie).
//  1. Valid joints name two different parts of the list; a joint naming a
//     missing part or the same part twice is dropped (in neither list).
//  2. Already a tree: every joint valid, no part with two parents, exactly
//     one part that is nobody's child, parts - 1 joints, and every part
//     reachable from that root along parent -> child. Then the given list
//     comes back unchanged (same order, no joint reversed or marked), cuts
//     empty, rebuilt false. The reachability walk is never skipped: without
//     it a cycle cut off from the root (each member with one parent) would
//     pass as a tree.
//  3. Otherwise (rebuilt true): one joint per unordered part pair, the one of
//     greatest weight (ties: the earlier); then a maximum-weight spanning
//     forest (Kruskal, stable on ties in order of first sight of the pair);
//     a joint that would close a cycle is cut. Each component's root is its
//     part with the most tree joints (ties: earlier in parts order), and its
//     joints are turned to point away from it, breadth-first; only `parent`
//     and `child` change. A mimic-coupled joint met from its child end keeps
//     its direction when that end has no parent yet (its parent end then
//     heads the tree); otherwise it is turned too, since a part with two
//     parents is no tree.
//  4. Components that the joints leave apart are joined: the component with
//     the most parts (ties: the earlier) keeps its root, and every other
//     component's root hangs from that root by a new FIXED joint with source
//     kIslandSource, confidence kIslandConfidence (low, so review flags it)
//     and origin at the island root's vertex mean (world frame, metres).
// Weight of a joint: 2.0 when movable (any kind but FIXED) + its confidence
// (negative values count as they are) + 0.5 when it carries a mimic coupling.
// A movable joint thus outranks any fixed joint of confidence <= 1.
// Cut joints get is_loop = true and keep their direction; the cut list holds
// first the joints that lost their part pair, in the order they lost, then
// the joints that would close a cycle, in weight order. The tree list is in
// walk order: the main component breadth-first, then per island its hanging
// joint followed by its own joints breadth-first.
// An empty parts list gives two empty lists. Pure apart from the returned
// records; never throws for unknown names.
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

inline constexpr std::string_view kIslandSource = "tree:island-attach";
inline constexpr double kIslandConfidence = 0.3;

struct SpanningTree {
  std::vector<JointPrediction> tree;
  std::vector<JointPrediction> cuts;  // each is_loop
  bool rebuilt = false;               // false: `tree` is the given list unchanged
};

double joint_weight(const JointPrediction& joint) noexcept;

SpanningTree enforce_spanning_tree(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction> joints);

}  // namespace kinemora::pipeline
