#include "kinemora/geometry/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanoflann.hpp>

#include "kinemora/geometry/kdtree_build.hpp"

namespace kinemora::geometry {
namespace {

// The tree's own rows, then the borrowed tail's (none for most trees).
// The rows' coordinates are read straight from the arrays' storage (three
// to a row), not through the matrices: the build and every search read a
// coordinate at each step.
struct PointsAdaptor {
  PointsAdaptor(const Points* own_points, const Points* tail_points)
      : own(own_points->data()),
        tail(tail_points != nullptr ? tail_points->data() : nullptr),
        own_rows(static_cast<std::size_t>(own_points->rows())),
        rows(own_rows + (tail_points != nullptr ? static_cast<std::size_t>(tail_points->rows()) : 0)) {}
  const double* own;
  const double* tail;
  std::size_t own_rows, rows;
  std::size_t kdtree_get_point_count() const { return rows; }
  double kdtree_get_pt(std::size_t row, std::size_t axis) const {
    return row < own_rows ? own[3 * row + axis] : tail[3 * (row - own_rows) + axis];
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

// Stops the search at the first point below `limit`. Until a point is
// added the search walks exactly as a bounded one-nearest search does (the
// worst distance is the bound in both), so it finds a point exactly when
// that search would.
struct FirstWithinResultSet {
  double limit;
  bool found = false;
  PointNumber which = 0;  // the point found
  bool addPoint(double, PointNumber index) {
    found = true;
    which = index;
    return false;
  }
  double worstDist() const { return limit; }
  std::size_t size() const { return found ? 1 : 0; }
  bool full() const { return true; }
};

// How many points, in a tree's own order, share one box when the tree's
// points are the queries of another tree's search.
constexpr std::size_t kQueryBlock = 16;

struct Block {
  Vec3 lo, hi;
};

// Squared distance between the boxes [lo, hi] and [blo, bhi], summed over
// the axes in order. Never more than box_distance_sq(q, lo, hi) for any q in
// [blo, bhi]: on each axis the box's gap is no wider than the point's, and
// floating-point subtraction, squaring and addition are monotone. So a run
// of queries whose box lies no nearer than a bound holds no query nearer.
double boxes_distance_sq(const Vec3& blo, const Vec3& bhi, const Vec3& lo, const Vec3& hi) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    double d = 0.0;
    if (bhi[k] < lo[k]) {
      d = bhi[k] - lo[k];
    } else if (blo[k] > hi[k]) {
      d = blo[k] - hi[k];
    }
    sum += d * d;
  }
  return sum;
}

// Squared distance from q to the box [lo, hi], summed over the axes in order:
// the box of one point, the same arithmetic.
double box_distance_sq(const Vec3& q, const Vec3& lo, const Vec3& hi) { return boxes_distance_sq(q, q, lo, hi); }

}  // namespace

struct KdTree::Index {
  Points points;
  const Points* tail = nullptr;
  PointsAdaptor adaptor;
  std::unique_ptr<Tree> tree;  // absent for an empty point set
  Vec3 lo = Vec3::Zero(), hi = Vec3::Zero();  // the points' box (non-empty sets)
  // The box of each run of kQueryBlock points in the tree's order (the
  // last run may be shorter), for searches that take this tree's points
  // as their queries.
  std::vector<Block> blocks;

  Index(Points p, const Points* borrowed) : points(std::move(p)), tail(borrowed), adaptor(&points, tail) {
    const std::size_t n = adaptor.kdtree_get_point_count();
    if (n >= static_cast<std::size_t>(std::numeric_limits<PointNumber>::max()))
      throw std::length_error("a KD-tree indexes fewer than 2^32 points");
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 q = point(static_cast<Eigen::Index>(i));
      if (!q.allFinite()) throw InvalidMeshError("point " + std::to_string(i) + " has a non-finite coordinate");
      lo = i == 0 ? q : lo.cwiseMin(q).eval();
      hi = i == 0 ? q : hi.cwiseMax(q).eval();
    }
    if (n > 0) {
      tree = std::make_unique<Tree>(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(
                                                      10, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
      // The library's own tree, built faster (kdtree_build.hpp).
      detail::build_index(*tree, {{adaptor.own, adaptor.own_rows}, {adaptor.tail, adaptor.rows - adaptor.own_rows}});
      if (tree->vAcc.size() == n) {
        blocks.reserve((n + kQueryBlock - 1) / kQueryBlock);
        for (std::size_t first = 0; first < n; first += kQueryBlock) {
          const std::size_t last = std::min(n, first + kQueryBlock);
          Block b{point(static_cast<Eigen::Index>(tree->vAcc[first])), Vec3::Zero()};
          b.hi = b.lo;
          for (std::size_t k = first + 1; k < last; ++k) {
            const Vec3 q = point(static_cast<Eigen::Index>(tree->vAcc[k]));
            b.lo = b.lo.cwiseMin(q);
            b.hi = b.hi.cwiseMax(q);
          }
          blocks.push_back(b);
        }
      }
    }
  }

  Vec3 point(Eigen::Index i) const {
    return i < points.rows() ? Vec3(points.row(i).transpose()) : Vec3(tail->row(i - points.rows()).transpose());
  }
  std::int64_t size() const { return static_cast<std::int64_t>(adaptor.kdtree_get_point_count()); }
};

KdTree::KdTree(Points points) : index_(std::make_unique<Index>(std::move(points), nullptr)) {}
KdTree::KdTree(Points own, const Points& tail) : index_(std::make_unique<Index>(std::move(own), &tail)) {}
KdTree::~KdTree() = default;
KdTree::KdTree(KdTree&&) noexcept = default;
KdTree& KdTree::operator=(KdTree&&) noexcept = default;

std::int64_t KdTree::size() const noexcept { return index_->size(); }

Vec3 KdTree::point(std::int64_t i) const { return index_->point(static_cast<Eigen::Index>(i)); }

namespace {

// The one-nearest search of the finite point `q` among the points strictly
// within the squared bound (none when it is infinite): false when there is
// no such point.
bool nearest_one(const Tree& tree, const Vec3& q, double bound_sq, PointNumber* found, double* found_sq) {
  nanoflann::KNNResultSet<double, PointNumber> best(1);
  best.init(found, found_sq);
  if (std::isfinite(bound_sq)) *found_sq = bound_sq;
  tree.findNeighbors(best, q.data(), nanoflann::SearchParams());
  return best.size() != 0;
}

// Queries taken in a tree's order (`order`) come in runs of kQueryBlock,
// each with its box (`blocks`): a run whose box lies no nearer the points'
// box than the squared bound holds no query the box test below would let
// through (boxes_distance_sq), so the whole run is passed over at once.
struct QueryOrder {
  const std::vector<PointNumber>* order = nullptr;
  const std::vector<Block>* blocks = nullptr;
  // The position after the run starting at k, when that run lies no nearer
  // [lo, hi] than bound_sq (finite); else k.
  std::size_t past_run(std::size_t k, std::size_t n, const Vec3& lo, const Vec3& hi, double bound_sq) const {
    if (blocks == nullptr || k % kQueryBlock != 0 || !std::isfinite(bound_sq)) return k;
    const Block& b = (*blocks)[k / kQueryBlock];
    return boxes_distance_sq(b.lo, b.hi, lo, hi) >= bound_sq ? std::min(n, k + kQueryBlock) : k;
  }
};

// The bounded one-nearest search of each query point, `query(i)` for i < n,
// taken in the order `runs` gives when there is one (a permutation of
// 0..n-1): queries that follow one another near each other walk the same
// branches of the tree while they are still in the cache. Each result goes
// to its query's own slot, so the order changes nothing but the time.
template <class Query>
NearestResult nearest_of(const Tree* tree, const Vec3& lo, const Vec3& hi, std::size_t n, Query query,
                         double upper_bound, QueryOrder runs = {}) {
  NearestResult result{std::vector<double>(n, std::numeric_limits<double>::infinity()),
                       std::vector<std::int64_t>(n, -1)};
  if (tree == nullptr || !(upper_bound > 0.0)) return result;
  // A bounded one-nearest search: the result set's worst distance starts at
  // the squared bound, so the tree prunes everything beyond it.
  const double bound_sq = upper_bound * upper_bound;
  const std::vector<PointNumber>* order = runs.order;
  for (std::size_t k = 0; k < n; ++k) {
    if (const std::size_t past = runs.past_run(k, n, lo, hi, bound_sq); past != k) {
      k = past - 1;
      continue;
    }
    const std::size_t i = order != nullptr ? (*order)[k] : k;
    const Vec3 q = query(i);
    if (!q.allFinite()) continue;
    // A query whose distance to the points' box is not below the bound has
    // no point below it either: skipped without a descent. Exact, not an
    // estimate: the box distance sums per-axis terms no larger than a
    // point's, in the order the tree's metric sums them, and floating-point
    // subtraction, squaring and addition are monotone.
    if (std::isfinite(bound_sq) && box_distance_sq(q, lo, hi) >= bound_sq) continue;
    PointNumber found = 0;
    double found_sq = 0.0;
    if (!nearest_one(*tree, q, bound_sq, &found, &found_sq)) continue;
    result.distance[i] = std::sqrt(found_sq);
    result.index[i] = static_cast<std::int64_t>(found);
  }
  return result;
}

// The least squared distance nearest_of finds from any query, or `below_sq`
// where none lies strictly nearer than its root. Each search is bounded a
// little beyond the least so far: a query whose nearest lies below the least
// then stands well inside the bound, where the search's pruning (a lower
// bound rounded by a few parts in 1e16) cuts off no cell that holds it, and
// finds what the unbounded search finds. A query with nothing below the least
// cannot lower it. The box test is exact (see nearest_of).
template <class Query>
double least_squared_of(const Tree* tree, const Vec3& lo, const Vec3& hi, std::size_t n, Query query,
                        double below_sq, QueryOrder runs = {}) {
  if (tree == nullptr || n == 0) return below_sq;
  double least = below_sq;
  const std::vector<PointNumber>* order = runs.order;
  for (std::size_t k = 0; k < n; ++k) {
    if (const std::size_t past = runs.past_run(k, n, lo, hi, least * (1.0 + 1e-9)); past != k) {
      k = past - 1;
      continue;
    }
    const std::size_t i = order != nullptr ? (*order)[k] : k;
    const Vec3 q = query(i);
    if (!q.allFinite()) continue;
    const double bound_sq = least * (1.0 + 1e-9);
    if (std::isfinite(bound_sq) && box_distance_sq(q, lo, hi) >= bound_sq) continue;
    PointNumber found = 0;
    double found_sq = 0.0;
    if (nearest_one(*tree, q, bound_sq, &found, &found_sq) && found_sq < least) least = found_sq;
  }
  return least;
}

// A query tree's own order of its points, where it has one: neighbours in
// space follow one another.
template <class Index>
QueryOrder query_order(const Index& from) {
  if (!from.tree || from.tree->vAcc.size() != static_cast<std::size_t>(from.size())) return {};
  return QueryOrder{&from.tree->vAcc, from.blocks.empty() ? nullptr : &from.blocks};
}

}  // namespace

NearestResult KdTree::nearest(const Points& queries, double upper_bound) const {
  return nearest_of(
      index_->tree.get(), index_->lo, index_->hi, static_cast<std::size_t>(queries.rows()),
      [&](std::size_t i) { return Vec3(queries.row(static_cast<Eigen::Index>(i)).transpose()); }, upper_bound);
}

double KdTree::nearest_distance(const Vec3& q) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!index_->tree || !q.allFinite()) return kInf;
  PointNumber found = 0;
  double found_sq = 0.0;
  if (!nearest_one(*index_->tree, q, kInf, &found, &found_sq)) return kInf;
  return std::sqrt(found_sq);
}

bool KdTree::any_within(const Vec3& q, double upper_bound) const {
  if (!index_->tree || !(upper_bound > 0.0) || !q.allFinite()) return false;
  // As nearest_one: no bound is the largest distance, and a box the bound
  // rules out is not searched.
  const double bound_sq = upper_bound * upper_bound;
  const bool bounded = std::isfinite(bound_sq);
  if (bounded && box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) return false;
  FirstWithinResultSet first{bounded ? bound_sq : std::numeric_limits<double>::max()};
  index_->tree->findNeighbors(first, q.data(), nanoflann::SearchParams());
  return first.found;
}

bool KdTree::any_within_squared(const Vec3& q, double bound_sq) const {
  if (!index_->tree || !(bound_sq > 0.0) || !std::isfinite(bound_sq) || !q.allFinite()) return false;
  if (box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) return false;
  FirstWithinResultSet first{bound_sq};
  index_->tree->findNeighbors(first, q.data(), nanoflann::SearchParams());
  return first.found;
}

std::int64_t KdTree::count_within_squared(const KdTree& queries, const std::vector<std::int64_t>& found,
                                          double bound_sq, const std::vector<std::uint8_t>* counted) const {
  const Index& from = *queries.index_;
  const auto n = static_cast<std::size_t>(from.size());
  if (found.size() != n || (counted != nullptr && counted->size() != n))
    throw std::invalid_argument("count_within_squared: one entry per query point");
  if (!index_->tree || !(bound_sq > 0.0) || !std::isfinite(bound_sq) || n == 0) return 0;
  const QueryOrder runs = query_order(from);
  const std::vector<PointNumber>* order = runs.order;
  // Well within the bound: a point whose squared distance lies below this
  // is found by the search, whose pruning is a lower bound rounded by a few
  // parts in 1e16 at most.
  const double surely = bound_sq * (1.0 - 1e-9);
  std::int64_t hint = -1;
  std::int64_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (const std::size_t past = runs.past_run(k, n, index_->lo, index_->hi, bound_sq); past != k) {
      // None of the run is counted: a hint's distance is never below the
      // box's (see boxes_distance_sq), nor is any search let through. The
      // run's found points still hand on their hint.
      for (; k < past; ++k)
        if (const std::int64_t f = found[order != nullptr ? (*order)[k] : k]; f >= 0) hint = f;
      --k;
      continue;
    }
    const std::size_t i = order != nullptr ? (*order)[k] : k;
    if (found[i] >= 0) {
      hint = found[i];
      continue;
    }
    if (counted != nullptr && (*counted)[i] == 0) continue;
    const Vec3 q = from.point(static_cast<Eigen::Index>(i));
    if (!q.allFinite()) continue;
    if (hint >= 0) {
      // Summed as the tree's metric sums it.
      double d = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double diff = q[a] - index_->adaptor.kdtree_get_pt(static_cast<std::size_t>(hint), static_cast<std::size_t>(a));
        d += diff * diff;
      }
      if (d < surely) {
        ++count;
        continue;
      }
    }
    if (box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) continue;
    FirstWithinResultSet first{bound_sq};
    index_->tree->findNeighbors(first, q.data(), nanoflann::SearchParams());
    if (first.found) {
      ++count;
      hint = static_cast<std::int64_t>(first.which);
    }
  }
  return count;
}

NearestResult KdTree::nearest(const KdTree& queries, double upper_bound) const {
  const Index& from = *queries.index_;
  return nearest_of(
      index_->tree.get(), index_->lo, index_->hi, static_cast<std::size_t>(from.size()),
      [&](std::size_t i) { return from.point(static_cast<Eigen::Index>(i)); }, upper_bound, query_order(from));
}

double KdTree::least_squared_distance(const KdTree& queries, double below_sq) const {
  const Index& from = *queries.index_;
  return least_squared_of(
      index_->tree.get(), index_->lo, index_->hi, static_cast<std::size_t>(from.size()),
      [&](std::size_t i) { return from.point(static_cast<Eigen::Index>(i)); }, below_sq, query_order(from));
}

double KdTree::least_squared_distance(const Points& queries, double below_sq) const {
  return least_squared_of(
      index_->tree.get(), index_->lo, index_->hi, static_cast<std::size_t>(queries.rows()),
      [&](std::size_t i) { return Vec3(queries.row(static_cast<Eigen::Index>(i)).transpose()); }, below_sq);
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
