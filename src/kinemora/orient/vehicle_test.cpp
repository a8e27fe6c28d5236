#include "kinemora/orient/vehicle_test.hpp"

#include <exception>
#include <utility>

#include <Eigen/SVD>

#include "kinemora/features/wheels.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/orient/long_axis.hpp"
#include "kinemora/orient/rotation.hpp"

namespace kinemora::orient {

bool looks_like_vehicle(const std::vector<AssemblyPart>& parts) {
  int named = 0;
  for (const auto& p : parts)
    if (names::is_wheel_name(p.mesh.name)) ++named;
  if (named >= 2) return true;

  const auto geom = principal_long_axis(parts);
  if (geom && geom->elongation > kElongatedRatio) return false;

  const auto allv = all_vertices(parts);
  if (!allv) return false;
  const Eigen::RowVector3d span = allv->colwise().maxCoeff() - allv->colwise().minCoeff();
  double diag = span.norm();
  if (diag == 0.0) diag = 1.0;

  std::vector<Disc> discs;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() < 4) continue;
    double r = 0.0;
    double w = 0.0;
    try {
      if (!(features::revolution_ratio(p) < 0.12)) continue;
      const auto axle = features::wheel_axle(p);
      if (!axle) continue;
      r = features::wheel_radius(p, *axle);
      w = features::axis_width(p, *axle);
    } catch (const std::exception&) {
      continue;
    }
    if (counts_as_disc(r, w, diag)) discs.push_back(Disc{r, p.mesh.vertices.colwise().mean().transpose()});
  }
  return has_coplanar_disc_group(discs);
}

bool counts_as_disc(double radius, double width, double diag) { return radius > 0.04 * diag && width < 1.2 * radius; }

bool has_coplanar_disc_group(const std::vector<Disc>& discs) {

  for (const Disc& ref : discs) {
    std::vector<Eigen::Vector3d> group;
    for (const Disc& d : discs)
      if (0.75 * ref.radius <= d.radius && d.radius <= 1.33 * ref.radius) group.push_back(d.centre);
    if (group.size() < 3) continue;
    Eigen::MatrixXd pts(static_cast<Eigen::Index>(group.size()), 3);
    for (std::size_t i = 0; i < group.size(); ++i) pts.row(static_cast<Eigen::Index>(i)) = group[i].transpose();
    const Eigen::MatrixXd centred = pts.rowwise() - pts.colwise().mean();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred);
    const auto& s = svd.singularValues();
    if (s[0] > 1e-9 && s[2] / s[0] < 0.15) return true;
  }
  return false;
}

}  // namespace kinemora::orient
