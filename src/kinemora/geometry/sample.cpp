#include "kinemora/geometry/sample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// The first face whose cumulative area exceeds a draw, found through equal
// slices of the total (kSlicesPerFace per face, no more than the draws to be
// made, so a few draws on a large mesh cost no walk of it; several per face, so
// that most draws land in a slice within one face, known without a search,
// rather than a jump the processor cannot foresee): each slice keeps the
// first face past its lower edge, so a draw's face lies between its slice's
// first and the next slice's, and is searched for there only. The same face
// std::upper_bound over the whole running area gives, for every draw: the
// slice is chosen by comparing the draw with the slice edges themselves.
// A face of zero area is never picked.
class FacePicker {
 public:
  FacePicker(std::vector<double> cumulative, std::size_t draws) : cumulative_(std::move(cumulative)) {
    total_ = cumulative_.back();
    const std::size_t slices = std::max<std::size_t>(1, std::min(kSlicesPerFace * cumulative_.size(), draws));
    step_ = total_ / static_cast<double>(slices);
    per_step_ = 1.0 / step_;
    first_.resize(slices + 1);
    // The slice edges rise with b (b * step rounds monotonically), so one
    // walk over the faces finds every slice's first.
    std::size_t face = 0;
    for (std::size_t b = 0; b <= slices; ++b) {
      while (face < cumulative_.size() && !(edge(b) < cumulative_[face])) ++face;
      first_[b] = face;
    }
  }

  std::int64_t pick(Mt64& rng) const { return pick_at(uniform01_of(rng())); }

  // The face of the draw `u` in [0, 1).
  std::int64_t pick_at(double u) const {
    const double target = u * total_;
    // The slice b with edge(b) <= target < edge(b + 1); the last slice also
    // takes a draw at or past its upper edge (the edge rounded below the total).
    const std::size_t slices = first_.size() - 1;
    // A first guess (a product rather than a quotient: it is corrected
    // against the edges below, so only the time depends on it).
    const double at = target * per_step_;
    std::size_t b = at > 0.0 ? static_cast<std::size_t>(std::min(at, static_cast<double>(slices - 1))) : 0;
    while (b > 0 && edge(b) > target) --b;
    while (b + 1 < slices && edge(b + 1) <= target) ++b;
    // Every face before first_[b] has a running area at most the draw, and
    // the face at first_[b + 1] (when the draw lies below that edge) more.
    const std::size_t to = edge(b + 1) > target ? first_[b + 1] : cumulative_.size();
    auto it = std::upper_bound(cumulative_.begin() + static_cast<std::ptrdiff_t>(first_[b]),
                               cumulative_.begin() + static_cast<std::ptrdiff_t>(to), target);
    if (it == cumulative_.end()) {
      // u * total rounded up to total: the last face that has area.
      it = std::lower_bound(cumulative_.begin(), cumulative_.end(), total_);
    }
    return it - cumulative_.begin();
  }

 private:
  static constexpr std::size_t kSlicesPerFace = 8;
  double edge(std::size_t b) const { return static_cast<double>(b) * step_; }

  std::vector<double> cumulative_;
  double total_ = 0.0, step_ = 0.0, per_step_ = 0.0;
  std::vector<std::size_t> first_;  // per slice edge, the first face past it
};

Vec3 point_on(MeshRef mesh, std::int64_t f, Mt64& rng) {
  const Vec3 origin = mesh.vertices.row(mesh.faces(f, 0)).transpose();
  const Vec3 u = mesh.vertices.row(mesh.faces(f, 1)).transpose() - origin;
  const Vec3 v = mesh.vertices.row(mesh.faces(f, 2)).transpose() - origin;
  double s = uniform01_of(rng());
  double t = uniform01_of(rng());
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
  const FacePicker faces(cumulative_areas(mesh), count);
  Mt64 rng(static_cast<std::uint64_t>(seed));  // make_rng(seed)'s numbers
  for (std::size_t i = 0; i < count; ++i) sample.face_index[i] = faces.pick(rng);
  for (std::size_t i = 0; i < count; ++i)
    sample.points.row(static_cast<Eigen::Index>(i)) = point_on(mesh, sample.face_index[i], rng).transpose();
  return sample;
}

void visit_surface_sample(MeshRef mesh, std::size_t count, std::int64_t seed,
                          const std::function<bool(const Vec3&, std::int64_t)>& visit) {
  if (count == 0) return;
  const FacePicker faces(cumulative_areas(mesh), count);
  // One draw per face pick, all of them before the positions' two draws per
  // point: the picks' draws are kept as the generator passes them on its way
  // to the positions, and each turned into its face only once its point is
  // asked for.
  Mt64 rng(static_cast<std::uint64_t>(seed));  // make_rng(seed)'s numbers
  std::vector<std::uint64_t> picks(count);
  for (std::uint64_t& draw : picks) draw = rng();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t f = faces.pick_at(uniform01_of(picks[i]));
    if (!visit(point_on(mesh, f, rng), f)) return;
  }
}

SurfaceSample sample_surface(MeshRef mesh, std::size_t count) {
  return sample_surface(mesh, count, sample_seed());
}

}  // namespace kinemora::geometry
