#pragma once
// The mesh-symmetry joint classifier: from the child part's triangle mesh
// (and, when given, the parent's), whether one contact-tree edge is a hinge
// (REVOLUTE, with an axis and a hinge point) or rigid (FIXED), and the
// symmetry measurements behind it.
//
// Rule: a part hinged to its parent carries a mating region (boss, collar,
// bearing seat, flange) that is rotationally symmetric about the hinge axis.
// The tests look for it, in order:
//  1. whole-part symmetry: an axis from the principal moments of inertia (two
//     nearly equal moments), confirmed by rotating the part's surface sample
//     about the line through the centre of mass (measured above the sample's
//     own spacing) and by the part's normals meeting that axis;
//  2. local circularity: with the parent's mesh, the child's surface where it
//     faces the parent across a small gap is fitted with a circle about the
//     axis its normals leave free (contact_axis); without it, the surface near
//     the contact point is a near-circular ring about one of its principal
//     directions, confirmed by rotation (local_axis);
//  3. with the parent's mesh only: a block held on three sides by a longer
//     part (two opposite walls and a floor, channel_axis) slides along it
//     (PRISMATIC); else the bands of both parts next to their interface
//     turning onto themselves about one axis (interface_axis: round flanges,
//     coplanar discs and rings with no shaft inside), with a rim round the
//     axis on both sides, make a hinge.
// A whole-part axis alone does not make a hinge when nothing round holds the
// part (test 2 fails) and either the parent has no rim there (a round boss
// glued flat on a plate) or the part is no disc (a cap or ball on a rod's
// end), and the part carries nothing further (a column that carries a jib
// is a slewing mast): such a part stays FIXED for review. Whatever no test confirms stays
// FIXED; a child whose name reads as a linear actuator (name_is_linear) is
// held FIXED without looking at its geometry.
//
// Frames and units: metres, the assembly's world frame. Axes are unit
// directions whose sign is whatever the decomposition gives (made canonical:
// largest-magnitude component positive); a hinge and its negation are the
// same line. A revolute origin is the contact point projected onto the axis
// line; a FIXED origin is the contact point itself.
//
// Determinism: every surface sample is drawn from a generator seeded with
// kinemora::sample_seed() and private to the call, so the same meshes,
// contact point and assembly diagonal give the same result on every run and
// on any thread. Nothing is cached; every function is pure.
//
// Failures: an absent result ("no axis") is not an error; the classifier then
// falls back to FIXED. A degenerate child (flat surface without volume, no
// faces) has no whole-part axis and is judged by the local test alone. Errors
// that escape: ConfigurationError from a bad KINEMORA_SEED.
#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

// Rotation angles of the symmetry residual, degrees; none is a multiple of 90
// so that a square section never looks round.
inline constexpr std::array<double, 4> kSymmetryAnglesDeg{25.0, 50.0, 115.0, 160.0};
// Largest whole-part residual (fraction of the bounding radius) that confirms
// the whole-part axis.
inline constexpr double kWholeResidualTol = 0.02;
// Largest radial coefficient of variation of the contact neighbourhood that
// confirms a local axis; also the scale of the local confidence.
inline constexpr double kLocalCvTol = 0.12;
// Largest residual of the contact neighbourhood's rotation test.
inline constexpr double kLocalSymTol = 0.03;
// Largest normalised difference of two principal moments that counts as equal.
inline constexpr double kMomentEqualTol = 0.15;
// Share of the surface sample nearest the contact point forming its neighbourhood.
inline constexpr double kNeighborhoodFraction = 0.22;
// Points of the whole-part sample and of the neighbourhood's source sample.
inline constexpr std::size_t kSymmetrySamples = 400;
// Points indexed by surface_tree by default.
inline constexpr std::size_t kSurfaceTreeSamples = 2500;
// Axial length over diameter above which a part counts as elongated.
inline constexpr double kShaftAspectTol = 2.2;
// Share of the assembly diagonal below which a diameter counts as small.
inline constexpr double kShaftMaxDiameterFraction = 0.04;
// Limits of every revolute result, radians (a full turn either way).
inline constexpr double kRevoluteLimit = 3.14159;

// Largest tangential_normal_rms of the whole part's sample about its
// whole-part axis: between a 12-sided (0.152) and an 8-sided prism (0.228).
inline constexpr double kTangentialTol = 0.18;

// The contact-patch test (contact_axis), used in place of the neighbourhood
// test when the parent's mesh is known.
// Points drawn on the child's surface inside the contact region.
inline constexpr std::size_t kPatchSamples = 400;
// Width of the contact band above the smallest child-parent gap, as a share
// of the contact region's diagonal.
inline constexpr double kPatchBandFraction = 0.02;
// Smallest |cos| between the child's and the parent's surface normals for a
// point to count as touching (the two surfaces face each other).
inline constexpr double kFacingCos = 0.8;
// |cos| between a normal and the axis below which a point is on a wall
// (a cylinder about the axis), and above which it is on a face across it.
inline constexpr double kWallCos = 0.34;
inline constexpr double kFaceCos = 0.94;
// Shares of the patch: least on walls, most neither on walls nor on faces.
inline constexpr double kMinWallShare = 0.15;
inline constexpr double kMaxOtherShare = 0.15;
// Fewest wall points, and the smallest ratio of the two spreads of the wall
// normals around the axis (a ring, or at least a broad arc, not one flat wall).
inline constexpr std::size_t kMinWallPoints = 12;
inline constexpr double kMinWallSpread = 0.2;
// Largest radial coefficient of variation of the wall about the fitted
// circle: a 12-sided prism scores about 0.011, a 10-sided one 0.013, an
// octagon 0.023, a hexagon 0.041 and a square 0.108, a true circle 0; so
// from 10 sides on a section reads as round.
inline constexpr double kRoundCvTol = 0.015;

inline constexpr std::string_view kSourceFixedLinearBody = "geometric:fixed-linear-body";
inline constexpr std::string_view kSourceLinearGuide = "geometric:linear-guide";
// A guide is at least this many times longer than broad; the slide's confidence.
inline constexpr double kGuideElongation = 2.0;
inline constexpr double kGuideConfidence = 0.6;
inline constexpr std::string_view kSourceWholeSymmetry = "geometric:whole-symmetry";
inline constexpr std::string_view kSourceLocalCircularity = "geometric:local-circularity";
inline constexpr std::string_view kSourceFixedDefault = "geometric:fixed-default";
inline constexpr std::string_view kSourceInterfaceSymmetry = "geometric:interface-symmetry";
inline constexpr std::string_view kSourceFixedSymmetryOnly = "geometric:fixed-symmetry-only";
inline constexpr std::string_view kSourceHousingSymmetry = "geometric:housing-symmetry";
// A part's end sunk inside the part before it, round about one line there
// (nested_axis): 0.55 to 0.65 with the contrast against a cross axis.
inline constexpr std::string_view kSourceNestedSymmetry = "geometric:nested-symmetry";
inline constexpr double kNestedBaseConfidence = 0.55;
// A disc round in outline though not in surface (treaded_disc): left below
// the auto-accept cut; the wheel pass types it when it is a wheel.
inline constexpr std::string_view kSourceTreadedRim = "geometric:treaded-rim";
inline constexpr double kTreadedRimConfidence = 0.6;
// A round end part seated face to face on a coaxial round flange of its
// parent (coaxial_flange_rim): the hinge the symmetry-only test would leave fixed.
inline constexpr std::string_view kSourceFlangeRim = "geometric:flange-rim";
inline constexpr double kFlangeRimConfidence = 0.65;
// Largest axial width over radius of a part that counts as a disc.
inline constexpr double kDiscMaxWidthRatio = 1.0;
// Widest angle (degrees) between a line and a long part's length at which
// the line still runs along that length.
inline constexpr double kAlongLengthDeg = 20.0;
// Least span along its own axis over its largest radius about it of a part
// that counts as long (a rod or a limb's tube, not a drum).
inline constexpr double kLongSpanRatio = 2.0;
inline constexpr std::string_view kSourceChannelSlide = "geometric:channel-slide";
inline constexpr double kChannelConfidence = 0.6;
// Least share of a part's interface band on a wall round the axis for that
// part to count as having a rim there (interface_axis).
inline constexpr double kMinRimShare = 0.1;
// A ball (whole_ball): at least kBallMinCorners facet corners, every one
// within kBallSpread of the median distance from the fitted centre, every
// facet's middle within kBallFaceSpread of it (the flat facets of a ball cut
// in 24 or more round it sink about a hundredth), and corners within
// kBallCoverDeg of each of the six ways along three square directions: a
// whole sphere, not a drum (whose corners lie on one sphere too), a dome or
// a ball end on a stem.
inline constexpr std::size_t kBallMinCorners = 24;
inline constexpr double kBallSpread = 0.02;
inline constexpr double kBallFaceSpread = 0.04;
inline constexpr double kBallCoverDeg = 25.0;

// Whether the part is a whole ball: its facet corners (shape_vertices) lie
// on one sphere all round (the constants above). A ball lands on itself
// turned about every line through its centre, so its own round surface,
// its contact with a cup round it or its end sunk in the part before it
// shows no line it turns about. Pure.
bool whole_ball(geometry::MeshRef mesh);

// One edge's mesh-symmetry candidate; never absent. `assembly_diag` (metres,
// the diagonal of the box around all parts) only feeds the slim-shaft test;
// absent or not positive, that test suppresses nothing.
//  - linear-actuator child name: with `parent_mesh` a guide for it
//    (linear_guide_prediction), PRISMATIC along the guide, else FIXED, 0.5,
//    kSourceFixedLinearBody;
//  - whole-part axis, residual <= 0.02 and not a slim shaft: REVOLUTE,
//    confidence 0.6 + 0.35 * moment_score, kSourceWholeSymmetry;
//    (with the parent's mesh, no round contact and a child that carries
//    no other part (`child_carries` false: a leaf of the contact tree):
//    FIXED, 0.5, kSourceFixedSymmetryOnly when the parent's band wall share
//    about the axis is below kMinRimShare or the child is not disc_like,
//    unless the parent ends next to it in a round flange about the axis
//    (coaxial_flange_rim, reach kBandFraction of the smaller box diagonal):
//    then REVOLUTE, kFlangeRimConfidence, kSourceFlangeRim); and, with the
//    parent's mesh, for a child whose span along the axis is more than
//    kLongSpanRatio times its largest distance from it (a rod or a limb's
//    tube) whose contact is round about a line more than kAlongLengthDeg
//    off the axis, or whose contact is not round and whose parent's contact
//    patch (interface_patch at kPatchBandScale) holds walls along the axis
//    alongside the child (within its span along it, not below its foot)
//    (normals |cos| below kWallCos, at least kMinWallPoints and
//    kMinWallShare of the patch) whose normals do not meet it (tangential
//    rms above kBandTangentialTol: a fork's cheeks): what the tests below
//    give, unless that is FIXED or its axis lies within kAlongLengthDeg of
//    the child's axis, then FIXED, 0.5, kSourceFixedSymmetryOnly;
//  - local axis with cv <= 0.12: REVOLUTE, 0.55 + 0.35 * (1 - cv / 0.12),
//    kSourceLocalCircularity; not, with the parent's mesh, for a child that
//    carries no other part and runs on as a rod along that axis (rod_along:
//    its end seated in a socket, a foot on a shin), which goes on to the
//    tests below;
//  - with the parent's mesh: a telescoping stage (telescoping_slide):
//    PRISMATIC along the stages, kTelescopeConfidence,
//    kSourceTelescopingSlide; else a channel: PRISMATIC along it, origin at the
//    contact patch's mean, limits the travel, kChannelConfidence,
//    kSourceChannelSlide; else an interface axis whose two bands both have
//    a wall share of at least kMinRimShare: REVOLUTE,
//    0.55 + 0.25 * (1 - score / wrong), kSourceInterfaceSymmetry; else an
//    interface axis of round housings (BandEvidence::Housing): REVOLUTE,
//    0.5 + 0.2 * (1 - score / wrong), kSourceHousingSymmetry;
//  - otherwise FIXED, 0.5, kSourceFixedDefault.
// A child that is a whole ball (whole_ball) is FIXED, 0.5,
// kSourceFixedDefault before any of these but the name test: which way it
// turns, if at all, is for the parts round it to show (the cross-axis pass
// reads a wrist's middle ball off the joints before and after it).
// Every confidence the interface and channel tests give is below the review
// gate's auto-accept level: a person confirms them.
// Revolute results carry limits (-3.14159, 3.14159) and a confidence clipped
// to [0.5, 0.95]; FIXED results have no axis and no limits.
//
// The whole-part residual compared with 0.02 is symmetry_excess: measured
// above the sample's own spacing, so a compact round part is not failed by
// its sampling noise. Because that residual is relative to the bounding
// radius, which a long part makes large against its section, the part's
// surface normals must also meet the axis (tangential_normal_rms at most
// kTangentialTol): a square or hexagonal bar is not round. A part that
// also lands on itself turned by 50 degrees about a perpendicular axis (a
// ball) has no determined axis and fails the whole-part test.
//
// With `parent_mesh` given, the local test is contact_axis (the child's
// surface where it touches the parent, fitted with a circle); without it,
// local_axis (the neighbourhood of the contact point).
//
// What depends on the child alone (its surface tree and the whole-part test)
// can be measured once per part with measure_child and handed in as
// `measured`; a part that is the child of several contacts is then not
// measured again. The result is the same either way.
struct ChildSymmetry {
  // surface_tree(child_mesh) of the child measured, drawn the first time a
  // test reads it: most parts' tests never do (a flat-walled part fails the
  // whole-part test on its normals, and a child met by a parent reads its
  // contact instead), and the tree is the same samples whenever it is drawn.
  // Safe from several threads at once; copies share the one tree.
  const geometry::KdTree& tree(geometry::MeshRef child_mesh) const;
  struct Drawn {
    std::once_flag once;
    std::optional<geometry::KdTree> tree;
  };
  std::shared_ptr<Drawn> drawn = std::make_shared<Drawn>();
  // The whole-part verdict: the axis through the centre of mass, with the
  // confidence before clipping, when the whole-part test passes.
  struct Whole {
    geometry::Vec3 axis;
    geometry::Vec3 center;
    double confidence;
  };
  std::optional<Whole> whole;
  // whole_ball(child_mesh), where whoever measured the child read it too
  // (a child weighed in several pairs reads it once); unknown otherwise.
  std::optional<bool> ball;
};
ChildSymmetry measure_child(geometry::MeshRef child_mesh, std::optional<double> assembly_diag = std::nullopt);

// linear_guide_prediction: a child named as something that slides, on a
// parent at least kGuideElongation times longer (its vertices' extent along
// their principal direction) than broad (along the second one) and longer
// than the child along that direction: PRISMATIC along it (largest component
// positive), origin at the contact, limits the travel that keeps the child
// within the parent's length from where it stands (lower <= 0 <= upper),
// confidence kGuideConfidence, kSourceLinearGuide. Absent otherwise.
std::optional<JointPrediction> linear_guide_prediction(std::string_view parent_name, std::string_view child_name,
                                                       geometry::MeshRef child_mesh, geometry::MeshRef parent_mesh,
                                                       const Triple& interface_xyz);

// `carries_read`, where given, is set when the answer may depend on
// `child_carries` (a test that reads it was reached) and left alone where
// not: an answer that never read it is the answer for either value.
JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name,
                               geometry::MeshRef child_mesh, const Triple& interface_xyz,
                               std::optional<double> assembly_diag = std::nullopt,
                               std::optional<geometry::MeshRef> parent_mesh = std::nullopt,
                               const ChildSymmetry* measured = nullptr, bool child_carries = false,
                               bool* carries_read = nullptr);

// Whether the mesh is thinner along `axis` (through `center`) than
// kDiscMaxWidthRatio times its largest distance from that line.
bool disc_like(geometry::MeshRef mesh, const geometry::Vec3& axis, const geometry::Vec3& center);

// A REVOLUTE record: `axis` (unit, used as given), origin = `interface`
// projected onto the line through `center` along `axis`, full-turn limits,
// `confidence` clipped to [0.5, 0.95].
JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name,
                                    const geometry::Vec3& axis, const geometry::Vec3& center,
                                    const geometry::Vec3& interface, double confidence, std::string_view source);

// Whether turn_revolute marks the joint as driven or leaves its mark as it was.
enum class Actuation { Kept, Driven };

// Turns `j` in place into a REVOLUTE about the line along `axis` (unit, used
// as given) through `origin`, with `confidence` (as given) and `source`. Its
// limits and their source are dropped: a joint that was something else
// carries none that fit the hinge. `evidence`, where given, replaces the
// joint's; Actuation::Driven marks it actuated. Everything else (names,
// mimic, loop mark) stays.
void turn_revolute(JointPrediction& j, const geometry::Vec3& axis, const geometry::Vec3& origin, double confidence,
                   std::string_view source, std::optional<std::string> evidence, Actuation actuation);

struct WholePartAxis {
  geometry::Vec3 axis;  // unit
  double moment_score;  // 1 for exactly equal moments, 0 at the tolerance
};

// Whole-part axis from the inertia tensor of the mesh as a uniform solid
// (about its centre of mass, world axes). Absent when the tensor cannot be
// computed (a surface that bounds no volume, no faces).
std::optional<WholePartAxis> whole_part_axis(geometry::MeshRef mesh);

// The same from a given symmetric tensor. With moments l0 <= l1 <= l2 scaled
// by the largest magnitude (1 when all are zero), the candidates are the axis
// of l2 (gap |l0 - l1|, a disc), of l0 (gap |l1 - l2|, a rod) and of l1 (gap
// |l0 - l2|), the smallest gap winning, ties in that order. A gap above
// kMomentEqualTol, or a tensor with a non-finite entry, gives absent.
std::optional<WholePartAxis> whole_part_axis_of_inertia(const geometry::Mat3& inertia);

struct LocalAxis {
  geometry::Vec3 axis;    // unit
  geometry::Vec3 center;  // centroid of the contact neighbourhood
  double cv;              // radial coefficient of variation about the axis line
};

// The most circular principal direction of the surface near `interface`: the
// max(12, floor(0.22 * m)) points of a 400-point surface sample (m points;
// the vertices when sampling fails) nearest the contact point, each principal
// direction scored by the population coefficient of variation of the points'
// distances from the line through their centroid. The lowest cv wins (the
// earlier direction on equal cv; a direction whose mean distance is at most
// 1e-9 or whose cv is not a number is skipped). A winner with cv above
// kLocalCvTol comes back untested; otherwise it must also pass the rotation
// test (residual <= kLocalSymTol against `tree`, scaled by the
// neighbourhood's largest distance from its centroid) or the result is
// absent. Absent too for fewer than 16 sample points or a non-finite
// contact point.
std::optional<LocalAxis> local_axis(geometry::MeshRef mesh, const geometry::Vec3& interface,
                                    const geometry::KdTree& tree);

// The axis of the child's surface where it touches the parent: a bore,
// collar, boss, flange or disc rim seated on the parent.
//  1. The contact region is the overlap of the two parts' boxes, grown by
//     2 % of the smaller box's diagonal, with both boxes taken along one
//     part's own axes (contact_region.hpp), so that it turns with the pair;
//     kPatchSamples points are drawn on the child's faces that reach into
//     it (seeded), those inside kept. Steps 1 to 3 run in the region along
//     the parent's axes and, where they show an axis, along the child's;
//     only an axis both show (within kAgreedContactDeg) counts, the one of
//     the lower cv given.
//  2. Each point's exact distance to the parent's surface (its triangles in
//     the region) and the normal there; the patch is the points within
//     kPatchBandFraction of the region's diagonal above the smallest gap
//     whose normal faces the parent's (|cos| >= kFacingCos) and, across a
//     gap, runs along the gap too. Surfaces that merely run past the contact
//     edge do not face the parent and drop out. Where the nearest point is
//     on an edge of the parent, the triangle there that best faces the
//     point counts.
//  3. Axis candidates are the principal directions of the patch normals; for
//     each, the wall points (normal across the axis) are fitted with a
//     least-squares circle in the plane across the axis (direction refined
//     to the least spread of the wall normals; fitted again without the
//     worst tenth of the wall when the first fit misses). A candidate needs
//     kMinWallPoints wall points, a kMinWallShare of the patch, wall normals
//     spread around the axis (kMinWallSpread), no more than kMaxOtherShare of
//     the patch neither wall nor face across the axis, and a radial cv about
//     the circle of at most kRoundCvTol; the lowest cv wins.
// Result: the axis (canonical sign), the circle's centre at the wall's mean
// height as `center`, and the cv. Absent when the parts' boxes do not come
// within the margin, when either mesh has no faces, or when no candidate
// passes: a flat contact (glued, stacked, bolted), a square or hexagonal
// peg and a ball on a socket rim all give absent.
std::optional<LocalAxis> contact_axis(geometry::MeshRef child, geometry::MeshRef parent);

// The rotation test measured above the sample's own spacing: for each angle
// of kSymmetryAnglesDeg, the root of (mean squared distance of the rotated
// points to `tree`) minus (the same for the unrotated points), at least 0;
// the worst angle, divided by `radius`. The unrotated points score what a
// perfect solid of revolution scores with these samples (their distance to
// the nearest indexed sample, across the surface), so what is left is the
// surface's own departure from symmetry. +inf under the same conditions as
// symmetry_residual. With `stop`, the angles stop at the first whose excess
// passes it and that excess is returned: the worst is above `stop` as well,
// so a caller asking only whether the excess is within `stop` gets the same
// answer without turning the points by the other angles.
double symmetry_excess(const geometry::KdTree& tree, const geometry::Vec3& axis, const geometry::Vec3& center,
                       const geometry::Points& points, double radius,
                       double stop = std::numeric_limits<double>::infinity());

// Root mean square, over the points whose normal has a component across
// the axis of at least 0.3 and that lie off the axis line, of the angle
// (as a sine) between that component and the direction away from the axis.
// 0 on a surface of revolution about the line (every normal line meets the
// axis); sqrt(1 - phi / tan(phi)), phi = pi / n, on the walls of an
// n-sided prism about its axis (0.113 at 16 sides, 0.152 at 12, 0.228 at 8,
// 0.305 for a hexagon, 0.463 for a square).
// +inf when no point qualifies.
double tangential_normal_rms(const geometry::Points& points, const std::vector<geometry::Vec3>& normals,
                             const geometry::Vec3& axis, const geometry::Vec3& center);

// Worst, over kSymmetryAnglesDeg, mean distance from `points` rotated about
// the line through `center` along `axis` (any length; counter-clockwise seen
// with the axis pointing at the viewer) to the nearest point of `tree`,
// divided by `radius`. +inf when radius <= 0, when there is no point, or when
// the axis has no direction; a non-finite mean makes the result +inf too.
double symmetry_residual(const geometry::KdTree& tree, const geometry::Vec3& axis, const geometry::Vec3& center,
                         const geometry::Points& points, double radius);

// Whether the mesh is a small elongated solid along `axis` (a screw, pin or
// standoff): from the vertices, axial extent / (2 * largest distance from the
// axis line through the vertex mean) > kShaftAspectTol, and that diameter <
// kShaftMaxDiameterFraction * assembly_diag. False without a positive
// assembly diagonal, for an axis without direction, for fewer than 4
// vertices, and for a diameter <= 1e-9.
bool is_shaft_like(geometry::MeshRef mesh, const geometry::Vec3& axis, std::optional<double> assembly_diag);
// Whether the mesh runs on along `axis` as a rod: the same axial extent
// over diameter > kShaftAspectTol, whatever its size.
bool rod_along(geometry::MeshRef mesh, const geometry::Vec3& axis);

// n area-weighted surface points seeded with sample_seed(); the vertex array
// instead when the surface cannot be sampled (no faces, zero area).
geometry::Points surface_sample(geometry::MeshRef mesh, std::size_t n);

// A KD-tree over surface_sample(mesh, n).
geometry::KdTree surface_tree(geometry::MeshRef mesh, std::size_t n = kSurfaceTreeSamples);

// For each row of `points`: whether it lies strictly within `bound` of the
// surface of `mesh` (its triangles, not only its vertices, so a point on a
// face far from any corner counts). All false for no faces or bound <= 0;
// false for a point with a non-finite coordinate.
std::vector<bool> near_surface(const geometry::Points& points, geometry::MeshRef mesh, double bound);

// v / |v|; absent when |v| < 1e-9 or not finite.
std::optional<geometry::Vec3> normalize_direction(const geometry::Vec3& v);

// Half the diagonal of the mesh's bounding box; 1.0 when that is zero (or the
// mesh has no faces).
double bounding_radius(geometry::MeshRef mesh);

}  // namespace kinemora::joints
