#include "kinemora/geometry/kdtree.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nanoflann.hpp>

namespace kinemora::geometry {
namespace {

struct PointsAdaptor {
  const Points* points;
  std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(points->rows()); }
  double kdtree_get_pt(std::size_t row, std::size_t axis) const {
    return (*points)(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(axis));
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

// 32-bit point numbers: the index holds one per point, half the size of
// 64-bit ones; no cloud comes near 2^32 points (the constructor checks).
using PointNumber = std::uint32_t;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointsAdaptor>,
                                                 PointsAdaptor, 3, PointNumber>;

// Counts the points whose squared distance is below `limit`.
struct CountingResultSet {
  double limit;
  std::size_t count = 0;
  bool addPoint(double squared, PointNumber) {
    if (squared < limit) ++count;
    return true;
  }
  double worstDist() const { return limit; }
  std::size_t size() const { return count; }
  bool full() const { return true; }
};

// Squared distance from q to the box [lo, hi], summed over the axes in order.
double box_distance_sq(const Vec3& q, const Vec3& lo, const Vec3& hi) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    double d = 0.0;
    if (q[k] < lo[k]) {
      d = q[k] - lo[k];
    } else if (q[k] > hi[k]) {
      d = q[k] - hi[k];
    }
    sum += d * d;
  }
  return sum;
}

}  // namespace

struct KdTree::Index {
  Points points;
  PointsAdaptor adaptor;
  std::unique_ptr<Tree> tree;  // absent for an empty point set
  Vec3 lo = Vec3::Zero(), hi = Vec3::Zero();  // the points' box (non-empty sets)

  explicit Index(Points p) : points(std::move(p)), adaptor{&points} {
    if (points.rows() >= static_cast<Eigen::Index>(std::numeric_limits<PointNumber>::max()))
      throw std::length_error("a KD-tree indexes fewer than 2^32 points");
    for (Eigen::Index i = 0; i < points.rows(); ++i) {
      if (!points.row(i).allFinite()) {
        throw InvalidMeshError("point " + std::to_string(i) + " has a non-finite coordinate");
      }
    }
    if (points.rows() > 0) {
      lo = points.colwise().minCoeff().transpose();
      hi = points.colwise().maxCoeff().transpose();
      tree = std::make_unique<Tree>(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
      tree->buildIndex();
    }
  }
};

KdTree::KdTree(Points points) : index_(std::make_unique<Index>(std::move(points))) {}
KdTree::~KdTree() = default;
KdTree::KdTree(KdTree&&) noexcept = default;
KdTree& KdTree::operator=(KdTree&&) noexcept = default;

const Points& KdTree::points() const noexcept { return index_->points; }
std::int64_t KdTree::size() const noexcept { return index_->points.rows(); }

NearestResult KdTree::nearest(const Points& queries, double upper_bound) const {
  const auto n = static_cast<std::size_t>(queries.rows());
  NearestResult result{std::vector<double>(n, std::numeric_limits<double>::infinity()),
                       std::vector<std::int64_t>(n, -1)};
  if (!index_->tree || !(upper_bound > 0.0)) return result;
  // A bounded one-nearest search: the result set's worst distance starts at
  // the squared bound, so the tree prunes everything beyond it.
  const double bound_sq = upper_bound * upper_bound;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 q = queries.row(static_cast<Eigen::Index>(i)).transpose();
    if (!q.allFinite()) continue;
    // A query whose distance to the points' box is not below the bound has
    // no point below it either: skipped without a descent. Exact, not an
    // estimate: the box distance sums per-axis terms no larger than a
    // point's, in the order the tree's metric sums them, and floating-point
    // subtraction, squaring and addition are monotone.
    if (std::isfinite(bound_sq) && box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) continue;
    PointNumber found = 0;
    double found_sq = 0.0;
    nanoflann::KNNResultSet<double, PointNumber> best(1);
    best.init(&found, &found_sq);
    if (std::isfinite(bound_sq)) found_sq = bound_sq;
    index_->tree->findNeighbors(best, q.data(), nanoflann::SearchParams());
    if (best.size() == 0) continue;
    result.distance[i] = std::sqrt(found_sq);
    result.index[i] = static_cast<std::int64_t>(found);
  }
  return result;
}

std::vector<std::int64_t> KdTree::count_within(const Points& queries, double radius) const {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(queries.rows()), 0);
  if (!index_->tree || !(radius >= 0.0)) return counts;
  // Strictly below the next double after r^2: distance <= radius.
  const double limit = std::nextafter(radius * radius, std::numeric_limits<double>::infinity());
  for (Eigen::Index i = 0; i < queries.rows(); ++i) {
    const Vec3 q = queries.row(i).transpose();
    if (!q.allFinite()) continue;
    CountingResultSet counter{limit};
    index_->tree->findNeighbors(counter, q.data(), nanoflann::SearchParams());
    counts[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(counter.count);
  }
  return counts;
}

}  // namespace kinemora::geometry
