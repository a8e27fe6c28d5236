#include "kinemora/geometry/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanoflann.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kinemora/geometry/kdtree_build.hpp"

namespace kinemora::geometry {
namespace {

// The rows of the points given to a tree, then the tail's (none for most trees).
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

// The library's tree, laid out for its own searches: the nodes in one array
// (depth first, each inner node's children by position), and the points'
// coordinates in the tree's order, so that a leaf's points lie side by side
// and are read without going through their numbers or the own-or-tail
// choice of the adaptor.
constexpr std::uint8_t kLeafNode = 3;
struct FlatNode {
  double low = 0.0, high = 0.0;  // an inner node's cut: the children's facing bounds
  std::uint32_t first = 0, second = 0;  // an inner node's children, or a leaf's range in the tree's order
  std::uint8_t axis = kLeafNode;         // the cut's axis, or kLeafNode
};

struct FlatTree {
  std::vector<FlatNode> nodes;
  // The points' coordinates in the tree's order: every x, then every y,
  // then every z.
  std::vector<double> xyz;
  std::size_t size = 0;
  std::vector<PointNumber> order;      // the tree's order (the library's vAcc): the point at each position
  std::vector<PointNumber> place;      // the position of each point in that order (with xyz)
  // A tree over a tail alone reads it in place, three coordinates a row,
  // instead of xyz: such a tree indexes an array its caller keeps anyway
  // (a grid's copy of the points), so the points are held once.
  const double* rows = nullptr;
  // The point at position k of the order.
  Vec3 coordinates(std::size_t k) const {
    if (rows != nullptr) {
      const double* p = rows + 3 * static_cast<std::size_t>(order[k]);
      return Vec3(p[0], p[1], p[2]);
    }
    return Vec3(xyz[k], xyz[size + k], xyz[2 * size + k]);
  }
  std::array<double, 3> low{}, high{};  // the library's root box
  std::size_t depth = 0;                // inner nodes on the longest path from the root
};

// The most points a leaf scan measures in one go: the library's leaves hold
// ten at most with the tree's parameters.
constexpr std::uint32_t kLeafMost = 16;

// The deepest tree walked without recursion (a walk keeps one pending
// other child per inner node on its path).
constexpr std::size_t kWalkStack = 64;

// Walks the nodes exactly as the library's search (searchLevel) walks its
// own: the same child first, the same running lower bound of each cell
// (summed in the same order, so rounded alike), the same test to enter the
// other child, and the leaf's points in the same order with the same
// distance arithmetic. A point replaces the best only when strictly nearer,
// so among equally near points the first met is kept, as the library keeps
// it; with `kFirst` the walk stops at the first point below the bound, as a
// result set that refuses further points stops the library's; with `kCount`
// it counts every point below the bound, as a result set that takes every
// point the library offers it. The answers are the library's, to the bit and
// to the point.
enum class Walk { kNearest, kFirst, kCount };

template <Walk kWalk>
struct FlatSearch {
  static constexpr bool kFirst = kWalk == Walk::kFirst;
  static constexpr bool kCount = kWalk == Walk::kCount;
  const FlatTree& tree;
  const double* q;
  double best;  // the squared bound at first, then the best found (kFirst: the bound throughout)
  std::uint32_t at = 0;  // the position in the tree's order of the point found
  bool found = false;
  std::size_t count = 0;  // kCount: the points below the bound

  // The leaf's points in turn: false where the walk stops (kFirst, a point
  // found). Each point's squared distance is the library's sum from zero,
  // term by term (zero plus the first square is that square). Taken in turn,
  // a point replaces the best only when strictly nearer, so the walk keeps
  // the first of the leaf's least distances where that least is below the
  // best; computed two points at a time, then the least found, then its
  // first place, that is the same point. With kFirst the first point below
  // the bound is the one kept.
  bool scan(const FlatNode& leaf) {
    const std::uint32_t m = leaf.second - leaf.first;
    if (tree.rows != nullptr || m > kLeafMost) {
      for (std::uint32_t k = leaf.first; k < leaf.second; ++k) {
        const Vec3 p = tree.coordinates(k);
        const double d0 = q[0] - p[0], d1 = q[1] - p[1], d2 = q[2] - p[2];
        double dist = d0 * d0;
        dist += d1 * d1;
        dist += d2 * d2;
        if (dist < best) {
          at = k;
          found = true;
          if constexpr (kFirst) return false;
          if constexpr (kCount) {
            ++count;
          } else {
            best = dist;
          }
        }
      }
      return true;
    }
    const double* xs = tree.xyz.data() + leaf.first;
    const double* ys = xs + tree.size;
    const double* zs = ys + tree.size;
    std::array<double, kLeafMost> dist;
    std::uint32_t j = 0;
#if defined(__SSE2__)
    const __m128d qx = _mm_set1_pd(q[0]), qy = _mm_set1_pd(q[1]), qz = _mm_set1_pd(q[2]);
    for (; j + 2 <= m; j += 2) {
      const __m128d dx = _mm_sub_pd(qx, _mm_loadu_pd(xs + j));
      const __m128d dy = _mm_sub_pd(qy, _mm_loadu_pd(ys + j));
      const __m128d dz = _mm_sub_pd(qz, _mm_loadu_pd(zs + j));
      _mm_storeu_pd(dist.data() + j,
                    _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz)));
    }
#endif
    for (; j < m; ++j) {
      const double d0 = q[0] - xs[j], d1 = q[1] - ys[j], d2 = q[2] - zs[j];
      double d = d0 * d0;
      d += d1 * d1;
      d += d2 * d2;
      dist[j] = d;
    }
    if constexpr (kCount) {
      for (j = 0; j < m; ++j) count += dist[j] < best ? 1 : 0;
      return true;
    } else if constexpr (kFirst) {
      for (j = 0; j < m; ++j)
        if (dist[j] < best) {
          at = leaf.first + j;
          found = true;
          return false;
        }
      return true;
    } else {
      double least = best;
      for (j = 0; j < m; ++j) least = dist[j] < least ? dist[j] : least;
      if (least < best) {
        j = 0;
        while (dist[j] != least) ++j;
        at = leaf.first + j;
        found = true;
        best = least;
      }
      return true;
    }
  }

  // The child of the inner node at k the walk enters first, the other, and
  // the squared distance from the query to the other's facing bound: the
  // library's choice and arithmetic.
  struct Split {
    std::uint32_t first, other;
    double cut_dist;
  };
  Split split(std::uint32_t k, const FlatNode& node) const {
    const double val = q[node.axis];
    const double diff1 = val - node.low;
    const double diff2 = val - node.high;
    if ((diff1 + diff2) < 0) return {k + 1, node.second, (val - node.high) * (val - node.high)};
    return {node.second, k + 1, (val - node.low) * (val - node.low)};
  }

  bool level(std::uint32_t k, double mindistsq, std::array<double, 3>& dists) {
    const FlatNode& node = tree.nodes[k];
    if (node.axis == kLeafNode) return scan(node);
    const std::uint8_t axis = node.axis;
    const auto [best_child, other_child, cut_dist] = split(k, node);
    if (!level(best_child, mindistsq, dists)) return false;
    const double dst = dists[axis];
    mindistsq = mindistsq + cut_dist - dst;
    dists[axis] = cut_dist;
    if (mindistsq <= best) {
      if (!level(other_child, mindistsq, dists)) return false;
    }
    dists[axis] = dst;
    return true;
  }

  void run() {
    std::array<double, 3> dists{0.0, 0.0, 0.0};
    double distsq = 0.0;
    for (int i = 0; i < 3; ++i) {
      if (q[i] < tree.low[static_cast<std::size_t>(i)]) {
        dists[static_cast<std::size_t>(i)] =
            (q[i] - tree.low[static_cast<std::size_t>(i)]) * (q[i] - tree.low[static_cast<std::size_t>(i)]);
        distsq += dists[static_cast<std::size_t>(i)];
      }
      if (q[i] > tree.high[static_cast<std::size_t>(i)]) {
        dists[static_cast<std::size_t>(i)] =
            (q[i] - tree.high[static_cast<std::size_t>(i)]) * (q[i] - tree.high[static_cast<std::size_t>(i)]);
        distsq += dists[static_cast<std::size_t>(i)];
      }
    }
    if (tree.depth <= kWalkStack) {
      walk(distsq, dists);
    } else {
      level(0, distsq, dists);
    }
  }

  // The same walk as level(0, ...), without recursion: each inner node on
  // the way down leaves its other child pending, with the running bound and
  // per-axis terms that child would be entered with (computed as level
  // computes them once the first child is done: they depend on nothing the
  // first child changes); the pending children are taken last first, each
  // entered when its bound is within the best as it then stands.
  void walk(double mindistsq, std::array<double, 3> dists) {
    struct Pending {
      std::uint32_t node;
      double mindistsq;
      std::array<double, 3> dists;
    };
    std::array<Pending, kWalkStack> pending;
    std::size_t top = 0;
    std::uint32_t k = 0;
    for (;;) {
      for (;;) {
        const FlatNode& node = tree.nodes[k];
        if (node.axis == kLeafNode) break;
        const std::uint8_t axis = node.axis;
        const auto [best_child, other_child, cut_dist] = split(k, node);
        Pending& p = pending[top++];
        p.node = other_child;
        p.mindistsq = mindistsq + cut_dist - dists[axis];
        p.dists = dists;
        p.dists[axis] = cut_dist;
        k = best_child;
      }
      if (!scan(tree.nodes[k])) return;
      for (;;) {
        if (top == 0) return;
        const Pending& p = pending[--top];
        if (p.mindistsq <= best) {
          k = p.node;
          mindistsq = p.mindistsq;
          dists = p.dists;
          break;
        }
      }
    }
  }
};

// The library's nodes below `node`, appended depth first; returns the
// position of `node`. An inner node's first child follows it directly.
std::uint32_t flatten(const Tree::Node* node, std::vector<FlatNode>& out, std::size_t above, std::size_t& depth) {
  const auto k = static_cast<std::uint32_t>(out.size());
  out.emplace_back();
  if (node->child1 == nullptr && node->child2 == nullptr) {
    depth = std::max(depth, above);
    out[k].first = static_cast<std::uint32_t>(node->node_type.lr.left);
    out[k].second = static_cast<std::uint32_t>(node->node_type.lr.right);
    return k;
  }
  FlatNode inner;
  inner.axis = static_cast<std::uint8_t>(node->node_type.sub.divfeat);
  inner.low = node->node_type.sub.divlow;
  inner.high = node->node_type.sub.divhigh;
  flatten(node->child1, out, above + 1, depth);
  inner.first = k + 1;
  inner.second = flatten(node->child2, out, above + 1, depth);
  out[k] = inner;
  return k;
}

}  // namespace

// The library's tree is built over the points, then laid out flat (FlatTree)
// and dropped, and with it the points' own array: the flat copy holds every
// coordinate, in the tree's order, the tail's too, and the searches read only
// it (a tree over a tail alone reads the tail in place instead). So a tree
// holds its points once.
struct KdTree::Index {
  Vec3 lo = Vec3::Zero(), hi = Vec3::Zero();  // the points' box (non-empty sets)
  // The box of each run of kQueryBlock points in the tree's order (the
  // last run may be shorter), for searches that take this tree's points
  // as their queries.
  std::vector<Block> blocks;
  FlatTree flat;  // the tree as its searches read it (no nodes for an empty set)

  Index(Points points, const Points* tail) {
    const PointsAdaptor adaptor(&points, tail);
    const std::size_t n = adaptor.kdtree_get_point_count();
    if (n >= static_cast<std::size_t>(std::numeric_limits<PointNumber>::max()))
      throw std::length_error("a KD-tree indexes fewer than 2^32 points");
    const auto row = [&](std::size_t i) {
      return Vec3(adaptor.kdtree_get_pt(i, 0), adaptor.kdtree_get_pt(i, 1), adaptor.kdtree_get_pt(i, 2));
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 q = row(i);
      if (!q.allFinite()) throw InvalidMeshError("point " + std::to_string(i) + " has a non-finite coordinate");
      lo = i == 0 ? q : lo.cwiseMin(q).eval();
      hi = i == 0 ? q : hi.cwiseMax(q).eval();
    }
    flat.size = n;
    if (n == 0) return;
    Tree tree(3, adaptor,
              nanoflann::KDTreeSingleIndexAdaptorParams(10, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
    // The library's own tree, built faster (kdtree_build.hpp).
    detail::build_index(tree, {{adaptor.own, adaptor.own_rows}, {adaptor.tail, adaptor.rows - adaptor.own_rows}});
    if (tree.vAcc.size() != n) throw std::logic_error("the KD-tree build left points out");
    flat.nodes.reserve(2 * (n / 5 + 1));
    flatten(tree.root_node, flat.nodes, 0, flat.depth);
    if (adaptor.own_rows == 0) {
      flat.rows = adaptor.tail;
    } else {
      flat.xyz.resize(3 * n);
      for (std::size_t k = 0; k < n; ++k)
        for (std::size_t a = 0; a < 3; ++a) flat.xyz[a * n + k] = adaptor.kdtree_get_pt(tree.vAcc[k], a);
    }
    for (std::size_t a = 0; a < 3; ++a) {
      flat.low[a] = tree.root_bbox[a].low;
      flat.high[a] = tree.root_bbox[a].high;
    }
    flat.order = std::move(tree.vAcc);
    if (flat.rows == nullptr) {
      flat.place.resize(n);
      for (std::size_t k = 0; k < n; ++k) flat.place[flat.order[k]] = static_cast<PointNumber>(k);
    }
    blocks.reserve((n + kQueryBlock - 1) / kQueryBlock);
    for (std::size_t first = 0; first < n; first += kQueryBlock) {
      const std::size_t last = std::min(n, first + kQueryBlock);
      Block b{at(first), Vec3::Zero()};
      b.hi = b.lo;
      for (std::size_t k = first + 1; k < last; ++k) {
        const Vec3 q = at(k);
        b.lo = b.lo.cwiseMin(q);
        b.hi = b.hi.cwiseMax(q);
      }
      blocks.push_back(b);
    }
  }

  // The point at position k of the tree's order.
  Vec3 at(std::size_t k) const { return flat.coordinates(k); }
  Vec3 point(Eigen::Index i) const {
    if (flat.rows != nullptr) {
      const double* p = flat.rows + 3 * static_cast<std::size_t>(i);
      return Vec3(p[0], p[1], p[2]);
    }
    return at(flat.place[static_cast<std::size_t>(i)]);
  }
  std::int64_t size() const { return static_cast<std::int64_t>(flat.size); }
  bool empty() const { return flat.nodes.empty(); }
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
// The library's result set starts from the largest double when unbounded.
bool nearest_one(const FlatTree& tree, const Vec3& q, double bound_sq, PointNumber* found, double* found_sq) {
  FlatSearch<Walk::kNearest> search{tree, q.data(), std::isfinite(bound_sq) ? bound_sq : std::numeric_limits<double>::max()};
  search.run();
  if (!search.found) return false;
  *found = tree.order[search.at];
  *found_sq = search.best;
  return true;
}

// Whether the walk finds a point strictly below `limit`, and which first.
bool first_within(const FlatTree& tree, const Vec3& q, double limit, PointNumber* which = nullptr) {
  FlatSearch<Walk::kFirst> search{tree, q.data(), limit};
  search.run();
  if (search.found && which != nullptr) *which = tree.order[search.at];
  return search.found;
}

// Queries taken in a tree's order (`order`) come in runs of kQueryBlock,
// each with its box (`blocks`): a run whose box lies no nearer the points'
// box than the squared bound holds no query the box test below would let
// through (boxes_distance_sq), so the whole run is passed over at once.
struct QueryOrder {
  const std::vector<PointNumber>* order = nullptr;
  const std::vector<Block>* blocks = nullptr;
  // The queries' coordinates in that order (the query tree's flat copy),
  // read in turn rather than through the point numbers.
  const double* xyz = nullptr;  // as FlatTree::xyz
  std::size_t size = 0;
  // Query i, at position k of the order: the same coordinates either way.
  template <class Query>
  Vec3 at(std::size_t k, std::size_t i, const Query& query) const {
    return xyz != nullptr ? Vec3(xyz[k], xyz[size + k], xyz[2 * size + k]) : Vec3(query(i));
  }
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
NearestResult nearest_of(const FlatTree* tree, const Vec3& lo, const Vec3& hi, std::size_t n, Query query,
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
    const Vec3 q = runs.at(k, i, query);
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
double least_squared_of(const FlatTree* tree, const Vec3& lo, const Vec3& hi, std::size_t n, Query query,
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
    const Vec3 q = runs.at(k, i, query);
    if (!q.allFinite()) continue;
    const double bound_sq = least * (1.0 + 1e-9);
    if (std::isfinite(bound_sq) && box_distance_sq(q, lo, hi) >= bound_sq) continue;
    PointNumber found = 0;
    double found_sq = 0.0;
    if (nearest_one(*tree, q, bound_sq, &found, &found_sq) && found_sq < least) least = found_sq;
  }
  return least;
}

// The flat tree of an index, or null for an empty point set.
template <class Index>
const FlatTree* flat_or_null(const Index& index) {
  return index.empty() ? nullptr : &index.flat;
}

// A query tree's own order of its points, where it has one: neighbours in
// space follow one another.
template <class Index>
QueryOrder query_order(const Index& from) {
  if (from.empty()) return {};
  return QueryOrder{&from.flat.order, from.blocks.empty() ? nullptr : &from.blocks,
                    from.flat.rows != nullptr ? nullptr : from.flat.xyz.data(),
                    from.flat.size};
}

}  // namespace

NearestResult KdTree::nearest(const Points& queries, double upper_bound) const {
  return nearest_of(
      flat_or_null(*index_), index_->lo, index_->hi, static_cast<std::size_t>(queries.rows()),
      [&](std::size_t i) { return Vec3(queries.row(static_cast<Eigen::Index>(i)).transpose()); }, upper_bound);
}

double KdTree::nearest_distance(const Vec3& q) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (index_->empty() || !q.allFinite()) return kInf;
  PointNumber found = 0;
  double found_sq = 0.0;
  if (!nearest_one(index_->flat, q, kInf, &found, &found_sq)) return kInf;
  return std::sqrt(found_sq);
}

bool KdTree::any_within(const Vec3& q, double upper_bound) const {
  if (index_->empty() || !(upper_bound > 0.0) || !q.allFinite()) return false;
  // As nearest_one: no bound is the largest distance, and a box the bound
  // rules out is not searched.
  const double bound_sq = upper_bound * upper_bound;
  const bool bounded = std::isfinite(bound_sq);
  if (bounded && box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) return false;
  return first_within(index_->flat, q, bounded ? bound_sq : std::numeric_limits<double>::max());
}

bool KdTree::any_within_squared(const Vec3& q, double bound_sq) const {
  if (index_->empty() || !(bound_sq > 0.0) || !std::isfinite(bound_sq) || !q.allFinite()) return false;
  if (box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) return false;
  return first_within(index_->flat, q, bound_sq);
}

std::int64_t KdTree::count_within_squared(const KdTree& queries, const std::vector<std::int64_t>& found,
                                          double bound_sq, const std::vector<std::uint8_t>* counted) const {
  const Index& from = *queries.index_;
  const auto n = static_cast<std::size_t>(from.size());
  if (found.size() != n || (counted != nullptr && counted->size() != n))
    throw std::invalid_argument("count_within_squared: one entry per query point");
  if (index_->empty() || !(bound_sq > 0.0) || !std::isfinite(bound_sq) || n == 0) return 0;
  const QueryOrder runs = query_order(from);
  const std::vector<PointNumber>* order = runs.order;
  // Well within the bound: a point whose squared distance lies below this
  // is found by the search, whose pruning is a lower bound rounded by a few
  // parts in 1e16 at most.
  const double surely = bound_sq * (1.0 - 1e-9);
  std::int64_t hint = -1;
  // The hint's coordinates, read when first needed after it changes.
  std::int64_t hint_read = -1;
  Vec3 hint_at = Vec3::Zero();
  const auto hint_point = [&]() -> const Vec3& {
    if (hint != hint_read) {
      hint_at = index_->point(static_cast<Eigen::Index>(hint));
      hint_read = hint;
    }
    return hint_at;
  };
  std::int64_t count = 0;
  // Whether query i would be asked (not found, and counted where there are counts).
  const auto asked = [&](std::size_t i) { return found[i] < 0 && (counted == nullptr || (*counted)[i] != 0); };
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
    if (runs.blocks != nullptr && k % kQueryBlock == 0) {
      // A run whose box lies wholly within the hint's sure reach: every query
      // of it is as near the hint as the box's far corner at most, each axis'
      // difference and its square and the sum being monotone, so each is
      // counted as its own hint test would count it.
      bool settled = false;
      if (hint >= 0) {
        const Block& b = (*runs.blocks)[k / kQueryBlock];
        const Vec3& h = hint_point();
        double far = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double diff = std::max(std::abs(b.lo[a] - h[a]), std::abs(b.hi[a] - h[a]));
          far += diff * diff;
        }
        settled = far < surely;
      }
      if (settled) {
        const std::size_t past = std::min(n, k + kQueryBlock);
        for (; k < past; ++k) {
          const std::size_t i = (*order)[k];
          if (found[i] >= 0) {
            hint = found[i];
          } else if (asked(i)) {
            ++count;
          }
        }
        --k;
        continue;
      }
    }
    const std::size_t i = order != nullptr ? (*order)[k] : k;
    if (found[i] >= 0) {
      hint = found[i];
      continue;
    }
    if (!asked(i)) continue;
    const Vec3 q = runs.at(k, i, [&](std::size_t r) { return from.point(static_cast<Eigen::Index>(r)); });
    if (!q.allFinite()) continue;
    if (hint >= 0) {
      // Summed as the tree's metric sums it.
      const Vec3& h = hint_point();
      double d = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double diff = q[a] - h[a];
        d += diff * diff;
      }
      if (d < surely) {
        ++count;
        continue;
      }
    }
    if (box_distance_sq(q, index_->lo, index_->hi) >= bound_sq) continue;
    PointNumber which = 0;
    if (first_within(index_->flat, q, bound_sq, &which)) {
      ++count;
      hint = static_cast<std::int64_t>(which);
    }
  }
  return count;
}

NearestResult KdTree::nearest(const KdTree& queries, double upper_bound) const {
  const Index& from = *queries.index_;
  return nearest_of(
      flat_or_null(*index_), index_->lo, index_->hi, static_cast<std::size_t>(from.size()),
      [&](std::size_t i) { return from.point(static_cast<Eigen::Index>(i)); }, upper_bound, query_order(from));
}

double KdTree::least_squared_distance(const KdTree& queries, double below_sq) const {
  const Index& from = *queries.index_;
  return least_squared_of(
      flat_or_null(*index_), index_->lo, index_->hi, static_cast<std::size_t>(from.size()),
      [&](std::size_t i) { return from.point(static_cast<Eigen::Index>(i)); }, below_sq, query_order(from));
}

double KdTree::least_squared_distance(const Points& queries, double below_sq) const {
  return least_squared_of(
      flat_or_null(*index_), index_->lo, index_->hi, static_cast<std::size_t>(queries.rows()),
      [&](std::size_t i) { return Vec3(queries.row(static_cast<Eigen::Index>(i)).transpose()); }, below_sq);
}

std::vector<std::int64_t> KdTree::count_within(const Points& queries, double radius) const {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(queries.rows()), 0);
  if (index_->empty() || !(radius >= 0.0)) return counts;
  // Strictly below the next double after r^2: distance <= radius.
  const double limit = std::nextafter(radius * radius, std::numeric_limits<double>::infinity());
  for (Eigen::Index i = 0; i < queries.rows(); ++i) {
    const Vec3 q = queries.row(i).transpose();
    if (!q.allFinite()) continue;
    FlatSearch<Walk::kCount> counter{index_->flat, q.data(), limit};
    counter.run();
    counts[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(counter.count);
  }
  return counts;
}

}  // namespace kinemora::geometry
