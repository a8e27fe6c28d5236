#pragma once
// Limbs hung from the part they rest against, hung back from their own
// neighbour.
//
// At the rest pose a humanoid's hands lie against its thighs, a fingertip
// against the next finger, a leg against its neighbour: parts of two limbs
// touching as closely as two links at a joint, often more closely than the
// links of a joint with a gap at its flange. The maximum spanning tree of the
// contacts then hangs the limb from the part it lies beside and cuts the loop
// at one of the limb's true joints, which becomes a loop contact. What tells
// the two apart is what the joint tests read: a true joint shows a turning
// axis at its interface (a pin both parts are round about, or bands of both
// parts round about one line), a hand resting on a thigh shows none.
//
// Rule: a loop contact whose parts touch (within kRehangCloseShare of the
// contact tolerance) and whose interface shows a turning axis (the knuckle
// test or the interface-band test, both sides round about one line; or, for
// the loop contact itself, a round skirt of one part standing on a seat of
// the other about one line, as the skirt-seat pass reads it, skirt_on_seat
// in seat_skirt.hpp: a waist on its pelvis, whose seat is a face) takes
// the place of one tree contact on its loop that shows none. A loop
// contact's knuckle line counts where one wall runs all round the line
// (kHousingWiderArcDeg in knuckle.hpp), as a bore does, or where the parts
// come no further apart than the radial clearance of their two walls (give
// or take kRehangWallSlack of the smaller radius): a joint's walls face each
// other across that clearance, while two round bodies resting near each
// other, as one thigh lies beside the other, stand apart wider than their
// walls do. A tree contact's knuckle line keeps it in place on partial
// walls of like radius (the larger at most kRehangPinRadiusRatio times the
// smaller); on partial walls of unlike radii, a part lying against
// another's boss, as a posed forearm lies across the pelvis, it is cut only
// where the swap hangs the bulk nearer the root than the tree as it stands
// (the weighted depth below): parts bolted together show such walls too (a
// plate's holes round its bolt bosses), and a rigid plate cut from its
// mount where the loop runs through a moving link would hang from that
// link, deeper. Of the contacts that may be cut, the
// one whose swap hangs the assembly's bulk nearest the root (the least sum
// over parts of box volume times depth in hops, or within kRehangDepthTie of
// it, the widest gap of those: parts bolted together touch, a hand lies
// against the thigh it rests on) is taken: the heavy links of a limb sit at
// its root end, so a limb hung from its far end is hung deep. Loop contacts are taken in order of their
// gap (then indices), each against the tree as the earlier swaps left it;
// each contact is swapped at most once. Without a swap the tree comes back
// unchanged; after one, edges are in walk order from the root (neighbours by
// index, fallback edges last as before) and the cut contact joins the loops.
//
// An assembly exported with its joints opened stands the two sides of a seam
// apart, often wider than that touch while a hand still lies against the
// thigh: a loop contact whose parts stand a clearance apart by their own
// size (closable_clearance, closed_clearance.hpp) is a candidate too, asked
// only once no touching one swaps, and then the nearest first rather than
// by the bulk (a part seated between two others faces each across a lesser
// gap than they face each other, and once it hangs between them their own
// contact closes a short loop). Where its walls stand too far apart to read
// as drawn, it turns where its child, seated back across an even seam of the
// pair's own gap (seam_closing), shows both parts' bands round about the
// line of the move, as one standing off wider does: an exploded view pulls
// each joint apart along its own line. Two parts that a third faces across lesser
// gaps than theirs (a waist housing between pelvis and chest, a hip's
// middle piece) are no such candidate: that part sits between them, and
// their contact is no seam of their own. A third part the first tree hangs
// both from is no piece between them, though: a piece between hangs one
// from the other through itself, while two parts hung side by side from a
// third lie against it (a wrist and its gripper against the thigh at the
// rest pose). Such a seam takes the place of a contact elsewhere on its
// loop only, never of a tree contact of either of its own two parts: that
// part already hangs by a seam of its own (the next link of its chain, a
// piece on its leg), and the swap would only trade one of its seams for
// another, while a hand lying on the thigh is far along the loop from the
// seam opened at the shoulder. The one exception is a part's rest on the
// third part both lie against: no seam of its own, but what the opened
// seam stands in for. A loop contact standing off
// wider than a clearance of its parts' size (over kClearanceMaxShare of the
// smaller one's box diagonal: a hand's cross-piece slid a good share of its
// own size off the palm's socket) is such a candidate only where its child,
// seated back across an even seam of the pair's own gap (seam_closing),
// shows both parts' bands round about the line of the move
// (seated_interface_axis); a part touching both does not stand between them
// then, since the seam is the pair's own.
//
// Deterministic; the axis tests are the classifier's own (their memo serves
// the classification of the same pairs later). The tests the first round
// asks are answered side by side on the threads KINEMORA_THREADS allows,
// each pair once, in the direction that round asks it.
#include <cstddef>
#include <vector>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

class PartCurves;  // knuckle.hpp

inline constexpr double kRehangCloseShare = 0.2;
// Fewest tree contacts between the loop contact's two parts.
inline constexpr std::size_t kRehangMinPath = 4;
// Share of the least weighted depth within which two cuts count as equal.
inline constexpr double kRehangDepthTie = 0.05;
// Largest ratio of a knuckle line's two wall radii, neither all round, that
// still holds a tree contact as a joint.
inline constexpr double kRehangPinRadiusRatio = 2.0;
// Share of the smaller wall's radius by which a loop contact's gap may
// exceed its two walls' radial clearance and still count as their pin: what
// reading a wall's radius from its facets, and the gap from surface
// samples, leaves unsure.
inline constexpr double kRehangWallSlack = 0.25;

// `tol`: the contact tolerance the tree was built with
// (features::contact_tolerance). Returns the number of swaps made through
// `swaps` when given.
// `curves`, where given for these very meshes, tells which parts may curve
// (shared with the later passes over the same parts); else it is told here.
features::ContactTree rehang_limbs(const features::ContactTree& tree, geometry::MeshList meshes, double tol,
                                   int* swaps = nullptr, const PartCurves* curves = nullptr);

// The joints of the re-hung tree, `joints`, given back what the same pairs
// showed as the first tree hung them, `first` (its tree and loop joints, of
// which only the moving ones are read):
// a pair left fixed for want of evidence (kSourceFixedDefault,
// kSourceFixedSymmetryOnly) whose first joint moves takes that joint, turned
// round when the tree now hangs the pair the other way (parent and child
// swapped, a turning axis negated so the limits keep their sense, a sliding
// one's limits negated and swapped). Returns how many were taken.
int keep_pair_evidence(std::vector<JointPrediction>& joints, const std::vector<JointPrediction>& first);

}  // namespace kinemora::joints
