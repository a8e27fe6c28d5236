/*
 * Gathers the centroids of the wheel parts, then picks one of two routes by their number: a fitted
 * plane for three or more, an offset from the wheels' midpoint for two. In both, the mean of all
 * vertices decides which side of the wheels is up. The plane route starts from the centres and
 * moves to contact points, using radii measured in wheel_floor.
 */
#include "kinemora/orient/vehicle_up.hpp"

#include <string>

#include <Eigen/SVD>

#include "kinemora/features/wheels.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/orient/snap.hpp"
#include "kinemora/orient/wheel_floor.hpp"

namespace kinemora::orient {

namespace {

struct Plane {
  Vec3 normal;             // unit, direction of least spread
  Eigen::Vector3d sigma;  // singular values, non-increasing
  Vec3 mid;
};

// Eigen orders singular values from largest to smallest, so column 2 of V is the direction of
// least spread. Its sign is arbitrary: callers must turn it toward the body.
Plane fit_plane(const Eigen::MatrixXd& pts) {
  const Vec3 mid = pts.colwise().mean().transpose();
  const Eigen::MatrixXd centred = pts.rowwise() - mid.transpose();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeFullV);
  Eigen::Vector3d sigma = Eigen::Vector3d::Zero();
  for (Eigen::Index k = 0; k < svd.singularValues().size() && k < 3; ++k) sigma[k] = svd.singularValues()[k];
  const Vec3 v2 = svd.matrixV().col(2);
  return Plane{v2 / v2.norm(), sigma, mid};
}

}  // namespace

std::optional<Vec3> vehicle_up_axis(const std::vector<AssemblyPart>& parts,
                                    const std::vector<JointPrediction>& joints) {
  NameSet wheel_children;
  for (const auto& j : joints)
    if (j.kind == JointKind::CONTINUOUS) wheel_children.insert(j.child);
  if (wheel_children.size() < 2) return std::nullopt;

  std::vector<Vec3> cents;
  std::vector<std::string> cent_names;
  int named_wheels = 0;
  for (const auto& p : parts) {
    if (!wheel_children.count(p.mesh.name) || p.mesh.vertices.rows() == 0) continue;
    const bool named = names::is_wheel_name(p.mesh.name);
    // The negated comparison also drops a part whose ratio is NaN.
    if (!named && !(features::revolution_ratio(p) < kVehicleWheelMaxRevRatio)) continue;
    cents.push_back(p.mesh.vertices.colwise().mean().transpose());
    cent_names.push_back(p.mesh.name);
    if (named) ++named_wheels;
  }
  if (named_wheels == 0 && cents.size() > 6) return std::nullopt;

  Eigen::Index total = 0;
  Vec3 vsum = Vec3::Zero();
  for (const auto& p : parts) {
    total += p.mesh.vertices.rows();
    if (p.mesh.vertices.rows() > 0) vsum += p.mesh.vertices.colwise().sum().transpose();
  }
  if (total == 0) return std::nullopt;
  const Vec3 body_mean = vsum / static_cast<double>(total);

  if (cents.size() >= 3) {
    Eigen::MatrixXd pts(static_cast<Eigen::Index>(cents.size()), 3);
    for (std::size_t i = 0; i < cents.size(); ++i) pts.row(static_cast<Eigen::Index>(i)) = cents[i].transpose();
    const Plane plane = fit_plane(pts);
    if (plane.sigma[1] < 1e-6) return std::nullopt;
    // Three centres always lie in a plane, so flatness says something only from four on.
    if (cents.size() >= 4 && plane.sigma[2] > 0.2 * plane.sigma[0]) return std::nullopt;
    Vec3 normal = plane.normal;
    if ((body_mean - plane.mid).dot(normal) < 0.0) normal = -normal;

    const auto radii = wheel_radii(parts, joints, wheel_children);
    // Wheels of radius 0.3 and 0.5 on one floor, 2 apart, have centres 0.2 apart in height, so the
    // first normal leans by a slope of 0.1. Stepping down each radius along it leaves contacts
    // only about 0.001 apart in height, a slope near 0.0005, which the next pass shrinks further.
    for (int iter = 0; iter < 3; ++iter) {
      Eigen::MatrixXd contacts(pts.rows(), 3);
      // at() finds every name: wheel_radii keeps an entry for each wheel child with vertices, the
      // condition cent_names was filled under.
      for (std::size_t i = 0; i < cents.size(); ++i)
        contacts.row(static_cast<Eigen::Index>(i)) = (cents[i] - radii.at(cent_names[i]) * normal).transpose();
      const Plane floor = fit_plane(contacts);
      // Contacts that fall on a line define no floor, so the last good normal stands.
      if (floor.sigma[1] < 1e-9) break;
      Vec3 cand = floor.normal;
      if ((body_mean - floor.mid).dot(cand) < 0.0) cand = -cand;
      if ((cand - normal).norm() < 1e-6) break;
      normal = cand;
    }
    const Vec3 up = prefer_canonical_up(normal, parts, joints, wheel_children);
    return snap_up_if_axis_aligned(up, parts);
  }

  if (cents.size() == 2) {
    const Vec3 wheel_mid = (cents[0] + cents[1]) / 2.0;
    Vec3 up_raw = body_mean - wheel_mid;
    for (const auto& j : joints) {
      if (!wheel_children.count(j.child) || !j.axis) continue;
      Vec3 axle((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
      const double axle_n = axle.norm();
      if (axle_n > 1e-9) {
        axle /= axle_n;
        // A body mean off to one side along the axle would tilt the result; only the part
        // perpendicular to the axle is kept.
        up_raw -= up_raw.dot(axle) * axle;
      }
      break;  // only the first wheel joint with an axis
    }
    const double n = up_raw.norm();
    if (n < 1e-9) return std::nullopt;
    return snap_up_if_axis_aligned(up_raw / n, parts);
  }
  return std::nullopt;
}

}  // namespace kinemora::orient
