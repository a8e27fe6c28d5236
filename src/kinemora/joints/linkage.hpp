#pragma once
// Closed four-bar linkages (the fingers of adaptive grippers) cut where a
// designer cuts them, their joints coupled to one crank through mimic
// joints with the ratios the linkage's geometry gives, and the mirrored
// linkages of one gripper coupled to one actuated joint.
//
// close_four_bars(parts, joints, loops): `joints` is one rooted tree in link
// names, `loops` the loop joints the tree leaves out (link names). A four-bar
// is a REVOLUTE loop joint whose ends are joined in the tree through exactly
// two more links, every one of its four joints REVOLUTE with an axis, all
// four axes within kLinkageAxisTolDeg of each other (a planar linkage), and
// no joint of a declared or protected source. Its ground G is the link of
// the four nearest the root; it must be the largest of the four by volume
// (the gripper's base), else the linkage is left alone. The link opposite G
// (the coupler F: an inner finger) hangs from the larger of its two
// neighbours, the crank Pk (the driven knuckle); the pivot between F and
// the smaller neighbour, the rocker Pm (the parallel bar), is the one cut.
// The tree then holds G->Pk, G->Pm and Pk->F (directions turned where
// needed; axes and origins stay), listed breadth-first from the root.
//
// Coupling: with the crank turning at unit rate about the common axis n,
// the rocker's and the coupler's rates follow from the pivots' positions in
// the plane across n (the loop stays closed: wB + wF (C - B) = wPm (C - D)
// for pivots A = G-Pk, B = Pk-F, C = the cut, D = G-Pm). The crank joint is
// actuated; G->Pm and Pk->F mimic it with multiplier (their rate along their
// own axis) / (the crank's rate along its own), "+mimic" appended to their
// source, actuated false. A singular linkage or a multiplier above
// kLinkageMaxRatio in magnitude is cut but not coupled.
// Two coupled linkages on one ground, with parallel axes and cranks of equal
// volume (within 5 %): the mirrored fingers of one gripper. The second crank
// follows the first with the sign that closes the two couplers on each
// other (equal and opposite rates along the line between them), and its
// followers follow the first crank through the composed multiplier: one
// actuated joint moves the gripper.
//
// Returns the joints cut (is_loop true, link names), to join the loops; the
// loop joints that became tree joints are among `joints` now (a caller's
// loop list still naming their pair drops them when it is remapped onto the
// tree). Deterministic: linkages in the order of `loops`.
#include <vector>

#include <map>
#include <optional>
#include <string>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// tree_cycle(joints, by_child, a, b, max_links): the links of the tree's
// path from a up to the first link a and b both hang from (`links[top]`),
// then down to b, both ends included; none when they share no link or the
// path holds more than `max_links` links. A closing contact between a and b
// makes this path a loop. `by_child` maps each link's name to the index of
// the joint that hangs it (child_index(joints)): a caller asking about every
// closing contact of a large assembly builds it once, and each walk climbs
// at most max_links - 1 steps from either end instead of the whole tree.
struct TreeCycle {
  std::vector<std::string> links;
  std::size_t top = 0;
};
using ChildIndex = std::map<std::string, std::size_t>;
ChildIndex child_index(const std::vector<JointPrediction>& joints);
std::optional<TreeCycle> tree_cycle(const std::vector<JointPrediction>& joints, const ChildIndex& by_child,
                                    const std::string& a, const std::string& b, std::size_t max_links);

inline constexpr double kLinkageAxisTolDeg = 5.0;
inline constexpr double kLinkageMaxRatio = 10.0;

std::vector<JointPrediction> close_four_bars(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints,
                                             const std::vector<JointPrediction>& loops);

}  // namespace kinemora::joints
