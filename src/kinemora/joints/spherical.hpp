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
//  - By name only ("name:spherical", confidence max(old, 0.6)), origin kept:
//    the names are ball names and the child has no B-rep sphere.
//  The name test is the child's name, else the parent's name when the parent
//    part exists (a parent missing from the parts never counts).
// A promoted joint gets kind SPHERICAL, no axis and no limits; every other
// joint stays exactly as it was.
#include <optional>
#include <string_view>
#include <vector>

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

int detect_spherical(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
