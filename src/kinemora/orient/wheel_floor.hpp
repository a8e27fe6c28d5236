#pragma once
// Wheel rolling radii, and how flat a floor the wheels would stand on under a
// candidate up direction.
//
// wheel_radii(parts, joints, wheel_names): for each part named in
// wheel_names that has vertices, the farthest distance of a vertex from the
// line through its vertex mean along its joint axis (the axis of the last
// joint naming it as child; without a usable axis, norm <= 1e-9, the farthest
// distance from the mean itself). Of two parts sharing a name the later one's
// value stands.
//
// wheel_contact_spread(parts, joints, wheel_names, up): over the wheels in
// part order, the contact height (centroid . u) - radius with u = up / |up|;
// the spread is max - min (metres). +infinity for |up| < 1e-9 or fewer than
// two scorable wheels. Zero means every wheel touches one flat floor.
//
// prefer_canonical_up(up, parts, joints, wheel_names): keeps the canonical
// axis within 25 degrees of `up` (snap_to_canonical) unless `up` puts the
// wheels on a strictly flatter floor; the canonical axis is accepted outright
// when its spread is at most kUprightSpreadFraction of the largest wheel
// diameter. Returns `up` itself when it already equals its canonical form.
//
// All only read. Pure; any thread.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;
using NameSet = std::set<std::string, std::less<>>;

inline constexpr double kUprightSpreadFraction = 0.25;
inline constexpr double kCanonicalUpSnapDeg = 25.0;

std::map<std::string, double> wheel_radii(const std::vector<AssemblyPart>& parts,
                                          const std::vector<JointPrediction>& joints, const NameSet& wheel_names);

double wheel_contact_spread(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                            const NameSet& wheel_names, const Vec3& up);

Vec3 prefer_canonical_up(const Vec3& up, const std::vector<AssemblyPart>& parts,
                         const std::vector<JointPrediction>& joints, const NameSet& wheel_names);

}  // namespace kinemora::orient
