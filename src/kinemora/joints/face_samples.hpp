#pragma once
// Points spread over a mesh's faces near a place, for the tests that ask
// where a neighbour's surface lies around a barrel or a bore.
//
// sample_faces_near(vertices, faces, centre, reach, step, max_steps, visit):
//   for every face some point of which may lie within `reach` of `centre`
//   (its centroid less its largest corner distance), visit(q) for each
//   point q of a barycentric grid over the face, with n steps along each
//   edge: n = ceil(longest edge / step) clamped to [1, max_steps]. Returns
//   false, at the first face naming a vertex that does not exist, and true
//   otherwise.
#include <algorithm>
#include <cmath>

#include <Eigen/Core>

namespace kinemora::joints {

template <class VertexMatrix, class FaceMatrix, class Visit>
bool sample_faces_near(const VertexMatrix& vertices, const FaceMatrix& faces, const Eigen::Vector3d& centre,
                       double reach, double step, int max_steps, Visit&& visit) {
  using Vec3 = Eigen::Vector3d;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    Vec3 p[3];
    for (int i = 0; i < 3; ++i) {
      const auto idx = faces(f, i);
      if (idx < 0 || idx >= vertices.rows()) return false;
      p[i] = vertices.row(idx).transpose();
    }
    const Vec3 mean = (p[0] + p[1] + p[2]) / 3.0;
    const double size = std::max({(p[0] - mean).norm(), (p[1] - mean).norm(), (p[2] - mean).norm()});
    if ((mean - centre).norm() - size > reach) continue;
    const double edge = std::max({(p[1] - p[0]).norm(), (p[2] - p[1]).norm(), (p[0] - p[2]).norm()});
    const int n = std::clamp(static_cast<int>(std::ceil(edge / step)), 1, max_steps);
    for (int i = 0; i <= n; ++i)
      for (int j = 0; i + j <= n; ++j)
        visit(Vec3(p[0] + (static_cast<double>(i) / n) * (p[1] - p[0]) + (static_cast<double>(j) / n) * (p[2] - p[0])));
  }
  return true;
}

}  // namespace kinemora::joints
