#pragma once
// The full winding sum at a point, the oracle the nested test's faster
// answers are held against: each face's angle from the library's arc
// tangent, summed in the faces' order.
#include <cmath>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/winding_tree.hpp"

namespace kinemora::joints::testing {

inline double full_winding_sum(const geometry::TriMesh& mesh, const geometry::Vec3& p) {
  double sum = 0.0;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const geometry::Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose() - p;
    const geometry::Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose() - p;
    const geometry::Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose() - p;
    sum += 2.0 * std::atan2(solid_angle_numerator(a, b, c),
                            solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm()));
  }
  return sum;
}

}  // namespace kinemora::joints::testing
