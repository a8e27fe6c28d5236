#pragma once
// Exact nearest-neighbour queries over a fixed point set (Euclidean metric).
//
// The tree holds its points, so it stays valid whatever happens to the array
// it was built from; a tree may also borrow a tail of points it indexes after
// its own (an array that must outlive it): a tree over a tail alone reads it
// in place, so a large array is not copied; one with points of its own
// copies the tail into its layout with them. Queries are read-only and may run from several
// threads at once. A query with a distance bound finds only points strictly
// closer than the bound; a query point with none gets distance +infinity and
// index -1 (also for an empty point set, and for a query with a non-finite
// coordinate).
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

struct NearestResult {
  std::vector<double> distance;      // per query, in query order
  std::vector<std::int64_t> index;   // row of the nearest point, or -1
};

class KdTree {
 public:
  // Indexes the rows of `points`; throws InvalidMeshError when a point has a
  // non-finite coordinate.
  explicit KdTree(Points points);
  // Indexes the rows of `own` followed by the rows of `tail`, which is
  // borrowed: it must outlive the tree and stay unchanged.
  KdTree(Points own, const Points& tail);
  ~KdTree();
  KdTree(KdTree&&) noexcept;
  KdTree& operator=(KdTree&&) noexcept;
  KdTree(const KdTree&) = delete;
  KdTree& operator=(const KdTree&) = delete;

  std::int64_t size() const noexcept;
  // Point i of the indexed sequence (0 <= i < size()).
  Vec3 point(std::int64_t i) const;

  // For each query row: the distance to and the row of the nearest point that
  // lies strictly within `upper_bound`. Equally near points resolve to one
  // of them; the distance is exact either way.
  NearestResult nearest(const Points& queries,
                        double upper_bound = std::numeric_limits<double>::infinity()) const;
  // The distance nearest() gives for the single query point `q` (no bound),
  // without its result arrays: for a caller that looks at each answer before
  // asking the next.
  double nearest_distance(const Vec3& q) const;
  // Whether nearest() would find a point for the single query `q` within
  // `upper_bound`: the same search, stopped at the first point it finds
  // strictly within the bound, so the answer is nearest()'s to the bit.
  bool any_within(const Vec3& q, double upper_bound) const;
  // Whether some point's squared distance to the single query `q` is
  // strictly below `bound_sq` (finite and positive, else false), in the
  // squared terms the searches compare: for a caller whose own test of a
  // distance is not the plain bound (a root that may round up to it).
  bool any_within_squared(const Vec3& q, double bound_sq) const;
  // How many of the points k of `queries` whose `found[k]` is negative
  // any_within_squared(queries.point(k), bound_sq) holds for: the same
  // answers, asked in the query tree's own order. Each is first tried against
  // the point that answered the query before it, or the point `found` names
  // for the one before it (a point of this tree); one lying within the bound
  // by far more than any rounding of the search settles it, as the search,
  // which would reach that point, would. `found` has one entry per query;
  // `counted`, where given, too, and a query whose entry is 0 is not asked.
  std::int64_t count_within_squared(const KdTree& queries, const std::vector<std::int64_t>& found,
                                    double bound_sq, const std::vector<std::uint8_t>* counted = nullptr) const;
  // The same with the points of another tree as the queries, in its order.
  NearestResult nearest(const KdTree& queries,
                        double upper_bound = std::numeric_limits<double>::infinity()) const;
  // The least squared distance nearest(queries) finds from any point of
  // `queries`, or `below_sq` where none lies strictly nearer than its root:
  // the same number, to the bit, as the least of nearest(queries).distance
  // squared back, but each search is bounded by the least found so far, so
  // most points are ruled out by the box or a few cells. For a caller that
  // reads only how near two clouds come.
  double least_squared_distance(const KdTree& queries,
                                double below_sq = std::numeric_limits<double>::infinity()) const;
  // The same with the rows of `queries` as the queries.
  double least_squared_distance(const Points& queries,
                                double below_sq = std::numeric_limits<double>::infinity()) const;

  // For each query row: how many points lie at a distance <= radius.
  std::vector<std::int64_t> count_within(const Points& queries, double radius) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

}  // namespace kinemora::geometry
