#pragma once
// The up direction of a wheeled vehicle: the normal of the floor its wheels
// rest on.
//
// vehicle_up_axis(parts, joints):
//   wheels = children of CONTINUOUS joints (at least two distinct names) that
//     have vertices and are wheel-named or solids of revolution (revolution
//     ratio < 0.12), in part order; more than six of them with none
//     wheel-named is no vehicle.
//   three or more: the plane through the wheel centroids (SVD; nullopt when
//     the centres lie on a line, s1 < 1e-6, or, with four or more, far from
//     one plane, s2 > 0.2 s0), its normal turned toward the body (the mean of
//     all vertices), then refined up to three times through the wheels'
//     contact points (centroid minus rolling radius along the normal) so that
//     wheels of different sizes define one floor; the result passes
//     prefer_canonical_up and snap_up_if_axis_aligned.
//   exactly two: the direction from the wheels' midpoint to the body mean,
//     with its component along the first wheel joint's axis removed (nullopt
//     when shorter than 1e-9), through snap_up_if_axis_aligned.
//   otherwise, or with no vertex at all: nullopt.
// Result: a unit direction pointing from the floor into the vehicle. Only
// reads; nothing throws on degenerate geometry. Pure; any thread.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

// Revolution ratio below which an unnamed child of a continuous joint is a wheel.
inline constexpr double kVehicleWheelMaxRevRatio = 0.12;

std::optional<Vec3> vehicle_up_axis(const std::vector<AssemblyPart>& parts,
                                    const std::vector<JointPrediction>& joints);

}  // namespace kinemora::orient
