#pragma once
// Spherical joints: a ball in a socket (ball joint, ball stud, rod end,
// uniball, spherical bearing) turns three ways about one point. The joint is
// defined by that centre, not by an axis.
//
// detect_spherical(parts, joints): re-types joints in place and returns how
// many it promoted; it never adds, removes or reorders joints and changes no
// part. A candidate is any joint that is not already SPHERICAL, whose source
// is not declared (is_declared_source) and whose child part exists.
//  - Confirmed ("brep:spherical", confidence max(old, 0.9)), centred on the
//    child's dominant B-rep sphere: that sphere matches the parent's dominant
//    sphere (spheres_match), or the joint's names are ball names.
//  - By name and mesh ("name:spherical", confidence max(old, 0.6)), centred
//    on the fitted ball: the names are ball names, the child has no B-rep
//    sphere, and the meshes show a ball of one part seated in a socket of
//    the other (mesh_ball_in_socket, the child as ball first). A ball name alone promotes nothing: a "spherical
//    wrist" is three hinges, and a ring or round wrist is one.
//  The name test is the child's name, else the parent's name when the parent
//    part exists (a parent missing from the parts never counts).
// A promoted joint gets kind SPHERICAL, no axis and no limits; every other
// joint stays exactly as it was.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Largest distance between matching centres, and largest difference of
// matching radii, as fractions of the larger radius (at least 1e-6 m).
inline constexpr double kSphereCenterTolFrac = 0.25;
inline constexpr double kSphereRadiusTolFrac = 0.2;

// The ball vocabulary, searched anywhere, any letter case, no letter
// directly before or after: ball joint, ball stud, rod end, uni ball,
// spherical, heim, sphere joint (an optional '_' or ' ' between the words;
// "RodEnd" and "HEIM_2" match, a lone "ball", "ball-joint" and
// "nonspherical" do not). An empty name never matches.
bool is_ball_name(std::string_view name);

// The sphere of largest area among the part's B-rep spheres (the first of
// equal areas); nullopt without B-rep spheres.
std::optional<SphereFeature> dominant_sphere(const AssemblyPart& part);

// Same ball: with r = max(radius a, radius b, 1e-6), the centres lie within
// kSphereCenterTolFrac * r and the radii differ by at most
// kSphereRadiusTolFrac * r (bounds included). Symmetric.
bool spheres_match(const SphereFeature& a, const SphereFeature& b);

// Vertices fewer than this never make a fitted sphere; a fit whose RMS
// distance from the surface exceeds this fraction of its radius is no sphere.
inline constexpr std::size_t kMeshBallMinVertices = 24;
inline constexpr double kMeshBallResidualFrac = 0.02;

// Least-squares sphere through `points` (area 0), or nullopt for too few
// points, a degenerate fit or a residual above kMeshBallResidualFrac.
std::optional<SphereFeature> fit_sphere(const std::vector<Eigen::Vector3d>& points);

// A ball of `ball` near `near` seated in `socket`: within windows of 0.1,
// 0.2, 0.35 and 0.5 of the ball part's box diagonal around `near` (first
// that holds), the ball part's vertices fit a sphere no larger than the
// window and at least a quarter of it, and the socket's vertices within 1.3
// radii of its centre fit a sphere that spheres_match it. The ball's sphere,
// else nullopt.
std::optional<SphereFeature> mesh_ball_in_socket(const AssemblyPart& ball, const AssemblyPart& socket,
                                                 const Triple& near);

int detect_spherical(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
