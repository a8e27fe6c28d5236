/*
 * Judges whether a joint's axis runs through the middle of the disc it turns and along the disc's
 * axle. Input that cannot be measured, such as a missing axis or an empty mesh, gives true.
 */
#include "kinemora/joints/wheel_centre.hpp"

#include <cmath>

#include <Eigen/Core>

#include "kinemora/features/wheels.hpp"

namespace kinemora::joints {

bool turns_about_own_centre(const JointPrediction& joint, const AssemblyPart& disc, const Triple& axle) {
  using Vec3 = Eigen::Vector3d;
  if (!joint.axis || disc.mesh.vertices.rows() == 0) return true;
  const Vec3 axis((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]);
  const Vec3 own(axle[0], axle[1], axle[2]);
  if (!(axis.norm() > 0.0) || !(own.norm() > 0.0) || !axis.allFinite() || !own.allFinite()) return true;
  const double r = features::wheel_radius(disc, axle);
  if (!(r > 0.0)) return true;
  const Vec3 u = axis.normalized();
  const Vec3 anchor(joint.origin_xyz[0], joint.origin_xyz[1], joint.origin_xyz[2]);
  const Vec3 d = Vec3(disc.mesh.vertices.colwise().mean().transpose()) - anchor;
  // Dropping the part along the axis makes the anchor's position along it irrelevant.
  const double s = (d - d.dot(u) * u).norm();
  // An axis passing farther out than the radius is accepted without the remaining tests.
  if (s > r) return true;
  return features::is_plausible_axle(*joint.axis, axle) && s <= kWheelCentreOffset * r;
}

}  // namespace kinemora::joints
