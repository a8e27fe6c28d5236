/*
 * Builds rigid transforms from angles or an axis line and applies them to points and meshes.
 * Angles become a matrix first, which then fills the linear part beside a translation. Mesh
 * mapping reuses the point mapping and then settles face order. The functions share no state.
 */
#include "kinemora/geometry/transform.hpp"

#include <cmath>
#include <stdexcept>

namespace kinemora::geometry {

Mat3 rpy_to_matrix(const Triple& rpy) {
  const Eigen::AngleAxisd roll(rpy[0], Vec3::UnitX());
  const Eigen::AngleAxisd pitch(rpy[1], Vec3::UnitY());
  const Eigen::AngleAxisd yaw(rpy[2], Vec3::UnitZ());
  return (yaw * pitch * roll).toRotationMatrix();
}

Triple matrix_to_rpy(const Mat3& r) {
  // The hypotenuse is never negative, which confines pitch to [-pi/2, pi/2].
  const double cos_pitch = std::hypot(r(0, 0), r(1, 0));
  const double pitch = std::atan2(-r(2, 0), cos_pitch);
  // Near zero, the usual roll and yaw arguments are mostly rounding noise; with roll 0, r(0, 1) is
  // -sin(yaw) and r(1, 1) is cos(yaw).
  if (cos_pitch < 1e-9) {
    return {0.0, pitch, std::atan2(-r(0, 1), r(1, 1))};
  }
  return {std::atan2(r(2, 1), r(2, 2)), pitch, std::atan2(r(1, 0), r(0, 0))};
}

Eigen::Isometry3d make_transform(const Triple& xyz, const Triple& rpy) {
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
  transform.linear() = rpy_to_matrix(rpy);
  transform.translation() = Vec3(xyz[0], xyz[1], xyz[2]);
  return transform;
}

Eigen::Isometry3d rotation_about_line(const Vec3& direction, double angle, const Vec3& point) {
  const double length = direction.norm();
  // The negated comparison also rejects NaN.
  if (!(length > 0.0) || !std::isfinite(length)) {
    throw std::invalid_argument("rotation axis must be a finite, non-zero direction");
  }
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
  transform.linear() = Eigen::AngleAxisd(angle, direction / length).toRotationMatrix();
  // Keeps `point` fixed: a quarter turn about z through (1, 0, 0) gives translation (1, -1, 0).
  transform.translation() = point - transform.linear() * point;
  return transform;
}

Points transform_points(const Points& points, const Eigen::Isometry3d& transform) {
  Points out(points.rows(), 3);
  const Mat3 linear = transform.linear();
  const Vec3 shift = transform.translation();
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    out.row(i) = (linear * points.row(i).transpose() + shift).transpose();
  }
  return out;
}

TriMesh transform_mesh(const TriMesh& mesh, const Eigen::Isometry3d& transform) {
  TriMesh out{transform_points(mesh.vertices, transform), mesh.faces};
  if (transform.linear().determinant() < 0.0) out.faces.col(1).swap(out.faces.col(2));
  return out;
}

}  // namespace kinemora::geometry
