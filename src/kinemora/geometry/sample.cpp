#include "kinemora/geometry/sample.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {

namespace {

// The faces' running area, the last entry the whole; throws where the total
// is zero or not finite.
std::vector<double> cumulative_areas(MeshRef mesh) {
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
  return cumulative;
}

// The first face whose cumulative area exceeds the draw: a face of zero area
// is never picked.
std::int64_t pick_face(const std::vector<double>& cumulative, Rng& rng) {
  const double total = cumulative.back();
  const double target = uniform01(rng) * total;
  auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
  if (it == cumulative.end()) {
    // u * total rounded up to total: the last face that has area.
    it = std::lower_bound(cumulative.begin(), cumulative.end(), total);
  }
  return it - cumulative.begin();
}

Vec3 point_on(MeshRef mesh, std::int64_t f, Rng& rng) {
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
  return origin + s * u + t * v;
}

}  // namespace

SurfaceSample sample_surface(MeshRef mesh, std::size_t count, std::int64_t seed) {
  SurfaceSample sample{Points(static_cast<Eigen::Index>(count), 3), std::vector<std::int64_t>(count)};
  if (count == 0) return sample;
  const std::vector<double> cumulative = cumulative_areas(mesh);
  Rng rng = make_rng(seed);
  for (std::size_t i = 0; i < count; ++i) sample.face_index[i] = pick_face(cumulative, rng);
  for (std::size_t i = 0; i < count; ++i)
    sample.points.row(static_cast<Eigen::Index>(i)) = point_on(mesh, sample.face_index[i], rng).transpose();
  return sample;
}

void visit_surface_sample(MeshRef mesh, std::size_t count, std::int64_t seed,
                          const std::function<bool(const Vec3&, std::int64_t)>& visit) {
  if (count == 0) return;
  const std::vector<double> cumulative = cumulative_areas(mesh);
  // One draw per face pick, all of them before the positions' two draws per
  // point: a second generator skips the picks to reach the positions.
  Rng picks = make_rng(seed);
  Rng places = make_rng(seed);
  places.discard(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t f = pick_face(cumulative, picks);
    if (!visit(point_on(mesh, f, places), f)) return;
  }
}

SurfaceSample sample_surface(MeshRef mesh, std::size_t count) {
  return sample_surface(mesh, count, sample_seed());
}

}  // namespace kinemora::geometry
