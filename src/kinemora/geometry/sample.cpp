#include "kinemora/geometry/sample.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {

SurfaceSample sample_surface(MeshRef mesh, std::size_t count, std::int64_t seed) {
  SurfaceSample sample{Points(static_cast<Eigen::Index>(count), 3), std::vector<std::int64_t>(count)};
  if (count == 0) return sample;
  if (mesh.empty()) throw InvalidMeshError("cannot sample the surface of a mesh without faces");

  const Eigen::VectorXd areas = face_areas(mesh);
  std::vector<double> cumulative(static_cast<std::size_t>(areas.size()));
  double total = 0.0;
  for (Eigen::Index f = 0; f < areas.size(); ++f) {
    total += areas(f);
    cumulative[static_cast<std::size_t>(f)] = total;
  }
  if (!(total > 0.0) || !std::isfinite(total)) {
    throw InvalidMeshError("cannot sample a surface whose area is " + std::to_string(total));
  }

  Rng rng = make_rng(seed);
  for (std::size_t i = 0; i < count; ++i) {
    // The first face whose cumulative area exceeds the draw: a face of zero
    // area is never picked.
    const double target = uniform01(rng) * total;
    auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
    if (it == cumulative.end()) {
      // u * total rounded up to total: the last face that has area.
      it = std::lower_bound(cumulative.begin(), cumulative.end(), total);
    }
    sample.face_index[i] = it - cumulative.begin();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t f = sample.face_index[i];
    const Vec3 origin = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 u = mesh.vertices.row(mesh.faces(f, 1)).transpose() - origin;
    const Vec3 v = mesh.vertices.row(mesh.faces(f, 2)).transpose() - origin;
    double s = uniform01(rng);
    double t = uniform01(rng);
    // Points of the parallelogram's far half fold back into the triangle.
    if (s + t > 1.0) {
      s = 1.0 - s;
      t = 1.0 - t;
    }
    sample.points.row(static_cast<Eigen::Index>(i)) = (origin + s * u + t * v).transpose();
  }
  return sample;
}

SurfaceSample sample_surface(MeshRef mesh, std::size_t count) {
  return sample_surface(mesh, count, sample_seed());
}

}  // namespace kinemora::geometry
