#pragma once
// Compound joints: two or three hinges whose axes cross at one point, as a
// hip's, an ankle's or a wrist's do, written as a chain of revolutes
// through massless links (links with no geometry and a token mass).
//
// split_compound_joints(parts, joints, added) -> the number of hinges added.
// Every REVOLUTE or CONTINUOUS tree joint whose line the geometry read
// (source "geometric:...", or "corpus:prior(<type>)": a joint the name
// prior turned from fixed about the line of the band where the parts meet,
// or of the part's cylinders), not mimic, between two mesh parts (by name; of
// repeated names the later part counts) is asked axes_across(child,
// parent, axis, origin) (joints/knuckle.hpp): a line across the hinge,
// crossing it, about which one part's wall is a housing (at least
// kCompoundMinArcDeg) and the other part turns inside it (at least
// kCompoundOtherArcDeg), with the knuckle test's guards (no bolt pattern,
// not along an elongated part's length, no ball, not round every way
// across the hinge); and, that found, the line across both. Where none is
// found but the child, else the parent, ends in a ball about a point of the
// hinge line (ball_end, joints/ball_end.hpp), the lines are asked again
// about the ball's centre with the walls a ball leaves (kBallWallsWiderDeg,
// kBallWallsOtherDeg, AcrossNeeds::ball), tagged kSourceBallEnd; where
// those walls show no line either, the one line across the hinge that the
// ball part swings clear of the other about (clearance_axis,
// joints/ball_clearance.hpp) is the second axis, tagged kSourceBallClearance
// at kBallClearanceConfidence, unless that line runs along the ball part's
// own length (along_part_length: a limb round about its length swings clear
// about it whatever holds it). A hinge read off a ball turned about its
// bearing line in a concentric socket (kSourceBallBosses,
// joints/ball_bosses.hpp) is asked for a housing across it only: the socket
// holds its ball alike about every line. Where that sweep names no line either but a
// twin joint's named one (its ball part and other part of one size with
// this joint's, the ball on the same side: the other elbow), that line is
// carried over by the motion carrying the twin's ball part onto this one
// (part_motions, joints/repeat_copy.hpp) when it runs across this hinge
// through this ball and every such motion agrees on it, tagged
// kSourceMirrorCopy or kSourceRepeatCopy at kBallClearanceConfidence less
// kRepeatCopyDiscount: the sweep counts samples touching as the part turns,
// and a finer cut, a pose or a gap can leave one twin's count just short of
// a stop. Where none of those names a line and the hinge hangs a leg
// straight from the tree's root (an elongated part, its length square to
// the hinge, the hinge at one end, a movable joint of its own down its
// length and two or more below it, another such leg hung level with it from
// the same root), the hinge is a hip's pitch: the trunk's upright (an edge of
// its least box, the one nearest the leg's length) made square to it is the
// yaw and the line square to both the roll, through the point of the hinge
// nearest the leg's middle line, in that order before the hinge.
// Where no hip either, but the ball is the child's and the child carries a
// part on one further hinge whose line the geometry read, across this hinge (within
// kCarryAcrossDeg of square) and clear of the ball (its line farther than
// kParallelClearRadii radii from the centre), that hinge's direction made
// square to this one, through the ball's centre, is the second axis, tagged
// kSourceBallParallel at kBallClearanceConfidence: a ball free every way
// bends as the part's other pin does (a neck's ball in the trunk's round
// opening nods parallel to the pin the head nods on); two such hinges on
// lines apart name none. A symmetry
// of one part alone never adds an axis. Each line
// found becomes a hinge between the parent and a new massless link named
// "<child>__axis_<k>" (k from 1, parent side first; a name a part or
// another link already holds gets the next free number), the original
// hinge last, from the last massless link to the child, unchanged but for
// its parent; or, where the parent bears the original hinge and the child
// every line found, the original hinge first, from the parent to the first
// massless link, unchanged but for its child, and the lines after it, the
// last into the child. The cross between two such hinges turns in the
// parent about the first line and in the child about the last, so the line
// the parent holds is the first: a part bears a line where its walls wrap
// it more than the other part's do, at least kKnuckleMinArcDeg (read off
// the round lines of its direction the two parts carry through the joint's
// point, round_lines_along; for a line read off walls and missed there, off
// the arcs it was found with; a line a ball swings clear about, or one
// carried from a twin, missed there has no walls of its own to fall back
// on, and the original order stands). An added hinge is a REVOLUTE about its line (unit, largest
// component positive), origin where it crosses the original hinge, zero
// rpy, the original joint's limits, limit source and actuation,
// confidence kCompoundConfidence (below the review gate's auto-accept,
// never above the original's), source kSourceCompound, and its evidence in
// words for the review row. The chain replaces the joint in its place in
// the list; every other joint stays as it was.
//
// In: parts in metres in the world frame; joints already one tree (runs
// after the spanning tree: the massless links are no parts, which the tree
// would drop). Deterministic: each joint measured on its own (side by side),
// the chains and their link names made in order.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/flat_rings.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceCompound = "geometric:compound-axis";
inline constexpr double kCompoundConfidence = 0.6;
// Where no housing turns about a line across the hinge but one part ends in a
// ball there (joints/ball_end.hpp), lines across it with walls of at least
// these arcs (the larger, the other) are further axes, tagged so.
inline constexpr std::string_view kSourceBallEnd = "geometric:ball-end-axis";
inline constexpr double kBallWallsWiderDeg = 150.0;
inline constexpr double kBallWallsOtherDeg = 100.0;
// A ball end free every way across its hinge, given the direction of the
// further hinge its part carries at its other end.
inline constexpr std::string_view kSourceBallParallel = "geometric:ball-end-parallel";

// "<child>__axis_<k>"
std::string compound_link_name(std::string_view child, std::size_t k);

// The part whose compound joint `link` is a massless link of (the <child> of
// a name compound_link_name gives), or none for any other name.
std::optional<std::string> compound_link_part(std::string_view link);

// The part a link hangs from through the massless links of joints of
// several axes: from `parent` (the link's own joint's parent) up through
// every link `massless` holds to the first it does not, `parent_of` giving
// a link's parent (none at the root). None where `parent` is no massless
// link, or the climb ends on one (the root, or a loop of names). The two
// parts meet at that joint as a child and its parent do.
template <class IsMassless, class ParentOf>
std::optional<std::string> part_above_massless(std::string parent, const IsMassless& massless,
                                               const ParentOf& parent_of) {
  if (!massless(parent)) return std::nullopt;
  std::set<std::string> seen;
  while (massless(parent) && seen.insert(parent).second) {
    std::optional<std::string> up = parent_of(parent);
    if (!up) return std::nullopt;
    parent = std::move(*up);
  }
  if (massless(parent) || parent.empty()) return std::nullopt;
  return parent;
}

// A compound joint whose cross piece the export drew with no mesh (a hip,
// a shoulder or an ankle of hinges through a massless link): the trunk and
// the limb stand a few millimetres apart with nothing between them, and the
// tests that read a hinge where two parts meet find none, so the pair is
// left fixed by default.
//
// hinge_bare_sockets(parts, joints, added) -> the number of hinges written.
// Every tree joint left fixed for want of evidence (default_fixed_pair, or
// fixed for the one symmetry of a long part about its own length), not
// a loop joint, between two mesh parts, is asked whether each part is round
// about a line of its own where they meet (RoundLines: the lines of the
// directions each part's walls curve about in the meeting zone, with each
// part's widest wall about each): on one part at least, a wall of at least
// kHousingWiderArcDeg (a full ring), its radius at least kBareRingMinShare
// of the smaller part's box diagonal (a bearing the limb turns on, not a
// screw's bore), not along an elongated part's length, and no second line
// of its direction wrapped at least kPatternBoreArcDeg by a wall of its
// size (within kPatternRadiusRatio) standing apart from it (a bolt
// pattern), and with none of the other part inside it (kCrossMinPoints of
// its vertices within the ring's radius of the line and as far along it
// from the wall's middle: a bore holding a part is that pair's own bearing);
// on the other part, a full ring so too about a line more than
// kBareMinCrossDeg across the first and passing it within the larger
// radius, else, about a line square to the first (kBareSweepSteps
// directions round it, and those its own walls curve about more than
// kBareMinCrossDeg across it) passing it within the first ring's radius, a
// wall of at least kBareCrossingArcDeg, of a bearing's size and within
// kPatternRadiusRatio of the first ring's radius (two housings of one cross
// piece), the line passing nearest the first. The parts must stand a clearance apart: the
// least distance between their vertices at least kBareMinClearanceShare of
// the larger full ring's radius (parts bolted together touch) and at most
// that radius (a limb far off the trunk says nothing of where it turns).
// One line alone writes nothing: a flange bolted to a wrist is as round
// about the wrist's line. Where no such socket is read (the two standing
// wider apart than the zone where they meet reaches, so it holds no wall of
// one of them, or none at all), the housings facing each other across the
// gap are read in that zone grown by the least distance between them: each
// part's own widest wall about a line of a direction its walls curve about
// (bearing-sized, not along an elongated part's length, no bolt pattern, as
// above), each of at least kBareFacingArcDeg (only the side facing the other
// part shows), of one size (within kPatternRadiusRatio), more than
// kBareMinCrossDeg across each other and passing within
// kBareFacingMeetShare of the lesser radius (one joint's axes meet in one
// point), neither holding the other part, the least distance between the
// parts as above of the larger radius. Where neither reading holds (the
// cross piece so long that the two stand farther apart than their
// bearings are wide: a forearm between an elbow and a wrist), each part's
// own flat round faces (part_flat_rings, joints/flat_rings.hpp; bearing-
// sized, as above) are read: one of each part about lines within
// kBareFlatSquareDeg of square, of one size (within kPatternRadiusRatio),
// passing within kBareFlatMeetShare of the lesser radius, the least
// distance between the parts at least that radius; each face either round
// the point where the lines meet (the part reaches past it both ways along
// its line: a housing's side) or ending its part along its line (nothing of
// the part beyond its plane by more than kBareFlatEndShare of its radius,
// but a round hub inside its circle as wide as it and no longer than
// kBareFlatHubRadii radii, and the part farther than kBareFlatReachRadii
// radii off its line) with the
// point off the part; a face partway along a part reads nothing.
// Of such pairs, the fewest faces the line runs through to the point
// (turned away from it: a pedestal's foot), then the point nearest both
// parts. Where one face holds the point and the other ends its part, the
// end face's line is carried through the point of the holding face's line
// nearest it (kSourceBareFlanges). Where no two faces cross so, a face
// ending its part with the point off it on the side it turns to, beyond the
// gap and within the gap and a diameter of the knuckle, and across it the
// other part's knuckle: in the zone grown by the gap and the face's radius, its fullest
// wall about a line of a direction its walls curve about, within
// kBareFlatSquareDeg of square to the face's, a full ring
// (kHousingWiderArcDeg) of a bearing's size no wider than the face and
// holding none of the face's part, passing within kBareFlatMeetShare of its
// radius (a forearm's roll face before the hand's pitch knuckle, the wrist's
// cross pieces drawn with no mesh), the face's line carried through the
// knuckle's point (kSourceBareKnuckle). Where none of these is read, a knuckle
// too small for a bearing: a small pin bore in each part, square to each
// other across the slot (pin_bore_knuckle, joints/pin_bores.hpp), its bores
// the two lines (kSourcePinBores). The joint then becomes a chain as
// split_compound_joints writes one: a REVOLUTE about the parent's line from
// the parent to a new massless link (compound_link_name(child, k), the
// first free k), and the joint itself a REVOLUTE about the child's line
// from that link to the child, each axis unit with the canonical sign,
// through the point of its line nearest the other line, full-turn limits,
// confidence kBareSocketConfidence (below the review gate's auto-accept),
// source kSourceBareSocket (kSourceBareFacing where read on the housings
// facing each other, kSourceBareFlanges on the flat faces, kSourceBareKnuckle
// on a face and a knuckle, kSourcePinBores on the pin bores), the evidence in words. `added`, when given,
// receives the child of each hinge written, in order. Every other joint
// stays as it was, in its place.
//
// In: parts in metres in the world frame; joints one tree (the massless
// links are no parts). Deterministic: each pair measured on its own (side
// by side), the chains and their link names made in order.
inline constexpr std::string_view kSourceBareSocket = "geometric:bare-socket";
inline constexpr std::string_view kSourceBareFacing = "geometric:bare-facing-housings";
inline constexpr std::string_view kSourceBareFlanges = "geometric:bare-flat-faces";
inline constexpr std::string_view kSourcePinBores = "geometric:bare-pin-bores";
inline constexpr std::string_view kSourceBareKnuckle = "geometric:bare-face-knuckle";
inline constexpr double kBareSocketConfidence = 0.55;
inline constexpr double kBareRingMinShare = 0.05;
inline constexpr double kBareMinClearanceShare = 0.05;
inline constexpr double kBareMinCrossDeg = 45.0;
inline constexpr double kBareCrossingArcDeg = 100.0;
inline constexpr int kBareSweepSteps = 36;
inline constexpr double kBareFacingArcDeg = 100.0;
inline constexpr double kBareFacingMeetShare = 0.1;
inline constexpr double kBareFlatSquareDeg = 10.0;
inline constexpr double kBareFlatMeetShare = 0.25;
inline constexpr double kBareFlatEndShare = 0.1;
inline constexpr double kBareFlatHubRadii = 2.0;
inline constexpr double kBareFlatReachRadii = 2.0;

std::size_t hinge_bare_sockets(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               std::vector<std::string>* added = nullptr);

// What the tree asks of two parts before it hangs one from the other
// (joints/bare_tree.hpp).
//
// bare_bearing_faces(part): the part's flat round faces (part_flat_rings
// over its whole box), read once a part where many pairs are asked.
// bare_flat_faces(a, a_faces, b, b_faces): the lesser radius of the two
// flat round faces hinge_bare_sockets reads between the parts across a
// cross piece drawn with no mesh (the flat-face reading above), either part
// the parent; absent where none is read. The faces are asked first, so a
// pair showing no two that cross costs no measure of its gap.
// reads_bare_socket(a, b): whether hinge_bare_sockets reads any socket
// between them, either part the parent.
std::vector<FlatRing> bare_bearing_faces(geometry::MeshRef part);
std::optional<double> bare_flat_faces(geometry::MeshRef a, const std::vector<FlatRing>& a_faces, geometry::MeshRef b,
                                      const std::vector<FlatRing>& b_faces);
bool reads_bare_socket(geometry::MeshRef a, geometry::MeshRef b);

// `added`, when given, receives the child of every hinge added, in order.
std::size_t split_compound_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                  std::vector<std::string>* added = nullptr);

}  // namespace kinemora::joints
