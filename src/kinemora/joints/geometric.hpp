#pragma once
// The mesh-symmetry joint classifier: from the child part's triangle mesh
// alone, whether one contact-tree edge is a hinge (REVOLUTE, with an axis and
// a hinge point) or rigid (FIXED), and the symmetry measurements behind it.
//
// Rule: a part hinged to its parent carries a mating region (boss, collar,
// bearing seat) that is rotationally symmetric about the hinge axis. Two tests
// look for it, in order:
//  1. whole-part symmetry: an axis from the principal moments of inertia (two
//     nearly equal moments), confirmed by rotating the part's surface sample
//     about the line through the centre of mass;
//  2. local circularity: the surface near the contact point is a near-circular
//     ring about one of its principal directions, confirmed by rotation too.
// Whatever neither test confirms stays FIXED: the classifier never proposes
// any kind but REVOLUTE and FIXED, and a child whose name reads as a linear
// actuator (name_is_linear) is held FIXED without looking at its geometry.
//
// Frames and units: metres, the assembly's world frame. Axes are unit
// directions whose sign is whatever the decomposition gives (made canonical:
// largest-magnitude component positive); a hinge and its negation are the
// same line. A revolute origin is the contact point projected onto the axis
// line; a FIXED origin is the contact point itself.
//
// Determinism: every surface sample is drawn from a generator seeded with
// kinemora::sample_seed() and private to the call, so the same mesh, contact
// point and assembly diagonal give the same result on every run and on any
// thread. Nothing is cached; every function is pure.
//
// Failures: an absent result ("no axis") is not an error; the classifier then
// falls back to FIXED. A degenerate child (flat surface without volume, no
// faces) has no whole-part axis and is judged by the local test alone. Errors
// that escape: ConfigurationError from a bad KINEMORA_SEED.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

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

inline constexpr std::string_view kSourceFixedLinearBody = "geometric:fixed-linear-body";
inline constexpr std::string_view kSourceWholeSymmetry = "geometric:whole-symmetry";
inline constexpr std::string_view kSourceLocalCircularity = "geometric:local-circularity";
inline constexpr std::string_view kSourceFixedDefault = "geometric:fixed-default";

// One edge's mesh-symmetry candidate; never absent. `assembly_diag` (metres,
// the diagonal of the box around all parts) only feeds the slim-shaft test;
// absent or not positive, that test suppresses nothing.
//  - linear-actuator child name: FIXED, 0.5, kSourceFixedLinearBody;
//  - whole-part axis, residual <= 0.02 and not a slim shaft: REVOLUTE,
//    confidence 0.6 + 0.35 * moment_score, kSourceWholeSymmetry;
//  - local axis with cv <= 0.12: REVOLUTE, 0.55 + 0.35 * (1 - cv / 0.12),
//    kSourceLocalCircularity;
//  - otherwise FIXED, 0.5, kSourceFixedDefault.
// Revolute results carry limits (-3.14159, 3.14159) and a confidence clipped
// to [0.5, 0.95]; FIXED results have no axis and no limits.
JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name,
                               const geometry::TriMesh& child_mesh, const Triple& interface_xyz,
                               std::optional<double> assembly_diag = std::nullopt);

// A REVOLUTE record: `axis` (unit, used as given), origin = `interface`
// projected onto the line through `center` along `axis`, full-turn limits,
// `confidence` clipped to [0.5, 0.95].
JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name,
                                    const geometry::Vec3& axis, const geometry::Vec3& center,
                                    const geometry::Vec3& interface, double confidence, std::string_view source);

struct WholePartAxis {
  geometry::Vec3 axis;  // unit
  double moment_score;  // 1 for exactly equal moments, 0 at the tolerance
};

// Whole-part axis from the inertia tensor of the mesh as a uniform solid
// (about its centre of mass, world axes). Absent when the tensor cannot be
// computed (a surface that bounds no volume, no faces).
std::optional<WholePartAxis> whole_part_axis(const geometry::TriMesh& mesh);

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
std::optional<LocalAxis> local_axis(const geometry::TriMesh& mesh, const geometry::Vec3& interface,
                                    const geometry::KdTree& tree);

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
bool is_shaft_like(const geometry::TriMesh& mesh, const geometry::Vec3& axis, std::optional<double> assembly_diag);

// n area-weighted surface points seeded with sample_seed(); the vertex array
// instead when the surface cannot be sampled (no faces, zero area).
geometry::Points surface_sample(const geometry::TriMesh& mesh, std::size_t n);

// A KD-tree over surface_sample(mesh, n).
geometry::KdTree surface_tree(const geometry::TriMesh& mesh, std::size_t n = kSurfaceTreeSamples);

// v / |v|; absent when |v| < 1e-9 or not finite.
std::optional<geometry::Vec3> normalize_direction(const geometry::Vec3& v);

// Half the diagonal of the mesh's bounding box; 1.0 when that is zero (or the
// mesh has no faces).
double bounding_radius(const geometry::TriMesh& mesh);

}  // namespace kinemora::joints
