#pragma once
// The pins of planar closed loops (the fingers of adaptive and parallel
// grippers) completed from the pins the loop already shows, and the
// spring-held pin of a five-bar finger frozen, so that the loop closes as
// the four-bar a designer drew.
//
// complete_linkage_loops(parts, joints, loops): `joints` is a rooted tree in
// part names, `loops` the loop-closing joints it leaves out (part names);
// both are changed in place. A loop whose ends are joined in the tree
// through two or three more links (four or five links round) is looked at,
// in the order of `loops`, unless a link of it other than its ground (the
// link nearest the root) is in a loop completed before:
// - Direction: the loop's hinges (REVOLUTE with an axis, of no declared or
//   protected source) are grouped by direction within kLinkageAxisTolDeg;
//   the largest group (the first of equal size), of at least two, gives the
//   pin direction n.
// - Completion: a planar loop moves only if every joint round it turns.
//   A four-bar with its two pins on one link (its ground) not yet pins
//   along n is first read as the pair of bores that closes it into a
//   parallelogram (below); only where that gives no pair is each joint read
//   alone. Every other joint of the loop (FIXED, or a REVOLUTE about another
//   direction, of no declared or protected source; any other kind leaves
//   the loop alone) is searched for a pin line along n that both parts
//   carry round walls about (knuckle_axis_along); failing that, where only
//   the smaller of the two parts shows its pin (the other's pin left out of
//   the mesh), the one bore of that part along n (a round wall of at least
//   kBoreMinArcDeg) lying more than kBoreApart of its diagonal from the
//   pins of its other joints round the loop: each link of a linkage
//   carries two pins; of several such bores, round a four-bar whose other
//   three pins are known, the one alone that closes it into a
//   parallelogram (within kParallelogramTol of the longer of the known
//   sides), else the one at least
//   kBoreFarther times as far from the known pin as any other (a bar's pins
//   lie at its ends). In an assembly exported apart (exported_clearance,
//   joints/closed_clearance.hpp, over `joints`) the bores are read first on
//   both parts grown back out by half that clearance (grown_by), as drawn
//   touching, and as drawn only where that gives no pin. The pair read
//   together: where a four-bar's two pins on one link are unfound, neither
//   showing both parts' walls, each line
//   round_lines_along gives for either pin is taken in turn where its
//   holder (the smaller part) is bored about it; the other pin then lies
//   where the parallelogram puts it (opposite sides equal), and the other
//   holder must be bored there, apart from its known pins. A bore there is
//   read on the facets' planes (each facet facing the line covers the turn
//   it spans within kBoreWallSlack of its plane's distance; at least
//   kBoreMinArcDeg at one distance), so a finer cut of the same part reads
//   the same bore, and the centres the walls vote for only say where to
//   look. Exactly one such pair (pairs within kBoreApart of each other are
//   one) gives both pins, each at the centre of its holder's bore that the
//   pair's point lies inside, where one rings it (a linkage drawn a little
//   off a true parallelogram). When every one is found, each becomes a hinge about
//   its line (kSourceLinkagePin; confidence kLinkagePinConfidence, or
//   kLinkageBoreConfidence from one side's bore); otherwise nothing of the
//   loop changes.
// - Five links, five parallel pins leave two freedoms. The one pin whose
//   freezing leaves a parallelogram (the other four pivots, in loop order,
//   with opposite sides equal and parallel to within kParallelogramTol of
//   the longest side) is the spring-held pin of an adaptive finger that
//   keeps its tip parallel: it becomes FIXED (kSourceParallelogramRigid,
//   which rigid consolidation merges). No such pin or more than one: the
//   loop is left with its five hinges.
// most_unfound: a loop with more of its joints not yet pins along n is left
// alone (a caller asking again once later passes have read more pins takes
// only the loops those pins leave one short).
// Returns the number of joints changed. Geometry in metres, world frame.
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceLinkagePin = "geometric:linkage-pin";
inline constexpr std::string_view kSourceParallelogramRigid = "geometric:parallelogram-rigid";
inline constexpr double kLinkagePinConfidence = 0.62;
inline constexpr double kLinkageBoreConfidence = 0.56;
inline constexpr double kBoreMinArcDeg = 250.0;
inline constexpr double kBoreApart = 0.15;
inline constexpr double kBoreFarther = 1.5;
inline constexpr double kParallelogramTol = 0.06;
inline constexpr double kBoreWallSlack = 0.15;
inline constexpr double kBoreWallRadiusTol = 0.05;

int complete_linkage_loops(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                           std::vector<JointPrediction>& loops,
                           std::size_t most_unfound = std::numeric_limits<std::size_t>::max());

}  // namespace kinemora::joints
