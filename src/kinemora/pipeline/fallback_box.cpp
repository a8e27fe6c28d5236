/*
 * Measures boxes around vertices: one part's as a collision shape, and the whole assembly's as a
 * single length, taken from all parts' vertices pooled into one hull.
 */
#include "kinemora/pipeline/fallback_box.hpp"

#include <cmath>
#include <limits>

#include "kinemora/collision/decompose.hpp"
#include "kinemora/geometry/hull.hpp"

namespace kinemora::pipeline {

std::optional<PrimitiveCollision> bbox_primitive(const PartMesh& mesh) {
  const Vertices& v = mesh.vertices;
  // Tested first because minCoeff and maxCoeff below need at least one row.
  if (v.rows() == 0 || !v.allFinite()) return std::nullopt;
  const Eigen::RowVector3d mn = v.colwise().minCoeff();
  const Eigen::RowVector3d mx = v.colwise().maxCoeff();
  const Eigen::RowVector3d ext = mx - mn;
  // Finite coordinates can still overflow in the subtraction, so the extents are checked again.
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(ext[k]) || ext[k] <= 0.0) return std::nullopt;
  PrimitiveCollision box;
  box.shape = "box";
  box.dims = {ext[0], ext[1], ext[2]};
  // Corners (0, 0, 0) and (2, 4, 6) give dims 2, 4, 6 and centre (1, 2, 3).
  box.xyz = {(mn[0] + mx[0]) / 2.0, (mn[1] + mx[1]) / 2.0, (mn[2] + mx[2]) / 2.0};
  return box;
}

double assembly_diagonal(const std::vector<AssemblyPart>& parts) {
  Eigen::Index rows = 0;
  for (const auto& p : parts) {
    if (p.mesh.vertices.hasNaN()) return std::numeric_limits<double>::quiet_NaN();
    rows += p.mesh.vertices.rows();
  }
  if (rows == 0) return 0.0;
  geometry::Points all(rows, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    all.middleRows(at, p.mesh.vertices.rows()) = p.mesh.vertices;
    at += p.mesh.vertices.rows();
  }
  // The oriented box of the hull's corners: the same size however the
  // assembly is turned in its file.
  const geometry::HullResult hull = geometry::convex_hull(all);
  if (hull.ok()) {
    try {
      return collision::part_size(hull.mesh);
    } catch (const std::exception&) {
    }
  }
  // Reached when the hull fails or part_size throws; this length, unlike the oriented one, changes
  // as the assembly is turned.
  return (all.colwise().maxCoeff() - all.colwise().minCoeff()).norm();
}

}  // namespace kinemora::pipeline
