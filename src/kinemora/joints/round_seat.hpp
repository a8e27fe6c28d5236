#pragma once
// Round housings seated in the part before them: the actuator of a
// humanoid's or an arm's joint is a round housing about the joint's axis,
// and the link it turns in wraps only part of it (a cradle, a yoke, a
// flange's rim broken by the link's own shape), so the pin test of
// joints/knuckle.hpp, which asks for round walls of a wide arc on both
// sides, leaves the pair fixed.
//
// seat_round_housings(parts, joints) -> the number of joints turned.
// Every FIXED joint the geometry left fixed for want of evidence (source
// "geometric:fixed-default") between two mesh parts (by name; of repeated
// names the later part counts) that do not both carry B-rep features (the
// B-rep classifier decides those) is asked housing_axis(child, parent): a
// line of the meeting zone about which one part's round wall turns at
// least kHousingWiderArcDeg and the other's at least kHousingOtherArcDeg,
// with the knuckle test's guards (no second line of that direction apart
// from it, not along an elongated part's length, no ball). The two walls
// must be of one housing: the larger radius at most kSeatRadiusRatio times
// the smaller (a round housing in a small bore, or a screw hole in a
// housing's face, is no seat), unless the larger wall is a bore round a
// journal of the other part drawn a clearance inside it (seated_across);
// walls within that ratio but of unlike radii are one only where the
// smaller lies inside the larger over some of the way round
// (radial_clearance finds the ring between them): a ring beside a wall that
// stands round none of it is two features, no seat. A
// line that would seat the pair so but runs
// along another turning joint of either part (housing_axis' `taken`) is
// that joint's housing and is passed over: a neck's middle piece carries its pitch housing and the yaw housing
// the head turns on, both wrapped by the part before it. Such a joint
// becomes a REVOLUTE about the line (origin: the joint's origin projected
// on it; full-turn limits),
// confidence kSeatConfidence (below the review gate's auto-accept), source
// kSourceRoundSeat, with the evidence in words for the review row. Where
// no housing shows, the child's own band next to its parent
// (interface_axis with BandEvidence::One: round about one axis, the
// parent's band not asked to be round too) gives the axis when the child's
// band gave it and both bands have at least kBandSeatMinWallShare of their
// surface in walls round it (a collar or rim on both sides): a REVOLUTE
// about it, kBandSeatConfidence, kSourceBandWalls; but not where the child
// carries no joint and runs on as a rod along that axis (rod_along of
// geometric.hpp: its own section seated in a socket, a foot on a shin).
// Where the parent is the base (no joint's child) and the child's band
// gives none, the pair is asked once more the other way round,
// interface_axis(parent, child), under the same tests, the rod guard on the
// base. Loop joints and every other joint stay exactly as they were. Runs after the
// priors and the schema, so a hinge they found stands, and not on a
// vehicle (the vehicle pass decides its wheels and axles).
//
// In: parts in metres in the world frame. Deterministic: the joints are
// measured independently and written in order.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/joints/knuckle.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceRoundSeat = "geometric:round-seat";
inline constexpr double kSeatConfidence = 0.6;
inline constexpr double kSeatRadiusRatio = 2.0;
inline constexpr std::string_view kSourceBandWalls = "geometric:band-walls";
inline constexpr double kBandSeatConfidence = 0.55;
inline constexpr double kBandSeatMinWallShare = 0.25;

// Whether walls whose radii fail kSeatRadiusRatio are one housing across a
// clearance: the journal of one part in the bore of the other with the
// ring-shaped gap between them even all round, as an engineer reads a seat
// drawn with room in it. `seat` is housing_axis' line, `ring` its
// radial_clearance (joints/knuckle.hpp), `smaller` the smaller part's box
// diagonal. The bore (the larger wall) turns at least kHousingWiderArcDeg
// round the line; the journal's wall, read facing the line, at least
// kHousingOtherArcDeg, not turned towards the line (its mean facing above
// -kSeatBoreFacing: a screw hole inside a housing's face is a bore of its
// own); the gap a clearance by the parts' size (at most kClearanceMaxShare
// of `smaller`), spread round the line by at most kSeatEvenShare of itself
// and two centre cells. A pair slid apart along the line (an exploded
// drawing) keeps its radii, so walls of unlike sizes stay unlike.
inline constexpr double kSeatBoreFacing = 0.5;
inline constexpr double kSeatEvenShare = 0.5;
bool seated_across(const KnuckleAxis& seat, const std::optional<RadialClearance>& ring, double smaller);

// Whether a housing reading is no seat but a rounded outline standing on a
// ring: the partial wall is the outer of the two, the facets of both walls
// face away from the line (their mean outward turn above kStackedOutward:
// the ring is a boss or rim, no bore), and the partial wall's mean height
// along the line lies more than kStackedAlongShare of its radius from the
// ring's. Nothing wraps the ring then: the other part's own rounded body
// stands beside it along the line (a cap on a rim, a thumb's base beside a
// palm's motor boss), and the line is the boss's, not the joint's. A cradle
// faces the housing it wraps, or wraps it at its height; a bore is a ring
// something turns in, whatever stands beside it; so none of those is read
// so.
inline constexpr double kStackedOutward = 0.5;
inline constexpr double kStackedAlongShare = 0.5;
bool stacked_beside(const KnuckleAxis& seat);

std::size_t seat_round_housings(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
