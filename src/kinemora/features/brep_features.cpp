/*
 * Picks a part's largest cylinder face, and tests two cylinder faces for a shared axis line by
 * angle first, then by sideways offset.
 */
#include "kinemora/features/brep_features.hpp"

#include <cmath>

#include <Eigen/Core>

namespace kinemora::features {

std::optional<CylinderFeature> dominant_cylinder_axis(const BRepFeatures& features) {
  if (features.cylinders.empty()) return std::nullopt;
  // Calling front() on an empty vector is undefined, so the empty check must stay ahead of it.
  const CylinderFeature* best = &features.cylinders.front();
  for (const auto& c : features.cylinders)
    if (c.area > best->area) best = &c;
  return *best;
}

bool axes_are_coaxial(const CylinderFeature& a, const CylinderFeature& b, double angle_tol_deg, double dist_tol) {
  auto unit = [](const Triple& t) {
    Eigen::Vector3d v(t[0], t[1], t[2]);
    const double n = v.norm();
    return n == 0.0 ? v : Eigen::Vector3d(v / n);
  };
  const Eigen::Vector3d da = unit(a.axis_dir);
  const Eigen::Vector3d db = unit(b.axis_dir);
  // A zero direction gives a dot product of 0 and so fails for tolerances below 90 degrees.
  if (std::abs(da.dot(db)) < std::cos(angle_tol_deg * M_PI / 180.0)) return false;
  const Eigen::Vector3d delta =
      Eigen::Vector3d(b.axis_origin[0], b.axis_origin[1], b.axis_origin[2]) -
      Eigen::Vector3d(a.axis_origin[0], a.axis_origin[1], a.axis_origin[2]);
  // Drops the offset along da, which must be unit length here: da (0,0,1) and delta (0.003,0,2)
  // leave 0.003, within the default 0.005.
  const Eigen::Vector3d perp = delta - delta.dot(da) * da;
  return perp.norm() <= dist_tol;
}

}  // namespace kinemora::features
