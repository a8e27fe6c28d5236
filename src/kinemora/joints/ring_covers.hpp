#pragma once
// A cover hung back from the body its turning neighbours turn against.
//
// A cover plate with round cutouts that hips turn in (a quadruped's face
// cover round both front hips) touches the hips more closely than the trunk
// it is screwed to: the maximum spanning tree hangs it from one hip, rigidly,
// and the other hip from the cover, so the second hip turns with the first.
// An engineer reads the cutouts: where the cover meets each hip it lies on a
// ring about that hip's own turning line (its points at nearly one radius
// from the line and one station along it, spread round the line), the gap a
// part turns in, not a seat it is fixed on; and a part ringed about two
// lines can turn with neither. A limb link that wraps its own hinge rings
// that one only, and stays with the part it turns with.
//
// Rule: after the joints are inferred, a part hung FIXED from the child of a
// revolute or continuous joint, whose contact with that child is such a ring
// about the joint's line (the cover's points in close contact with the
// child: the middle half of them spread over at most kCoverRadialSpread of
// the ring's middle radius across the line and kCoverStationSpread of it
// along the line, and found in at least kCoverSectors of twelve sectors
// round it), which rings a second turning joint the same way (about that
// joint's line, at the part turning on it, which the cover touches: a joint
// hung from the cover itself or from the first joint's parent side, so both
// hang from one body once the cover does, and on another line, not within
// kCoverLineTurn of the first's direction and the first ring's radius of
// its line), and which has a loop contact with a part on the joint's parent
// side (any part not hung below the joint, hung ahead of the cover in tree
// order so the joints keep that order), is hung from that part instead: of
// the parent's own body (the parts joined to it by fixed joints) where it
// touches that, else the part it touches most (the drive a hip turns on may
// itself be read turning on the trunk). The cover's old contact takes its
// place among the loops; where that loop contact was read moving, nothing
// changes. Joints are taken in tree order, each against the tree as the
// earlier re-hangs left it. Deterministic; without such rings nothing
// changes.
#include <cstddef>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kCoverRadialSpread = 0.2;
inline constexpr double kCoverStationSpread = 0.2;
inline constexpr int kCoverSectors = 6;
inline constexpr double kCoverLineTurn = 0.26;  // radians, 15 degrees

// `joints`: one per tree edge, in tree order (parent and child by mesh name);
// `loop_contacts`: the tree's loop contacts; `loops`, where given, the loop
// joints made of them; `tol`: the contact tolerance the tree was built with.
// Updates parent_index of each re-hung part; returns the number of parts
// re-hung.
int rehang_ring_covers(std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                       const std::vector<features::ContactEdge>& loop_contacts,
                       std::vector<JointPrediction>& joints, std::vector<JointPrediction>* loops, double tol);

// A load hung back from the servo whose horn it seems to ride.
//
// A gripper's bar lies flat on the servo horn and, at zero gap, on the
// gripper body beside it: the contact tree hangs it rigidly from the horn
// (the larger patch), so once the horn is read turning the bar and the
// fingers sliding on it turn with it. A part rigid on a horn that also lies
// fixed on the servo's own body, over a patch that is not a ring about the
// horn's line (a flat face resting on the body, not the ring a horn turns
// in), cannot turn with the horn: it hangs from the body.
//
// Rule: of each joint `turned` names (a revolute or continuous joint the
// servo pass just made turn: its child is the horn, its parent the servo's
// part), every part hung FIXED from the horn (not a declared joint) that has
// a loop joint read FIXED with a part of the servo part's rigid body (the
// parts joined to it by fixed joints, not below the horn; hung ahead of the
// load in tree order, or the root), at zero gap (the least gap of the load's
// cloud to that part's within the close tolerance, features::kCloseShare of
// the contact tolerance) over a patch of at least kHornLoadPatch close points
// (as the ring-cover rule counts them) that is not a ring about the horn's
// line (the ring-cover test above), is hung from that part
// instead: of several, the widest patch, then the first loop. That loop
// joint becomes the load's tree joint and the old joint on the horn takes its
// place among the loops. Without loops nothing changes. `loops` are in the
// names of `parts`. Updates parent_index of each re-hung part; returns the
// places in `loops` that now hold the old joints, one per part re-hung, in
// order. Deterministic.
inline constexpr std::size_t kHornLoadPatch = 12;

std::vector<std::size_t> hang_horn_loads(std::vector<AssemblyPart>& parts, const std::vector<std::size_t>& turned,
                                         std::vector<JointPrediction>& joints, std::vector<JointPrediction>& loops);

}  // namespace kinemora::joints
