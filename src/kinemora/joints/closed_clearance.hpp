#pragma once
// A pair exported a clearance apart, read as it would be drawn touching.
//
// Visual meshes are often exported with a clearance between the moving
// parts: each surface drawn back a little from where the two met, so the
// faces of a joint (a bore round its pin, a flange on its seat, two discs
// face to face) stand an even gap apart. The joint tests read the walls
// where the parts meet; across the gap those walls fall outside what they
// look at, and the pair reads as rigid. Moving both surfaces back out by
// half the least gap closes the clearance where it was even and leaves the
// shapes' axes and centres where they were, so what the tests find on the
// closed pair holds for the drawn one.
//
// In:  triangle meshes in metres (world frame). Out: a copy of the mesh
//      with its surface moved outward (a negative depth: inward).
// Rule: vertices at one position are one vertex (a triangle soup moves as
//      the indexed mesh would); each moves by the least-squares offset x
//      with n_f . x = depth for the area-weighted normals n_f of its faces
//      (a flat face moves its full depth, so does each face at a box's edge
//      or corner), directions its faces say nothing of left alone (an edge's
//      own line, a flat face's plane), never farther than kGrowMaxMove
//      depths. A mesh wound inside out (negative volume) is turned back
//      first. Vertices on no face stay.
// Deterministic; pure.
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// The farthest a vertex moves, in depths (a needle's tip).
inline constexpr double kGrowMaxMove = 3.0;
// A face direction counts at a vertex when its weight is at least this share
// of the strongest one (a slightly curved surface's tangents do not).
inline constexpr double kGrowEvidenceShare = 0.05;

geometry::TriMesh grown_by(geometry::MeshRef mesh, double depth);

// Whether a pair whose least gap is `gap` stands a clearance apart worth
// closing: more than kClearanceMinShare and at most kClearanceMaxShare of
// the smaller part's box diagonal `smaller`. Parts drawn touching meet
// within their samples' spacing (under a hundredth of the part); a gap of a
// third of the smaller part is no clearance but a part standing off. The
// bound is that wide because a clearance is the same few millimetres
// whatever the part: a finger's small cross-piece between two joints loses
// a good share of its size to it.
inline constexpr double kClearanceMinShare = 0.01;
inline constexpr double kClearanceMaxShare = 0.3;
bool closable_clearance(double gap, double smaller);

// Whether an assembly was exported with its parts standing apart: at least
// kExportedApartShare of its `contacts` (least gap finite) are clearances
// (`apart`, closable_clearance). A drawing whose parts touch at most
// contacts stands the others off on purpose.
inline constexpr double kExportedApartShare = 0.5;
bool exported_with_clearance(std::size_t apart, std::size_t contacts);

// A clearance small beside the parts (big parts drawn back a millimetre or
// two stand under kClearanceMinShare of their size apart) still shows in the
// assembly's contacts: many stand about the same gap apart. Over the
// contacts that stand no part off (a gap above kTouchingGap and at most
// kClearanceMaxShare of the smaller part), let c be their middle gap; the
// contacts share it when at least kExportedApartShare of all contacts lie
// within kSharedClearanceBand of it. Parts drawn touching read their least
// gaps anywhere from nought to their samples' spacing, and few fall that
// near one value. The contact tree's own closing of a pair (infer.hpp) keeps
// to the pair's own clearance: it grows the pair by its own least gap, which
// under kClearanceMinShare of the part may be a touch. A gap under
// kTouchingGap is a touch whatever the parts (faces drawn on one plane read
// a rounding error apart), so it shares no clearance.
inline constexpr double kSharedClearanceBand = 0.25;  // |gap - c| <= band * c
inline constexpr double kTouchingGap = 1e-6;          // metres

// One contact of an assembly: its least gap and the box diagonal of the
// smaller of its two parts (metres; a gap not finite is no contact).
struct ContactGap {
  double gap = 0.0;
  double smaller = 0.0;
};

// The clearance an assembly's contacts were exported with (metres; 0: drawn
// touching). Where exported_with_clearance holds over the contacts' own
// clearances (closable_clearance), the middle of those (one pair's least gap
// falls short of it where its surfaces meet on a slant, or exceeds it where
// they stood off as drawn); else, where the contacts share one (above), c.
// Deterministic; pure.
double assembly_clearance(const std::vector<ContactGap>& contacts);

// The even gap across which two parts' surfaces face each other where they
// meet (metres; absent where too few faces meet). The least gap of a pair is
// no clearance where it was drawn overlapping or nearly touching at one spot
// (a screw head, a rib) while the faces that guide it stand the clearance
// apart, and between surface samples a few millimetres apart it does not show
// a clearance of one millimetre at all. Here both surfaces are sampled, at
// kFacingSamples points each, where their boxes overlap (grown by
// kFacingReachShare of the smaller part's box diagonal); each point of `a`
// whose nearest point of `b` lies within that reach on a face turned against
// its own (normals at least kFacingAgainstCos apart) gives the distance to it
// along its own outward normal (negative: they overlap there), which on two
// faces side by side is their gap wherever along them the samples fell. The
// middle of those distances, where at least kMinFacingPoints points give
// one; a clearance wider than the reach is not seen. Deterministic (seeded
// samples); pure.
inline constexpr std::size_t kFacingSamples = 4000;
inline constexpr double kFacingReachShare = 0.05;
inline constexpr double kFacingAgainstCos = 0.94;  // about 20 degrees
inline constexpr std::size_t kMinFacingPoints = 20;
std::optional<double> facing_clearance(geometry::MeshRef a, geometry::MeshRef b);

// facing_clearance(a, b) for a caller that reads only a clearance more than
// `floor`: the same value wherever some of the two parts' faces could stand
// `floor` or more across, and none where no faces could (told from the faces
// alone, before either part is sampled), every clearance of none being one
// of `floor` or less. Deterministic; pure.
std::optional<double> facing_clearance_over(geometry::MeshRef a, geometry::MeshRef b, double floor);

// The gap across which two parts' faces stand apart where they face each
// other: as facing_clearance, but the reach is `reach_share` of the smaller
// part's box diagonal and only the pairs more than kTouchingGap across count
// (their middle, where at least kMinFacingPoints give one). Faces drawn
// sunk into each other (a slider's foot in its slot) stay sunk whatever
// clearance the rest was exported with, and where they are many they hold
// the middle of all pairs at nought or below; the faces standing the
// clearance off still read it. Deterministic (seeded samples); pure.
std::optional<double> facing_clearance_apart(geometry::MeshRef a, geometry::MeshRef b, double reach_share);

// Whether a facing clearance is one to close: more than kTouchingGap and at
// most kClearanceMaxShare of the smaller part's box diagonal `smaller`.
// Faces drawn touching read a facing clearance of nought, not their samples'
// spacing, so no share of the part bounds it from below as it bounds a
// least gap (closable_clearance).
bool closable_facing_clearance(double clearance, double smaller);

// How evenly a part lies about a line (through `point` along `axis`): over
// kCentringDirections directions across the line, the least ratio of the
// part's reach from the line one way to its reach the opposite way (its
// vertices' farthest extent each way). A drum, a flange or a gripper's palm
// centred on its line reads near 1; a lever hung from the line at one end
// (a link's eye on its pivot) reads its eye's radius over its length; a part
// beside the line, not across it, 0 (so does an empty mesh). The reaches
// are those of the mesh's vertices, so a finer cut of the same surface reads
// the same. Deterministic; pure.
inline constexpr std::size_t kCentringDirections = 8;
double centring_about(geometry::MeshRef mesh, const geometry::Vec3& point, const geometry::Vec3& axis);

// A pair standing a clearance apart in a drawing whose other parts touch
// is read seated back across its gap only about a line both parts lie
// about at least this evenly (centring_about): the line crosses the middle
// half of each part's width every way (infer.cpp).
inline constexpr double kSeamCentring = 1.0 / 3.0;

// Whether some line within `within_deg` of `way` may be one both parts lie
// about at least kSeamCentring evenly (centring_about of each): false only
// where no such line exists, so a caller that keeps a line only then need
// not look for one. About a line that passes, each part reaches at least a
// quarter of its width each way along every one of the test's directions
// across it, so the middle halves of the two parts' extents meet along each.
// The directions across a line within `within_deg` of `way` lie within that
// angle of the plane across `way`, and any arc of them at least the test's
// spacing (half a turn over kCentringDirections) over cos(within_deg) wide,
// in azimuth about `way`, holds one of the test's directions. So where, through such an arc and that far either side of the
// plane, the two middle halves stand apart along every direction, no line
// passes. Read on a grid of directions (kCentringAzimuths round half a turn,
// kCentringTilts across the plane), a cell counting only where the middles
// stand apart at its centre by more than the most its vertices' extents can
// move within it. Deterministic; pure; true for an empty mesh or a way of no
// length (nothing is ruled out).
inline constexpr std::size_t kCentringAzimuths = 60;
inline constexpr std::size_t kCentringTilts = 8;
bool may_centre_both(geometry::MeshRef a, geometry::MeshRef b, const geometry::Vec3& way, double within_deg);

// The rigid move that seats a part back on its parent across a seam drawn
// open. An assembly drawn apart at its joints (an exploded view, a robot
// exported with its links standing off) moves whole parts, not surfaces: the
// faces that lay on each other across the joint (a housing on its flange, a
// hub on its seat) stand an even gap apart along one direction, while faces
// round the joint's line slide along themselves and stay close. Growing both
// surfaces (grown_by) closes an offset clearance, not such a seam: the faces
// round the line then cross each other. Here both surfaces are sampled, at
// kFacingSamples points each, where their boxes overlap grown by kSeamReach
// `clearance`s (the assembly's own clearance, not a share of the part, so a
// seam as wide as the assembly's others is seen on a small part too); each
// point of `child` whose nearest point of `parent` within that reach lies on
// a face turned against its own (kFacingAgainstCos) gives its distance to it
// along its own outward normal. The seam is the points whose distance lies
// within kSeamBand of `clearance` (between it over and times 1 + kSeamBand):
// at least kMinFacingPoints of them, their normals turned one way (their mean
// at least kSeamOneWay long: a flat ring or disc across the joint, not a
// bore's wall round it, whose normals cancel), and no point of the child
// whose normal runs within kSeamSideCos of that way facing the parent nearer
// than kSeamNearShare of the seam's gap (the seam is where the parts stand
// nearest that way: moving across it drives nothing into the parent). The
// move is the seam's middle distance along its mean normal, from the child
// towards the parent. Of the seams (windows of gaps within kSeamEven of one
// another, fullest first) that pass, none driving more than kSeamDrivenShare
// of the child's points into the parent beyond what the drawn pose does, the
// one that drives the fewest in, a sparser one taken over a fuller one only
// where it drives fewer by more than that share (a point or two is the
// samples' noise: a socket's rim beside the seam). Absent where no seam shows. Deterministic (seeded
// samples); pure. A window whose normals fall short of one way is read by its
// flat core, the normals within kSeamSideCos of its mean, where those are most
// of it: a flat ring edged by a fillet, or a second face at the same gap
// another way.
inline constexpr double kSeamReach = 2.0;
inline constexpr double kSeamBand = 0.5;
inline constexpr double kSeamEven = 0.1;
inline constexpr double kSeamDrivenShare = 0.02;
// Largest angle between a line read on a pair seated back and the move.
inline constexpr double kSeamAxisDeg = 15.0;
inline constexpr double kSeamOneWay = 0.9;
inline constexpr double kSeamSideCos = 0.94;
inline constexpr double kSeamNearShare = 0.5;
std::optional<geometry::Vec3> seam_closing(geometry::MeshRef child, geometry::MeshRef parent, double clearance);
// Every move of the seams that pass, the one seam_closing gives first and
// the rest fullest first: a part drawn apart at two joints of one chain may
// face its parent across two seams of one gap. Empty where none shows.
std::vector<geometry::Vec3> seam_closings(geometry::MeshRef child, geometry::MeshRef parent, double clearance);
// Whether the unit line `line`, read on a child seated back by `move`, lies
// within kSeamAxisDeg of the move either way: the move slid the child along
// it, so it is the drawn pair's line too.
bool lies_along_move(const geometry::Vec3& line, const geometry::Vec3& move);

// The gap a pair's own seam stands open by, where that is not its least gap:
// a joint drawn apart along its line by more than the assembly's clearance
// (a link slid off its flange by a good share of its size) may still touch
// at one spot, a rim or an edge the slide carried along the other part,
// while the faces that lay on each other across the joint stand one even gap
// apart. Both surfaces are sampled where their boxes overlap grown by `most`
// (as seam_closing samples them); of the child's points whose nearest parent
// point within that reach faces them (kFacingAgainstCos), those whose
// distance across lies above `least` and at most `most` give the gaps; the
// fullest window of gaps within kSeamEven of its smallest whose normals are
// turned one way (their mean at least kSeamOneWay long: a flat ring or disc
// across the joint, not a wall round it) is the seam, its middle gap the
// answer. Absent where no such window of at least kMinFacingPoints shows.
// Only a gap: whether the child may be seated back across it is
// seam_closing's to say. Deterministic (seeded samples); pure.
std::optional<double> own_seam_gap(geometry::MeshRef child, geometry::MeshRef parent, double least, double most);

// The interface band's axis (interface_axis with `evidence`) of a pair drawn
// apart along its joint's line: read with the child moved by seam_closing at
// `clearance`, and kept only where it lies within kSeamAxisDeg of the move,
// so the line is the drawn pair's too (the move slides the child along it).
// Absent where no seam shows or the band gives no such axis.
std::optional<InterfaceAxis> seated_interface_axis(geometry::MeshRef child, geometry::MeshRef parent,
                                                   double clearance, BandEvidence evidence);

// The clearance a pair that shows no joint as drawn is read closed by. Two
// parts drawn apart (a bore round its boss, a skirt over its seat) may still
// meet at one spot, a rib, a screw head, an edge the offset carried through
// the other's wall, so their least gap reads a touch while the faces that
// make the joint stand an even gap apart: their facing clearance (above)
// where that is a clearance by the parts' own size (closable_clearance: more
// than kClearanceMinShare and at most kClearanceMaxShare of the smaller
// part's box diagonal). Else the least gap between surface clouds of
// kCloudSamples points (as the contact tree measures it) where that is one:
// two round ends facing each other across a gap wider than the facing reach
// (a roll joint whose housings were drawn a centimetre apart) face no even
// gap the samples see. Absent for parts drawn touching (a facing clearance
// and a least gap of nought) or standing well off. Deterministic; the least
// gap, of a's cloud against b's (a the child, as exported_clearance measures
// a joint's pair), is read from and kept in its memo (below).
// `least_gap`, where given, is that least gap as the caller has it already
// (the contact tree's measure of the pair: the least distance between the
// same two clouds, which reads the same whichever cloud it is taken from), so
// the clouds are not sampled again.
std::optional<double> pair_clearance(geometry::MeshRef a, geometry::MeshRef b,
                                     std::optional<double> least_gap = std::nullopt);

// The clearance an assembly was exported with, read from its joints' pairs
// (parts by name, of repeated names the last): each pair's least gap between
// surface clouds of kCloudSamples points (as the contact tree measures it),
// read by assembly_clearance; 0, read as drawn, where it finds none.
// Deterministic.
double exported_clearance(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

// The least gap between the surface clouds of `child` and `parent`
// (kCloudSamples points each, as the contact tree and exported_clearance
// measure a pair): the least distance between the two clouds, the number
// features::pair_distance gives for the two meshes, read from the memo below
// where a pass has measured the pair already and kept in it otherwise.
// +infinity where either cloud is empty.
double pair_least_gap(geometry::MeshRef child, geometry::MeshRef parent);

// Each pair's least gap is remembered per process by both parts' contents
// (the passes that read the clearance ask it of much the same pairs);
// clear_exported_clearance_memo forgets them (the end of the joint stage).
void clear_exported_clearance_memo();

// Each part's surface cloud as the contact tree measures it (kCloudSamples
// points; its vertices where it has no faces), made when first asked and
// kept. Holds a reference to `parts`, which must outlive it unchanged.
class PartClouds {
 public:
  explicit PartClouds(const std::vector<AssemblyPart>& parts) : parts_(parts) {}
  const geometry::Points& operator()(std::size_t part);

 private:
  const std::vector<AssemblyPart>& parts_;
  std::map<std::size_t, geometry::Points> clouds_;
};

}  // namespace kinemora::joints
