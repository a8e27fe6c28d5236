#pragma once
// Rigid transforms in URDF's convention.
//
// Roll, pitch and yaw (radians) are rotations about the fixed x, y and z axes
// applied in that order: R = Rz(yaw) * Ry(pitch) * Rx(roll). A transform built
// from (xyz, rpy) maps child-frame coordinates to parent-frame coordinates:
// p_parent = R * p_child + xyz.
#include <Eigen/Geometry>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

Mat3 rpy_to_matrix(const Triple& rpy);

// The inverse of rpy_to_matrix for a rotation matrix: roll and yaw in
// (-pi, pi], pitch in [-pi/2, pi/2]. At pitch +-pi/2 (gimbal lock) only
// roll -+ yaw is defined; roll is then 0 and yaw carries the whole turn.
Triple matrix_to_rpy(const Mat3& rotation);

Eigen::Isometry3d make_transform(const Triple& xyz, const Triple& rpy);

// Rotation by `angle` (right-hand rule) about the line through `point` along
// `direction` (any length but zero; std::invalid_argument otherwise).
Eigen::Isometry3d rotation_about_line(const Vec3& direction, double angle, const Vec3& point);

// Each row mapped through `transform` (Points and Vertices are the same type).
Points transform_points(const Points& points, const Eigen::Isometry3d& transform);

// The mesh with transformed vertices and the same faces. A transform that
// mirrors (negative determinant) would turn the surface inside out, so the
// faces of such a transform are re-wound to stay outward.
TriMesh transform_mesh(const TriMesh& mesh, const Eigen::Isometry3d& transform);

}  // namespace kinemora::geometry
