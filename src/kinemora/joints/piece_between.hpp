#pragma once
// A piece seated between two parts hung between them.
//
// A waist housing sits between pelvis and chest, a hip's middle piece
// between the hip's first and last links: each faces both neighbours across
// a lesser gap than the two face each other, and the chain of joints runs
// through it. A posed limb that touches the pelvis, or a chest drawn as
// close to the pelvis as to its housing, can leave the contact tree hanging
// the piece as a leaf of one neighbour while the other hangs by some other
// way round; the piece then carries nothing and the joint past it is lost.
//
// Rule: a part M hung as a leaf of P (a tree contact) that touches Q (a
// contact the tree left out), where P and Q touch too (all three within
// kBetweenCloseShare of the contact tolerance: the three meet about the
// piece, unlike two fingertips pressed together far from the fingers' roots)
// and face each other across a wider gap than M faces either, where Q is
// the root or carries parts (a leaf is a chain's end: two ends pressed
// together, a closed gripper's fingers, are no chain through M), and where
// M's box centre lies between theirs along the line joining them, is hung
// between them when the tests read the hang as wrong: P-M showed nothing
// (the piece turns on nothing where it hangs) or M-Q showed a joint. M-Q
// then joins the tree and a tree contact on the loop it closes gives way,
// one that the joint tests left fixed for want of evidence (`unshown`,
// parallel to the tree's edges), never P-M. Of those, the one whose cut hangs the assembly's bulk
// (box volume times depth in hops) nearest the root, then the widest gap,
// then the least pair. A loop showing no such contact is left as it is: its
// every contact turns, as a limb's links do. Leaves are taken by index,
// each against the tree as the earlier swaps left it, each part at most
// once, and a swapped-in contact never gives way later. Without a swap the
// tree comes back unchanged; after one, edges are in walk order from the
// root (neighbours by index, fallback edges last) and the cut contacts join
// the loops.
//
// Deterministic; reads only the contacts' gaps and the parts' boxes.
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kBetweenCloseShare = 0.2;

// `tol`: the contact tolerance the tree was built with
// (features::contact_tolerance); `unshown[e]`: tree.edges[e] was left fixed
// for want of evidence; `moves[l]`: tree.loops[l] showed a movable joint
// (missing entries count as shown and as not moving). Returns the number of
// swaps through `swaps`.
features::ContactTree hang_pieces_between(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                          const std::vector<char>& unshown, const std::vector<char>& moves,
                                          int* swaps = nullptr);

}  // namespace kinemora::joints
