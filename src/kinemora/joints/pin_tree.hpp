#pragma once
// Fingers hung from their neighbours, hung back from the palm their pin
// bores face.
//
// Where an export draws no mesh on the cross pieces of two-axis finger
// roots, each finger stands a slot's width off the palm and touches
// nothing there, and the spanning tree hangs it from whatever it comes
// nearest besides: the next finger lying beside it, a fingertip resting on
// another. The palm's contact across the slot is left a loop contact.
//
// Rule: a loop contact whose two parts stand apart (distance above zero)
// and show a pin-bore knuckle (pin_bore_knuckle, pin_bores.hpp: a small
// bore in each, square to each other across the slot) takes the place of
// the tree contact on its loop standing widest apart, where that stands at
// least kPinWiderRatio times as far apart as the loop contact and shows no
// pin-bore knuckle itself: a finger hung across a wider gap than the slot
// of its own knuckle hangs from a part it only lies beside. Loop contacts
// are taken nearest first (then by indices), each against the tree as the
// earlier swaps left it. Without a swap the tree comes back unchanged;
// after one, edges are in walk order from the root and the cut contact
// joins the loops.
//
// Deterministic.
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kPinWiderRatio = 2.0;

// `swaps`, when given, receives the number of swaps made.
features::ContactTree hang_on_pin_bores(const features::ContactTree& tree, geometry::MeshList meshes,
                                        int* swaps = nullptr);

}  // namespace kinemora::joints
