#include "kinemora/features/contact_measure.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "kinemora/geometry/sample.hpp"

namespace kinemora::features {

using geometry::KdTree;
using geometry::Points;

Points surface_points(geometry::MeshRef mesh, std::size_t n) {
  try {
    const geometry::SurfaceSample sample = geometry::sample_surface(mesh, n);
    Points cloud(sample.points.rows() + mesh.vertices.rows(), 3);
    cloud.topRows(sample.points.rows()) = sample.points;
    cloud.bottomRows(mesh.vertices.rows()) = mesh.vertices;
    return cloud;
  } catch (const std::exception&) {
    return Points(mesh.vertices);
  }
}

double aabb_gap(const geometry::Bounds& a, const geometry::Bounds& b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double sep = std::max(0.0, std::max(a.min[k], b.min[k]) - std::min(a.max[k], b.max[k]));
    sum += sep * sep;
  }
  return std::sqrt(sum);
}

namespace {

// Adds the midpoints of the (up to) 25 nearest points of one side.
void add_side_midpoints(const Points& from, const Points& to, const geometry::NearestResult& nn,
                        Eigen::Vector3d& sum, std::size_t& count) {
  const std::size_t n = nn.distance.size();
  const std::size_t take = std::min(kInterfacePointsPerSide, n);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                    [&](std::size_t x, std::size_t y) {
                      const double dx = nn.distance[x];
                      const double dy = nn.distance[y];
                      if (dx != dy) return dx < dy;
                      return x < y;
                    });
  for (std::size_t r = 0; r < take; ++r) {
    const std::size_t k = order[r];
    if (!std::isfinite(nn.distance[k]) || nn.index[k] < 0) continue;
    sum += 0.5 * (from.row(static_cast<Eigen::Index>(k)) + to.row(nn.index[k])).transpose();
    ++count;
  }
}

}  // namespace

ContactMeasurement pair_contact_cached(const Points& pa, const Points& pb, const KdTree& tree_a,
                                       const KdTree& tree_b, double tol) {
  if (pa.rows() == 0 || pb.rows() == 0)
    throw std::invalid_argument("cannot measure contact with an empty point cloud");
  const double ub = tol > 0.0 ? 2.0 * tol : std::numeric_limits<double>::infinity();
  const geometry::NearestResult a_to_b = tree_b.nearest(pa, ub);
  const geometry::NearestResult b_to_a = tree_a.nearest(pb, ub);
  const double min_a = *std::min_element(a_to_b.distance.begin(), a_to_b.distance.end());
  const double min_b = *std::min_element(b_to_a.distance.begin(), b_to_a.distance.end());
  const double distance = std::min(min_a, min_b);
  if (!std::isfinite(distance)) return ContactMeasurement{};

  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t count = 0;
  add_side_midpoints(pa, pb, a_to_b, sum, count);
  add_side_midpoints(pb, pa, b_to_a, sum, count);
  ContactMeasurement result;
  result.distance = distance;
  if (count > 0) {
    const Eigen::Vector3d mean = sum / static_cast<double>(count);
    if (mean.allFinite()) result.interface_xyz = {mean[0], mean[1], mean[2]};
  }
  // std::max keeps tol when it is NaN; the band is then NaN and counts nothing.
  const double band = std::max(tol, distance) * 1.5 + 1e-9;
  std::int64_t strength = 0;
  for (double d : a_to_b.distance) strength += d <= band ? 1 : 0;
  for (double d : b_to_a.distance) strength += d <= band ? 1 : 0;
  result.strength = strength;
  return result;
}

ContactMeasurement pair_contact(geometry::MeshRef a, geometry::MeshRef b, std::size_t n,
                                double tol) {
  // The trees own the clouds: no second copy of either.
  const KdTree tree_a(surface_points(a, n));
  const KdTree tree_b(surface_points(b, n));
  return pair_contact_cached(tree_a.points(), tree_b.points(), tree_a, tree_b, tol);
}

// Each part's tree owns its cloud, so a cloud is held once, not also copied
// into the index built over it.
struct CloudCache::Slots {
  explicit Slots(std::size_t n) : once(new std::once_flag[n]), trees(n) {}
  std::unique_ptr<std::once_flag[]> once;
  std::vector<std::optional<KdTree>> trees;
  std::atomic<std::size_t> built{0};
};

CloudCache::CloudCache(geometry::MeshList meshes, std::size_t samples)
    : meshes_(meshes), samples_(samples), slots_(std::make_unique<Slots>(meshes.size())) {}

CloudCache::~CloudCache() = default;

const Points& CloudCache::cloud(std::size_t idx) { return tree(idx).points(); }

const KdTree& CloudCache::tree(std::size_t idx) {
  if (idx >= meshes_.size()) throw std::out_of_range("part index out of range");
  std::call_once(slots_->once[idx], [&] {
    slots_->trees[idx].emplace(surface_points(meshes_[idx], samples_));
    slots_->built.fetch_add(1, std::memory_order_relaxed);
  });
  return *slots_->trees[idx];
}

std::size_t CloudCache::clouds_built() const { return slots_->built.load(std::memory_order_relaxed); }

}  // namespace kinemora::features
