#pragma once
// The knuckle of a finger or linkage: two parts pinned together about one
// line, found from round surfaces on both sides of their meeting zone.
//
// Rule: where two links of a finger or a gripper's linkage are pinned, both
// carry round surfaces about the pin's line inside the zone where they meet:
// a bore for the pin, a boss in a fork, the rounded end of a phalanx. Such
// surfaces on ONE part prove little (a fillet, a screw hole); the same line
// carrying round surfaces on BOTH parts is what an engineer reads as a
// knuckle. The line must be the only one of its direction the two parts
// share: two or more parallel shared lines are a bolt pattern, which holds
// parts rigidly.
//
// Method, per part: the triangles inside the meeting zone (the overlap of
// the two parts' boxes, grown by a margin) are the zone's surface. A flat
// piece of it (facets joined across shared edges in one plane, read whole
// where the zone's edge crosses it) each of whose triangles reaches at most
// one of its corners is a facet cut finer, and is read as its outline's
// corners triangulated, as it was drawn: every vote below (the directions,
// the centres, the arcs) then counts the surface, not the pieces it was cut
// into. Both
// boxes are measured along the larger part's own frame: the world's axes
// where the part is drawn square to them, else the axes of its least box,
// so a posed limb's pair meets in the zone it meets in drawn (the compound
// test's lines across a hinge, and the bored-fork reading, keep the world
// boxes). Curved
// surface shows where the normals of nearby triangles differ by a few
// degrees: the cross product of two such normals is the direction of the
// curvature's axis, and directions are voted by area. For each voted
// direction, the triangles whose normals lie across it are seen in the plane
// across it: the normal lines of a round wall all pass through its centre,
// so the meeting points of neighbouring normal lines vote for centres. A
// centre's round walls are the triangles whose normal lines pass through it,
// grouped by radius; a wall's arc is the share of the turn its triangles
// cover. Between the two parts, a centre of one direction that both parts
// carry, each with a wall of at least kKnuckleMinArcDeg of arc, is a shared
// line; the best shared line (the smaller of the two arcs, then the larger,
// each part's arc the widest of its walls about the line or about another
// line of the direction whose wall encircles it: one pin voted as two
// centres a little apart counts its full rings; then its own arcs) is the
// knuckle's axis (where the best line's walls themselves, their normals
// lying across one direction within a degree, turn about a direction 2 to
// 15 degrees from the voted one, as a pin posed off the world's axes read
// along a neighbouring surface's vote does, that direction replaces the
// vote and the lines are read again), unless another shared line of the
// same direction lies apart from it (a bolt pattern; a line whose wider
// wall encircles the best one, its radius larger than the distance
// between them, is the same housing's wall fitted off its centre and does
// not count, nor does a line that one part wraps less than kPatternBoreArcDeg
// whose walls are not of the best line's size on both parts, within
// kPatternRadiusRatio: a screw through both parts passes a bore in each,
// whatever its size, and the holes of one bolt pattern are alike, while a
// boss or an eye beside a pin that the other part only edges is another
// feature, and the arc that edge draws about it changes as the pin turns),
// or the line
// lies along an elongated part's length (its own shaft, a cap on its end),
// or both parts are round about a line across it through the same point
// too (a ball, not a pin), unless the walls about the line across are of
// another radius than each part's own walls about the line (beyond
// kBallRadiusTol on either part) and both parts' walls about the line turn
// at least kCompoundMinArcDeg: full rings, the next housing of a compound
// joint, as a hip's or a wrist's axes meet in one point. A line kept whose
// wider wall is a full ring (kHousingWiderArcDeg) and whose other wall is
// not is re-aimed along the ring's own axis, read from its normals alone (a
// drafted pocket's too), where the other wall turns about no direction of
// its own nearer the vote and about the ring's axis the ring stays full and
// the other wall turns at least kHousingOtherArcDeg: a full round pocket
// names its line where a partial wall drew the vote to a tilt. Where the boxes'
// meeting shows no such line and the parts stand a clearance apart there
// (the least distance between their vertices in the zone, more than zero and
// at most a tenth of the smaller part's diagonal: meshes exported a few
// millimetres apart at their joints), the zone's margin is grown by that
// clearance, since a socket's wall then reaches round the part it holds
// beyond where the boxes overlap; a line found there counts only where the
// two walls face each other across the clearance: over the bins both walls
// reach (at least half the narrower one's), one stands inside the other (in
// all but a tenth of them), the median gap at most three clearances, and the
// middle half of the gaps spread by no more than the median gap and two
// centre cells. Where neither shows a line, the
// smaller part is looked at once more with
// its surroundings (its box grown by its diagonal): a small boss held in a
// fork, whose cheeks lie beside it along the pin, outside the boxes'
// overlap. That second look counts only where the larger part carries
// round walls about the line on both sides beyond the smaller part's ends
// (the fork's two cheeks).
//
// Frames and units: metres, the assembly's world frame; the axis is unit
// with its largest-magnitude component positive. Lengths scale with the
// meeting zone, so the test is the same for a hand and for a crane.
// Determinism: no sampling; every tie is broken by triangle order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceKnuckle = "geometric:knuckle-axis";
// Least arc of a round wall about the shared line, on each part.
inline constexpr double kKnuckleMinArcDeg = 150.0;
// Least arc of the shorter wall about a coarse pin's line where the other
// part's wall turns kKnuckleMinArcDeg (turn_coarse_knuckles): a third of a
// turn.
inline constexpr double kCoarseOtherArcDeg = 120.0;
// Largest ratio between the wall radii of two parallel shared lines, part by
// part, for them to count as holes of one bolt pattern.
inline constexpr double kPatternRadiusRatio = 1.5;
// Least arc (degrees) each part's wall turns about such a line for it to
// count as a bolt whatever its size: half round, a bore rather than an edge.
inline constexpr double kPatternBoreArcDeg = 180.0;
// Round walls about a line across the pin within this share of the pin
// walls' radius are one sphere with them.
inline constexpr double kBallRadiusTol = 0.25;
inline constexpr double kCompoundMinArcDeg = 300.0;
// The least arc of the other part's wall about a compound joint's next
// line (axes_across).
inline constexpr double kCompoundOtherArcDeg = 300.0;
// Confidence of a knuckle hinge: kKnuckleBaseConfidence plus up to
// kKnuckleArcConfidence for full turns on both sides; below the review
// gate's auto-accept level either way.
inline constexpr double kKnuckleBaseConfidence = 0.6;
inline constexpr double kKnuckleArcConfidence = 0.15;

// Which facets make a round wall about a voted centre. `within_cells`: every
// facet whose normal line passes the centre within two centre cells (or 5% of
// the radius), what the limb and mirror re-hangs, the fork look and the rules
// built on the test read. Near the centre that tolerance passes a facet
// whichever way it faces, and a finer cut of the same surface puts more
// facets there, until a flat face or a corner near a voted centre rings it
// (a square rib beside a pin reads as a second, bolt-like line; a flat web
// reads as a pin across the true one). `facing`: the facets must also face
// the centre within kKnuckleFacingDeg, so a wall is round however finely it
// is cut. The knuckle hinge itself (knuckle_prediction) reads the zone where
// the boxes meet with `facing`.
enum class KnuckleWalls { within_cells, facing };
inline constexpr double kKnuckleFacingDeg = 20.0;

struct KnuckleAxis {
  geometry::Vec3 axis;    // unit, canonical sign
  geometry::Vec3 point;   // a point of the line, in the meeting zone
  double child_arc_deg;   // the child's best wall arc about the line
  double parent_arc_deg;  // the parent's
  double child_radius = 0.0;   // radius of the child's widest wall about the line
  double parent_radius = 0.0;  // the parent's
  double child_outward = 0.0;   // its facets' mean turn away from the line (1 out, -1 in)
  double parent_outward = 0.0;  // the parent's
  double child_along = 0.0;     // its mean height along the axis (world)
  double parent_along = 0.0;    // the parent's
};

// The shared pin line of the two parts, or none.
std::optional<KnuckleAxis> knuckle_axis(geometry::MeshRef child, geometry::MeshRef parent,
                                        KnuckleWalls walls = KnuckleWalls::within_cells);

// Whether some two facets of the mesh bend against each other as the
// neighbours on a curved surface do. Where neither part of a pair may curve,
// knuckle_axis finds no line between them (either way round), so a caller
// asking many pairs of the same parts can tell those from each part once.
// Pure.
bool may_curve(geometry::MeshRef mesh);

// Which parts of a list may curve (may_curve), each told once, when first
// asked, from any thread: an assembly of many parts asks each part of a
// dozen pairs, and of two inferences, the re-hang and the mirror search,
// which share one. The list must outlive it and keep its meshes unchanged.
class PartCurves {
 public:
  explicit PartCurves(geometry::MeshList meshes);
  // Whether it tells the parts of this very list: as many meshes, each of
  // the very arrays at its index (an equal copy is another list), so that
  // its answers by index are the list's.
  bool tells(geometry::MeshList meshes) const noexcept;
  // Those answers, or a list's own where `given` is absent or tells another
  // list: `own` then holds them for as long as the caller asks.
  static const PartCurves& of(geometry::MeshList meshes, const PartCurves* given, std::optional<PartCurves>& own);
  bool may_curve(std::size_t part) const;
  // Whether neither part may curve: knuckle_axis then finds no line between
  // them, either way round, nor knuckle_prediction a pin.
  bool both_flat(std::size_t a, std::size_t b) const { return !may_curve(a) && !may_curve(b); }

 private:
  geometry::MeshList meshes_;
  // Per part: 0 not yet told, 1 flat, 2 may curve. Two threads asking the
  // same part at once both tell it, alike.
  std::unique_ptr<std::atomic<std::uint8_t>[]> told_;
};

// Where the knuckle test refuses its best line only because other shared
// lines of the same direction lie apart from it (a bolt pattern): that line
// and a point of each other line of its direction, or none (the line was
// kept, or refused for another reason, or nothing was shared).
struct BoltedLines {
  KnuckleAxis best;
  std::vector<geometry::Vec3> others;
};
std::optional<BoltedLines> bolted_lines(geometry::MeshRef child, geometry::MeshRef parent);

// A round housing seated in a part that wraps only some of it: the line
// the knuckle test would give (the boxes' meeting zone only, with the same
// guards: no second line of the direction apart from it, none along an
// elongated part's length, no ball) where one part's wall about it turns
// at least kHousingWiderArcDeg and the other's at least kHousingOtherArcDeg
// (the best line the smaller arc, then the larger; but where another line
// crossing it within the bore has the same part's wall, of the same bore's
// radius, turning further, that one: a bore is a full ring only about its
// own line, and a slant across it rings less), or none; none too where the
// full ring's part is a ball there (round about a line across it through
// the same point too, at least kKnuckleMinArcDeg, at the ring's radius
// within two centre cells) and the other part's wall, on that sphere (its
// radius within kBallRadiusTol of the ring's), turns less than
// kKnuckleMinArcDeg: a ball is round about every line through its centre,
// and a cup's narrow rim names none of them. The walls' radii are in the record.
//
// `taken`: the lines of the parts' other turning joints. A line of the
// zone whose two walls are of one housing (the larger radius at most
// `taken.radius_ratio` times the smaller) and that runs along one of them
// (within kTakenLineDeg, the taken line passing inside the line's wider
// wall) is the housing of that joint, not of this one: a part between two joints whose axes cross in one point (a
// neck's pitch and yaw) carries both housings, and the part before it may
// wrap either as much; which of the two ranks first then turns on a bin of
// arc as the pair is posed. The angle allows for two readings of one line,
// the other joint's from its band and this zone's, each some degrees off
// on a coarse or turned part; two joints of one part on one line are no
// chain.
inline constexpr double kHousingWiderArcDeg = 300.0;
inline constexpr double kHousingOtherArcDeg = 60.0;
inline constexpr double kTakenLineDeg = 20.0;
struct TakenLine {
  geometry::Vec3 axis;   // unit
  geometry::Vec3 point;  // a point of the line
};
struct TakenLines {
  std::vector<TakenLine> lines;
  double radius_ratio = 2.0;
};
std::optional<KnuckleAxis> housing_axis(geometry::MeshRef child, geometry::MeshRef parent,
                                        const TakenLines& taken = {});
// The lines of the turning joints (revolute, continuous) of `joints` other
// than `j` that either of j's parts belongs to, as TakenLines with
// `radius_ratio`: their axes in the world (joints whose frame is turned are
// left out) through their origins. `j` is one of `joints`.
TakenLines turning_lines_beside(const std::vector<JointPrediction>& joints, const JointPrediction& j,
                                double radius_ratio = 2.0);

// The ring-shaped gap between a journal of one part and the bore of the
// other round it, about a line whose two walls' radii `line` records (its
// child_radius and parent_radius: the larger is the bore's, the smaller the
// journal's), in the meeting zone housing_axis reads. The bore is its part's
// widest wall about the line; the journal is read with its facets facing the
// line within kKnuckleFacingDeg (the near side of a part standing off the
// line has facets whose normal lines pass it within the centre cells, but
// few that face it). Bin by bin round the line where the journal's wall
// lies inside the bore's (at least three bins): `gap` the middle of the
// gaps, `spread` the width of the gaps between their kRadialSpreadTail and
// 1 - kRadialSpreadTail shares, `journal_deg` the journal wall's arc,
// `inner_facing` its facets' mean turn away from the line (1: outward, as a
// journal's; -1: inward, a bore's), `cell` the zone's centre cell (the
// faceting's scale). None where the walls do not meet so. Deterministic;
// pure.
inline constexpr double kRadialSpreadTail = 0.1;
struct RadialClearance {
  double gap = 0.0;
  double spread = 0.0;
  double journal_deg = 0.0;
  double inner_facing = 0.0;
  double cell = 0.0;
  bool child_inside = false;
  int bins = 0;
};
std::optional<RadialClearance> radial_clearance(geometry::MeshRef child, geometry::MeshRef parent,
                                                const KnuckleAxis& line);

// The shared pin line of the two parts about lines of one given direction
// only (where a linkage's other pins say which way its pins lie), or none:
// round walls of at least kKnuckleMinArcDeg on both parts about one line of
// that direction, and no second such line apart from it. `axis` is the
// direction made unit with the canonical sign.
std::optional<KnuckleAxis> knuckle_axis_along(geometry::MeshRef child, geometry::MeshRef parent,
                                              const geometry::Vec3& direction);

// Every line of the given direction that either part's round walls in the
// meeting zone centre on (at most a few per part, strongest first), with
// each part's widest wall arc about it (0 where it has none).
// `world_boxes` measures the zone along the world's axes, as drawn: the
// bored-fork reading, whose cheeks stand beside the boss outside the
// overlap of the pair's own boxes, was built on those.
std::vector<KnuckleAxis> round_lines_along(geometry::MeshRef child, geometry::MeshRef parent,
                                           const geometry::Vec3& direction, bool world_boxes = false);

// round_lines_along for one pair asked about several directions: the
// meeting zone does not depend on the direction and costs far more than
// reading a direction's lines in it, so it is measured once, on the first
// question (never where no question is asked). along(d) returns what
// round_lines_along(child, parent, d, world_boxes) does. One reader is
// asked from one thread; the meshes must outlive it. `clearance` widens the
// zone by that much every way: two parts standing that far apart, the faces
// they turn to each other across the gap.
class RoundLines {
 public:
  RoundLines(geometry::MeshRef child, geometry::MeshRef parent, bool world_boxes = false, double clearance = 0.0);
  ~RoundLines();
  RoundLines(const RoundLines&) = delete;
  RoundLines& operator=(const RoundLines&) = delete;
  std::vector<KnuckleAxis> along(const geometry::Vec3& direction);
  // The directions the child's (`child`), else the parent's, walls in the
  // zone curve about, strongest first (at most a few): where no joint names
  // a line yet, the lines each part's own walls could turn about.
  std::vector<geometry::Vec3> curving(bool child);

 private:
  void measure();
  struct Zone;
  geometry::MeshRef child_, parent_;
  bool world_boxes_;
  double clearance_;
  std::unique_ptr<Zone> zone_;  // set once measured; holds no meeting where the parts have none
};

// The line of `direction` about which the part's (`child`: the child's,
// else the parent's) wall in the zone is fullest (the first of equals), none
// where that wall's radius is not above zero or another line of the
// direction is wrapped at least kPatternBoreArcDeg by a wall of its size
// (within kPatternRadiusRatio) standing apart from it by more than the
// larger radius: the holes of a bolt pattern, which hold a part rather than
// turn it.
std::optional<KnuckleAxis> own_fullest_line(RoundLines& zone, const geometry::Vec3& direction, bool child);

// The next axes of a compound joint at a hinge already found (`axis`
// through `point`): lines across it that cross it, each with round walls
// on both parts (one turning at least kCompoundMinArcDeg, a housing about
// the line, the other at least kCompoundOtherArcDeg, the part turning
// inside it: full rings on both, as the knuckle test asks of a compound
// joint's pin), the knuckle test's guards kept (no second line of the
// direction apart from it, of whatever size, none along an elongated
// part's length, no ball: walls about the line across at the radius of each part's walls
// about the hinge), and none where both parts are round (at least
// kKnuckleMinArcDeg) about the line halfway between it and the next one
// across too: round every way across the hinge is a knob or a dome, no
// housing of one line. At most two, the second across both; strongest
// first. `point` in each record is where the line crosses the hinge's.
// `needs` loosens the walls asked where a ball end already says the joint
// has further axes (compound.cpp); `ball` (the part that ends in it) then
// drops the guards that tell a housing from a ball (walls of the hinge's
// radius, round every way across) and lets a line run along the ball part's
// own length (a foot rolls about its length), never along the other's. A
// ball's walls hold about most lines across the hinge, so the line is then
// read from where they do not: square to the middle of the widest stretch
// of the half turn across the hinge where no line holds, its edges bisected
// (the other part's length, a wall cut away), where that stretch is at
// least a few sweep steps wide; else the first line found.
enum class BallAt { none, child, parent };
struct AcrossNeeds {
  double wider = kCompoundMinArcDeg;
  double other = kCompoundOtherArcDeg;
  BallAt ball = BallAt::none;
};
std::vector<KnuckleAxis> axes_across(geometry::MeshRef child, geometry::MeshRef parent, const geometry::Vec3& axis,
                                     const geometry::Vec3& point, const AcrossNeeds& needs = {});

// Whether a line of direction `d` runs along a part's length: the part is
// elongated (its vertices reach at least twice as far along their principal
// direction as along the second) and `d` lies within 20 degrees of that
// direction, the test the knuckle guard applies.
bool along_part_length(geometry::MeshRef part, const geometry::Vec3& d);
// That principal direction of an elongated part (unit, as the solver signs
// it), or none where the part is not elongated so.
std::optional<geometry::Vec3> part_length_direction(geometry::MeshRef part);

// A REVOLUTE record about the knuckle line (origin: `interface` projected on
// it; full-turn limits; confidence as above; kSourceKnuckle), or none. None
// too where neither part's wall about the line turns more than
// kPatternBoreArcDeg and housing_axis finds a housing (a wall of at least
// kHousingWiderArcDeg) about a line more than kTakenLineDeg from it: half
// rings slantwise across a full housing are its outline where the pair
// meets, and the round-seat pass reads the housing. None either where both
// walls face away from the line, of one size (within the one-pin radius
// ratio), neither a full ring (kHousingWiderArcDeg), and the child lies
// wholly within a few of its wall's radii of the line: the round back of a
// finger sunk into the palm it is posed against, beside the palm's rounded
// edge, is the finger's own outside about its length, no pin and no bore.
std::optional<JointPrediction> knuckle_prediction(std::string_view parent_name, std::string_view child_name,
                                                  geometry::MeshRef child, geometry::MeshRef parent,
                                                  const Triple& interface);

// Every tree joint left fixed by default (default_fixed_pair) whose parts,
// not both B-rep, show a pin line once their walls' broad flat sides are
// read as a coarse polygon's: each side one facet at its middle, covering
// the turn its corners span (at most an octagon's side; a hexagon's beside
// a full ring of the other part about the same centre that is no ball's,
// where the side's corners stand on one circle), and sides meeting at an
// edge neighbours however broad, and an axis either part is drawn square to
// (the world's, or that of its least box) read too where it lies near a
// direction the walls vote (a few broad sides, each leaning its own way,
// vote several degrees beside their line). Hinged as
// knuckle_prediction hinges a pin; how many were turned. Asked only after
// every other reading left the pair fixed: on a finer cut, flat faces read
// so would outvote the line that its round walls or other evidence show.
// Where that finds no line, the pair is read once more asking the shorter
// wall for a third of a turn only (kCoarseOtherArcDeg; the wider still a
// knuckle's): a coarse export cuts a short wall to a few sides. That reading
// asks the two walls to be a pin in its bore (one faces out, the other, no
// narrower, faces in firmly) and the short wall to be a coarse cut (each of
// its facets turning several degrees), and refuses a line along
// another turning joint of either part (turning_lines_beside, as
// housing_axis's `taken` does): a part's housing about its other joint's
// line is that joint's. Where that finds none either, a small pin cut to a
// few sides: the walls read as a polygon's, a wall's facets that follow
// each other round a centre at most a hexagon's side apart one wall over
// the turn between them, every axis either part is drawn square to read as
// a direction, no ball's ring read so; kept only as a pin in its bore (one
// wall facing out, the other not, of one size) whose radius is at most a
// tenth of the smaller part's diagonal. Last, a fork whose cheeks keep only
// their holes' corners round a boss's ring: a line one part's wall rings
// full (the fullest about a direction it curves about, no bolt pattern, not
// along either part's length nor another turning joint's line) where the
// other part's vertices on faces square to it stand at the ring's radius
// on both sides of the ring along the line, surrounding it on each. After
// that, a coarse housing whose long facets vote no line: the corners of both
// parts' faces square to an axis either part is drawn square to ring one
// centre, each all round (vertex_rings.hpp), in a zone of at most a few
// hundred corners per part; not where a second such centre stands apart (a
// bolt pattern), both parts ring a line across through it at their rings'
// radii (a ball), or the line runs along either part's length or another
// turning joint's line.
std::size_t turn_coarse_knuckles(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
