#include "kinemora/pipeline/fallback_box.hpp"

#include <cmath>
#include <limits>

namespace kinemora::pipeline {

std::optional<PrimitiveCollision> bbox_primitive(const PartMesh& mesh) {
  const Vertices& v = mesh.vertices;
  if (v.rows() == 0 || !v.allFinite()) return std::nullopt;
  const Eigen::RowVector3d mn = v.colwise().minCoeff();
  const Eigen::RowVector3d mx = v.colwise().maxCoeff();
  const Eigen::RowVector3d ext = mx - mn;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(ext[k]) || ext[k] <= 0.0) return std::nullopt;
  PrimitiveCollision box;
  box.shape = "box";
  box.dims = {ext[0], ext[1], ext[2]};
  box.xyz = {(mn[0] + mx[0]) / 2.0, (mn[1] + mx[1]) / 2.0, (mn[2] + mx[2]) / 2.0};
  return box;
}

double assembly_diagonal(const std::vector<AssemblyPart>& parts) {
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::RowVector3d hi = -lo;
  bool any = false;
  for (const auto& p : parts) {
    const Vertices& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    if (v.hasNaN()) return std::numeric_limits<double>::quiet_NaN();
    lo = lo.cwiseMin(v.colwise().minCoeff());
    hi = hi.cwiseMax(v.colwise().maxCoeff());
    any = true;
  }
  if (!any) return 0.0;
  return (hi - lo).norm();
}

}  // namespace kinemora::pipeline
