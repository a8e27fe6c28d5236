#pragma once
// Parts hung from a neighbour they only lie beside, hung back from the part
// whose pin line they were slid along.
//
// An exploded view pushes each hinge's child off its pin along the pin's
// own line. Down a finger of several such hinges each segment moves farther
// sideways than the one before, until it lies beside the next finger's
// segments, closer to them than to its own neighbour, which stands a few
// millimetres off along the line both share. The spanning tree then hangs
// the segment from the finger beside it. What still tells the true pair is
// the line: slid back along it, the segment's bore sits round its
// neighbour's pin again, both walls ringing it full (apart_coaxial_hinge,
// apart_coaxial.hpp), while the part it lies beside shows no turning axis
// with it at all.
//
// Rule: a loop contact between two parts that may curve, of which one (the
// child) reads such a seated-back hinge on the other (the new parent, not
// hung below the child), the two standing clear of each other along its
// line (one ends where the other has not begun: slid off, not lying side by
// side on one pin as the links of a linkage do), takes the place of the
// child's own tree contact where that shows no turning axis: no knuckle
// line either way round, no interface bands round one line, no seated-back
// hinge either. The deeper
// part is asked as the child first. Loop contacts are taken nearest first
// (then by indices), each against the tree as the earlier swaps left it; a
// contact put in is never cut again. Without a swap the tree comes back
// unchanged; after one, edges are in walk order from the root and the cut
// contacts join the loops.
//
// Deterministic.
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

class PartCurves;  // knuckle.hpp

// `swaps`, when given, receives the number of swaps made. `curves` tells
// which of these very meshes may curve.
features::ContactTree hang_on_coaxial_lines(const features::ContactTree& tree, geometry::MeshList meshes,
                                            const PartCurves& curves, int* swaps = nullptr);

}  // namespace kinemora::joints
