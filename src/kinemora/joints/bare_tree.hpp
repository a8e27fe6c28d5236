#pragma once
// Limbs hung back across the cross piece an export drew with no mesh.
//
// Where a two-axis joint's cross piece carries no mesh and is long (a
// shoulder, a forearm between an elbow's housing and a wrist), the two
// parts it joined stand its length apart, and the spanning tree hangs the
// far one from whatever it comes nearest: an arm folded at its zero pose
// brings its wrist nearer the base than its elbow. The pair the cross piece
// joined still shows its two bearings' flat round faces, square and meeting
// in one point (bare_flat_faces, joints/compound.hpp); the part it hung
// from shows no socket at all.
//
// A shorter cross piece (a hip's, between the pelvis and the thigh) leaves
// the two a gap narrower than their bearings, and the bearings' walls face
// each other across it as the compound pass's socket readings take them
// (reads_bare_socket); the tree then hangs the leg from its twin's knee or
// the hand resting against it.
//
// Rule: a pair of parts not hung from each other, one of them hung across a
// gap wider than the contact tolerance (a group the tree hung by its
// nearest part, not a joint drawn a clearance apart),
// whose flat round faces read as such a joint, or which stand farther apart
// than the contact tolerance and read a socket, with nothing drawn between
// them (no third part within the lesser face's radius, for a socket the
// gap, of the segment
// joining the two parts' nearest points: a gap another link fills is no
// cross piece left out), takes the place of the tree
// contact on its loop standing widest apart among those that show no
// socket (reads_bare_socket) and whose parts do not touch (farther apart
// than the close band of features::pair_contact: a wrist folded back near
// the base lies within the tolerance of it, not on it). Pairs are taken
// nearest first (least vertex gap, then
// indices), each against the tree as the earlier swaps left it; a contact
// put in is never cut again. Only pairs whose boxes stand within the larger
// part's box diagonal are asked. Without a swap the tree comes back
// unchanged; after one, edges are in walk order from the root and the cut
// contacts join the loops.
//
// Deterministic: the pairs are read side by side, each into its own slot.
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

// `swaps`, when given, receives the number of swaps made.
// `tol`: the contact tolerance the tree was built with (contact_tolerance).
features::ContactTree hang_on_bare_faces(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                         int* swaps = nullptr);

}  // namespace kinemora::joints
