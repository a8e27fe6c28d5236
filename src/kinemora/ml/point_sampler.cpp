/*
 * Tries the surface first, then falls through to the vertices and at last to origins, so a caller
 * still gets a cloud of the size it asked for when a mesh has no usable faces.
 */
#include "kinemora/ml/point_sampler.hpp"

#include <exception>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/sample.hpp"

namespace kinemora::ml {

std::vector<std::array<double, 3>> sample_points(geometry::MeshRef mesh, std::size_t n, std::int64_t seed) {
  std::vector<std::array<double, 3>> out;
  out.reserve(n);
  if (mesh.faces.rows() > 0) {
    try {
      const geometry::SurfaceSample s = geometry::sample_surface(mesh, n, seed);
      for (Eigen::Index i = 0; i < s.points.rows(); ++i) out.push_back({s.points(i, 0), s.points(i, 1), s.points(i, 2)});
      return out;
    } catch (const std::exception&) {
      // A surface that cannot be sampled (no usable area) gives its vertices.
      out.clear();
    }
  }
  // Reached by a mesh without faces and by one whose sampling threw; out is empty in both cases,
  // so the loop below yields exactly n points.
  const auto count = static_cast<std::uint64_t>(mesh.vertices.rows());
  if (count == 0) return std::vector<std::array<double, 3>>(n, {0.0, 0.0, 0.0});
  Rng rng = make_rng(seed);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = static_cast<Eigen::Index>(uniform_index(rng, count));
    out.push_back({mesh.vertices(row, 0), mesh.vertices(row, 1), mesh.vertices(row, 2)});
  }
  return out;
}

}  // namespace kinemora::ml
