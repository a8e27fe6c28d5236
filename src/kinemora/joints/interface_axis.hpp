#pragma once
// The turning axis two parts share where they meet, read from the local
// symmetry of the geometry next to their interface.
//
// Arm links meet at round flanges, coplanar discs or rings, often with no
// shaft inside and neither part round as a whole: what turns onto itself is
// the band of each part next to the other. interface_axis measures it the
// way the whole-part test measures a part, on that band only:
//  1. The band of a part is its surface within `band` of the other part's
//     surface above their smallest gap (overlap counts as contact), band =
//     kBandFraction of the smaller part's box diagonal. Both parts are
//     sampled (seeded) only inside the overlap of their boxes grown by the
//     band.
//  2. A direction's score is the root mean square distance from the band
//     points, turned about the line along it (through the centre of the
//     circle fitted to the band seen along it) by each of kBandAnglesDeg, to
//     an independent sample of the same part near the interface, divided by
//     the same for the points not turned: about 1 for a surface of
//     revolution, the more the less symmetric.
//  3. The directions the interface shows are scored on a thinned band: the
//     principal directions of the points and of the normals of the band,
//     of its contact patch (the points nearest the other part: a flange's
//     ring across its axis, a bore's wall round it), and the same of the
//     other part's band and patch. The best few distinct ones are refined
//     by a shrinking pattern search, one at a time, until one passes the
//     band's own test below. Only where one passed it and the axis then
//     failed the tests further on is the band swept as well:
//     kSearchDirections directions over the half sphere (and the band's
//     principal directions), the best few refined (a seed next to one
//     refined already, or to where it ended, is not refined again).
// The child's band is searched first, then the parent's, each at the
// widths of kBandScales in turn, one after the other; a band's axis
// counts when its score is at most kBandScoreTol and at most kBandContrast
// times the score of the better of two perpendicular axes through the same
// centre (the band is round about this axis and not about any other), and
// its normals must meet the axis (tangential_normal_rms at most
// kBandTangentialTol: flat walls round it are a peg, not a bearing). Where
// all its normals miss that, its walls alone (the points wall_share counts
// below) may meet it instead, for both bands of this plain test (not for
// BandEvidence::One or Housing), where the part is drawn there as a coarse
// export draws a round wall: most of the area of its faces in the band that
// lean between a wall and a face across the axis on faces whose corners
// span at least 22.5 degrees about it (the edge of a rim drawn with at most
// 16 sides, cut into broad triangles each facing its own way round the
// axis), and most of its wall faces' area on faces whose corners stand at
// one distance from the axis (within 6 %: the sides of a round wall, the
// circle through their corners centred on the axis), the walls alone then
// meeting it as an octagon's do or better (0.228). A flat-sided peg's
// walls miss the axis all the same.
//
// The other band's score about that axis, all its points read against
// kOtherReadSamples points of the other part's surface inside the region (its
// faces cut to the region's box, so the score reads the surface there however
// finely it is cut), must be at most
// kOtherBandScoreTol and its walls must meet the axis too (both parts are
// round there: a flat face next to a round part is round only where the
// round part bounds it), or, where its band also takes in straight sides
// (the rounded end of a link running on into the link), its own sharp edges
// next to the round part must draw an arc of at least kMinRimArcDeg about
// the axis (a square end lying on a round housing draws none). When it is within
// kBandScoreTol, the axis is refined on both
// bands together (kept when it moves less than 10 degrees); then, when the
// child's contact patch is flat, its normal replaces an axis near it.
//
// Where the child's band gives an axis, the parent's band is read too (the
// directions the interface shows, refined, no sweep), and its own axis is
// taken instead when it lies at least 10 degrees away, passes the band's own
// test, shows more round wall about itself (wall_share below) than the
// child's band shows about the child's axis, and scores no worse: the band
// with the fuller wall decides, whichever side it is. The pair already turns
// then, so the child's band is held about that axis only to the housing
// test's tolerances (kHousingOtherScoreTol, kHousingOtherTangentialTol).
//
// What the caller weighs besides the axis: `wall_share` (child) and
// `other_wall_share` (parent), the share of each band whose normal runs
// across the axis (|cos| < 0.34): a rim, collar or housing wall round the
// axis. A part seated flat on a larger plate has such a wall; the plate has
// none (its band is flat), so a glued round boss shows a rim on one side
// only.
//
// Units metres, world frame; axis of canonical sign (largest component
// positive). Deterministic: seeded samples, ties to the earlier direction.
// Absent when the boxes do not meet within the band, either mesh has no
// faces, a band has fewer than kMinBandPoints points, or no band passes.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kinemora/content_digest.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kBandFraction = 0.08;
// Band widths tried in turn, as shares of kBandFraction.
inline constexpr std::array<double, 2> kBandScales{1.0, 0.5};
inline constexpr std::array<double, 4> kBandAnglesDeg{25.0, 50.0, 115.0, 160.0};
inline constexpr std::size_t kSearchDirections = 240;
inline constexpr std::size_t kMinBandPoints = 40;
inline constexpr double kBandScoreTol = 3.5;
inline constexpr double kBandContrast = 0.45;
// Largest score of the other part's band about the axis one band gave.
inline constexpr double kOtherBandScoreTol = 5.0;
inline constexpr std::size_t kOtherReadSamples = 2500;
// Largest tangential_normal_rms of the band about the axis: an octagon's
// walls (0.228) pass, a hexagon's (0.305) and a square's do not.
inline constexpr double kBandTangentialTol = 0.25;
// The same for the one band that must give the axis when the caller
// already knows the pair turns (BandEvidence::One): still short of a
// hexagon's.
inline constexpr double kNamedBandTangentialTol = 0.28;
// Least arc (degrees) of the other part's own edge circle about the axis
// that makes its band round there when its walls do not: a third of a turn
// (the straight edges of a polygon reach a few degrees each).
inline constexpr double kMinRimArcDeg = 120.0;
// The contact patch (a band this share of the usual width) whose thickness
// is at most kFlatPatchTol of its breadth is flat; its normal replaces an
// axis within kPatchSnapDeg of it.
inline constexpr double kPatchBandScale = 0.25;
inline constexpr double kFlatPatchTol = 0.2;
inline constexpr double kPatchSnapDeg = 8.0;

struct InterfaceAxis {
  geometry::Vec3 axis;    // unit, canonical sign
  geometry::Vec3 center;  // a point of the axis line: the fitted circle's centre (BandEvidence::One: see there)
  double score = 0.0;     // of the band that gave the axis
  double wrong = 0.0;     // the better perpendicular axis' score, same band
  double wall_share = 0.0;        // child band
  double other_wall_share = 0.0;  // parent band
  bool from_parent = false;       // the parent's band gave the axis
};

// What interface_axis asks of the band that did not give the axis: Both,
// its score and its walls or rim as above (its walls alone where the band
// that gives the axis is a ball's, see One); One, its score alone, and of the
// band that gives it walls within kNamedBandTangentialTol (a caller that
// already knows the pair turns, from the child's name, and needs the axis
// only; the line's point is then the centre that band turns onto itself
// about best, searched from the fitted circle's across the axis, which a
// band reaching round the joint on one side only does not pull), and that
// band no ball's (on one sphere, spread over at least half its height along
// the axis: round about every line through its centre, it shows none, and
// nothing else here reads the direction); Housing,
// for the joints of arms and limbs whose links meet at round housings and
// flanges rather than at a shaft: the band that gives the axis
// may mix its round walls with the flat faces, fillets and bolt heads round
// them (walls within kHousingTangentialTol), and the other band must turn
// onto itself about the same line (score within kHousingOtherScoreTol) with
// walls that meet it (within kHousingOtherTangentialTol); no rim arc stands
// in for those walls. The line's point is then, as for One, the centre the
// band that gives the axis turns onto itself about best (what of the housing
// the band takes in, and so its fitted circle, follows how far the joint is
// turned).
enum class BandEvidence { Both, One, Housing };
inline constexpr double kHousingTangentialTol = 0.3;
inline constexpr double kHousingOtherScoreTol = 8.0;
inline constexpr double kHousingOtherTangentialTol = 0.3;

std::optional<InterfaceAxis> interface_axis(geometry::MeshRef child, geometry::MeshRef parent,
                                            BandEvidence evidence = BandEvidence::Both);

// While one lives on a thread, the bands interface_axis makes or finds on
// that thread are held by it (the last pair's, at each band scale), so that
// a second test of the same pair (the housing test after the plain one)
// reads them even where other threads' pairs have pushed them out of the
// shared bands memo. Bands depend only on the pair, so the answers are the
// same. Holds are not nested; one made while another lives holds nothing.
class BandsHold {
 public:
  BandsHold();
  ~BandsHold();
  BandsHold(const BandsHold&) = delete;
  BandsHold& operator=(const BandsHold&) = delete;

 private:
  bool owner_ = false;
};

// While one lives on a thread, what interface_axis and the translate
// memos (TranslateFailures) make there of this one pair alone, the digests
// of its four arrays and its placement, is made once and read again by the
// pair's later tests (the housing test, the nested test's failures) rather
// than made afresh for each. Both meshes must outlive the hold unchanged. It
// answers only for these very arrays, child and parent in that order: a
// moved copy of the child, or the pair asked the other way round, is
// measured as without it. Holds nest: one made while another lives on the
// thread (a pair weighed there while it waits on another's search) stands
// in for it until it ends. The answers are those made without a hold.
class PairHold {
 public:
  PairHold(geometry::MeshRef child, geometry::MeshRef parent);
  ~PairHold();
  PairHold(const PairHold&) = delete;
  PairHold& operator=(const PairHold&) = delete;

  struct Held;

 private:
  std::unique_ptr<Held> held_;
};

// The wall shares of the two bands about a given axis (an axis found some
// other way, such as the child's whole-part axis): {child, parent}. Absent
// under the same conditions as interface_axis' bands.
struct BandWalls {
  double child = 0.0;
  double parent = 0.0;
};
// One part's band next to the other (steps 1 of interface_axis) with the
// face normal under each point, for a band kBandFraction * `width_scale` of
// the smaller diagonal wide. A patch (`width_scale` below 1) reads across a
// clearance too: it reaches the least gap further again (at most
// kBandFraction of the smaller diagonal), since parts exported apart, or drawn
// overlapping and so nearer where they overlapped, meet on faces up to about
// twice their least gap apart.
struct InterfacePatch {
  geometry::Points points;
  std::vector<geometry::Vec3> normals;
};
std::optional<InterfacePatch> interface_patch(geometry::MeshRef self, geometry::MeshRef other, double width_scale);
// interface_patch(self, other, width_scale) where keep(patch) holds, else
// none: the same answer as testing the patch interface_patch gives, for a
// caller that refuses most patches (the other part's band, which a patch
// needs, is looked for only once keep has taken it). `keep` may be asked
// more than once of one patch.
std::optional<InterfacePatch> interface_patch_where(geometry::MeshRef self, geometry::MeshRef other,
                                                    double width_scale,
                                                    const std::function<bool(const InterfacePatch&)>& keep);

std::optional<BandWalls> band_walls(geometry::MeshRef child, geometry::MeshRef parent, const geometry::Vec3& axis);

// The kind of the pair's geometry relative to its own box (both meshes'
// faces and vertex counts, the pair's box and the child's box in it, on a
// coarse grid): the same for two pairs that are translates of each other,
// also as the mesh reader places them, in single precision. The band memo
// below looks a translate up by it and tells pairs of one kind apart by their
// vertices. Absent when the pair has no finite, positive size.
std::optional<ContentDigest> pair_placement(geometry::MeshRef child, geometry::MeshRef parent);

// The two waves in which pairs are best measured side by side: the first
// pair of each placement kind (pair_placement; a pair without one is a kind
// of its own), then the rest, so that a translate finds what the first of
// its kind left in the band memo instead of searching beside it. pair_of(k)
// gives pair k as (child, parent), or none for a pair not measured at all.
// Placements are read side by side; each wave keeps the pairs' order.
struct PlacementWaves {
  std::vector<std::size_t> first;
  std::vector<std::size_t> rest;
};
using PairOf = std::function<std::optional<std::pair<geometry::MeshRef, geometry::MeshRef>>(std::size_t)>;
PlacementWaves placement_waves(std::size_t count, const PairOf& pair_of);

// Pairs on which some other measure made from the pair alone clearly found
// nothing, remembered so that their translates (pair_placement, then every
// vertex as near as the band memo's translates) are not measured again: the
// same reasoning as the band memo's failures, for a measure that keeps its
// own. `seen` tells apart pairs of one placement whose measure read different
// things (the measure's own digest of what it kept, such as which of its
// sampled points), so a translate is taken only where it read the same.
// Thread-safe; bounded as the band memo's failures are.
class TranslateFailures {
 public:
  TranslateFailures();
  ~TranslateFailures();
  TranslateFailures(const TranslateFailures&) = delete;
  TranslateFailures& operator=(const TranslateFailures&) = delete;
  bool holds(geometry::MeshRef child, geometry::MeshRef parent, const ContentDigest& seen) const;
  void insert(geometry::MeshRef child, geometry::MeshRef parent, const ContentDigest& seen);
  void clear();

 private:
  struct Memo;
  std::unique_ptr<Memo> memo_;
};

// A digest of one mesh's vertices and faces, for a memo keyed by that mesh
// alone; where its arrays are a PairHold's, made from the digests the hold
// keeps of them rather than read again.
ContentDigest mesh_content_digest(geometry::MeshRef mesh);

// A digest of both meshes' vertices and faces and the sampling seed: all a
// measurement made from the pair alone depends on, to key a per-process memo
// of it (the band memo keys its entries from the same digests).
ContentDigest pair_content_digest(geometry::MeshRef child, geometry::MeshRef parent);

// The axis search of each band is remembered per process (keyed by both
// meshes' contents, the band scale, the side and the sampling seed), so the
// name promotion reuses the classifier's. A band that clearly gave no axis is
// remembered by the pair's geometry relative to its own box as well, so a
// translate of the pair (identical parts meeting the same way elsewhere in
// the assembly, every vertex within a few single-precision steps at the
// largest coordinate) is not searched again; an axis is always searched for
// in the pair's own coordinates. clear_interface_axis_memo forgets both (tests, and
// the end of the joint stage).
void clear_interface_axis_memo();

// Band searches made in this process so far (an answer from a memo makes
// none), for tests and benchmarks.
std::size_t interface_axis_searches();

}  // namespace kinemora::joints
