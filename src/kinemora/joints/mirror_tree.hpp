#pragma once
// Left and right hung alike.
//
// A humanoid's, a quadruped's or a gripper's two sides mirror each other, and
// so must their trees: where the left ankle hangs from the shin and the right
// ankle from the knee, one side is wrong. The maximum spanning tree picks
// each side's contacts on its own, and a contact a hair stronger on one side
// (a foot plate brushing the knee, a fingertip touching its drive link as
// closely as its own knuckle) hangs that side differently.
//
// Rule: with the robot's own mirror found (mirror_twins: every part's image
// across one plane), a tree contact whose two parts both have images and
// whose image is no tree contact is one side hung unlike the other. Where
// the image is a contact the tree left out whose parts touch (within
// kMirrorCloseShare of the contact tolerance),
// two trees are weighed: this side's way taken across (the image put in,
// and the tree contact on the loop it closes whose own image is no tree
// contact dropped) and the other side's way taken back (that dropped
// contact's image put in here, when it is a contact, and this one dropped).
// The way whose two contacts (one each side) show more turning axes at
// their interfaces (the knuckle or interface-band test, as the classifier
// reads them) wins, then the one with the greater summed contact weight; a
// tie changes nothing, and so does a way that shows no turning axis or
// fewer than the two contacts the sides hang by now (between parts that
// show none, a drive bolted to one shell or the other, the sides differ in
// nothing a joint would read). Contacts are taken in tree order, each swap against
// the tree as the earlier ones left it, and a contact put in or dropped is
// never moved again. The root and the fallback edges stay as they were;
// after a swap edges are in walk order from the root (neighbours by index,
// fallback edges last) and the dropped contacts join the loops.
//
// Then a part the tree hung from its own twin hangs across the mirror
// plane, as no part of a tree that mirrors itself does while the sides meet
// elsewhere (a closed gripper's fingertips pressed together): it is hung
// instead by the image of the contact its twin hangs by, where that is a
// contact the tree left out whose parts touch (as above) and whose other
// part does not hang below it. This contact is the twin's own way mirrored,
// so no evidence is weighed.
//
// Declared pairs are the caller's to keep: run it only where none are
// declared. Deterministic.
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/repeat_copy.hpp"

namespace kinemora::joints {

class PartCurves;  // knuckle.hpp

inline constexpr double kMirrorCloseShare = 0.2;

// `tol`: the contact tolerance the tree was built with
// (features::contact_tolerance). Returns the number of swaps made through
// `swaps` when given. `shapes`, where given, keeps the parts' shapes as the
// mirror search measured them, for hang_like_copies over the same parts.
// `curves`, where given for these very meshes, tells which parts may curve.
features::ContactTree mirror_tree(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                  int* swaps = nullptr, CopyShapes* shapes = nullptr,
                                  const PartCurves* curves = nullptr);

// A part hung from its own copy hangs as its copy does.
//
// Twin fingertips pressed together, or twin jaws closed on each other, meet
// more broadly than each meets its own finger once the sides were drawn
// apart unequally (an exploded view moves each along its own axis), and the
// robot's mirror above no longer holds to pair them. The copy itself still
// tells: a part of one shape with the part it hangs from (carried onto it
// by a rigid motion or a mirror, copied_points in repeat_copy.hpp) is built
// like it, so it hangs from the copy of its copy's holder.
//
// Rule: for a tree contact u -> v (v the child) between copies, with p the
// part u hangs from, a loop contact x - v whose parts touch (within
// kMirrorCloseShare of the contact tolerance), x neither u nor p and not
// hung below v, takes the place of u -> v where a motion carrying u onto v
// carries p's centre within kCopyHolderShare of p's box diagonal of x's
// centre and x is a copy of p (one_shape: a bar whose shape leaves its
// frame free counts by its size). Parts are taken in walk order, each contact
// swapped at most once; the tree comes back unchanged without a swap, else
// in walk order with u - v among the loops. Deterministic.
inline constexpr double kCopyHolderShare = 0.5;

// `shapes`: the parts' shapes as mirror_tree kept them, taken over where given.
features::ContactTree hang_like_copies(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                       int* swaps = nullptr, CopyShapes* shapes = nullptr);

}  // namespace kinemora::joints
