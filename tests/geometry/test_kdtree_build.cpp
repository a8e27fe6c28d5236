#include "kinemora/geometry/kdtree_build.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nanoflann.hpp>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/kdtree.hpp"

namespace kinemora::geometry {
namespace {

struct RowsAdaptor {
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
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, RowsAdaptor>, RowsAdaptor, 3,
                                                 std::uint32_t>;

// Point sets whose coordinates tie often: drawn from a few levels (signed
// zeros among them), points repeated whole, points on the faces of a box (as
// surface samples of a block lie), and plain random points.
Points tied_points(std::int64_t rows, std::int64_t seed, int kind) {
  Rng rng = make_rng(seed);
  Points p(rows, 3);
  const double levels[] = {-1.0, -0.0, 0.0, 0.25, 0.25, 0.5, 1.0};
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    for (int a = 0; a < 3; ++a) {
      const double u = uniform01(rng);
      switch (kind) {
        case 0: p(i, a) = levels[static_cast<int>(u * 7.0) % 7]; break;
        case 1: p(i, a) = i > 0 && u < 0.5 ? p(i - 1, a) : std::floor(u * 40.0) / 8.0; break;
        case 2: p(i, a) = u; break;
        default: p(i, a) = u - 0.5; break;
      }
    }
    if (kind == 2) p(i, static_cast<Eigen::Index>(i % 3)) = (i / 3) % 2 == 0 ? 0.0 : 1.0;  // on a face
  }
  return p;
}

std::string bits(double x) { return std::to_string(std::bit_cast<std::uint64_t>(x)); }

// Walks both trees together: every node the same kind, range, axis and
// bounds, to the bit.
void expect_same_nodes(const Tree::Node* a, const Tree::Node* b, const std::string& where) {
  ASSERT_EQ(a->child1 == nullptr, b->child1 == nullptr) << where;
  ASSERT_EQ(a->child2 == nullptr, b->child2 == nullptr) << where;
  if (a->child1 == nullptr && a->child2 == nullptr) {
    EXPECT_EQ(a->node_type.lr.left, b->node_type.lr.left) << where;
    EXPECT_EQ(a->node_type.lr.right, b->node_type.lr.right) << where;
    return;
  }
  EXPECT_EQ(a->node_type.sub.divfeat, b->node_type.sub.divfeat) << where;
  EXPECT_EQ(bits(a->node_type.sub.divlow), bits(b->node_type.sub.divlow)) << where;
  EXPECT_EQ(bits(a->node_type.sub.divhigh), bits(b->node_type.sub.divhigh)) << where;
  expect_same_nodes(a->child1, b->child1, where + "L");
  expect_same_nodes(a->child2, b->child2, where + "R");
}

// The build gives the library's own tree: the same point order, nodes and
// root box, so the same nearest point for every query, ties included (a
// query on a repeated or tied point, whose equally near points the search
// takes in leaf order); and KdTree, which builds this way, names that point.
TEST(KdTreeBuild, GivesTheLibrarysOwnTreeOnTiedPoints) {
  for (const int kind : {0, 1, 2, 3}) {
    for (const std::int64_t rows : {1, 10, 11, 12, 21, 64, 1000, 4000}) {
      const Points points = tied_points(rows, 100 * kind + rows, kind);
      const RowsAdaptor adaptor{&points};
      const Tree theirs(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
      Tree ours(3, adaptor,
                nanoflann::KDTreeSingleIndexAdaptorParams(10, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
      // The points in two blocks, as a tree with a borrowed tail reads them.
      const std::size_t head = static_cast<std::size_t>(rows / 3);
      detail::build_index(ours, {{points.data(), head}, {points.data() + 3 * head, static_cast<std::size_t>(rows) - head}});
      const std::string where = "kind " + std::to_string(kind) + ", " + std::to_string(rows) + " points ";
      ASSERT_EQ(ours.vAcc, theirs.vAcc) << where;
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(bits(ours.root_bbox[a].low), bits(theirs.root_bbox[a].low)) << where;
        EXPECT_EQ(bits(ours.root_bbox[a].high), bits(theirs.root_bbox[a].high)) << where;
      }
      expect_same_nodes(ours.root_node, theirs.root_node, where);

      // Queries on the points themselves and half-way between neighbours.
      Points queries(2 * rows, 3);
      for (Eigen::Index i = 0; i < rows; ++i) {
        queries.row(2 * i) = points.row(i);
        queries.row(2 * i + 1) = 0.5 * (points.row(i) + points.row((i + 1) % rows));
      }
      const NearestResult kd = KdTree(points).nearest(queries);
      for (Eigen::Index q = 0; q < queries.rows(); ++q) {
        std::uint32_t a = 0, b = 0;
        double da = 0.0, db = 0.0;
        ours.knnSearch(queries.row(q).data(), 1, &a, &da);
        theirs.knnSearch(queries.row(q).data(), 1, &b, &db);
        ASSERT_EQ(a, b) << where << "query " << q;
        ASSERT_EQ(kd.index[static_cast<std::size_t>(q)], static_cast<std::int64_t>(b)) << where << "query " << q;
        ASSERT_EQ(kd.distance[static_cast<std::size_t>(q)], std::sqrt(db)) << where << "query " << q;
      }
    }
  }
}

// Stops the library's search at the first point strictly below `limit`.
struct FirstBelow {
  double limit;
  bool found = false;
  bool addPoint(double, std::uint32_t) {
    found = true;
    return false;
  }
  double worstDist() const { return limit; }
  std::size_t size() const { return found ? 1 : 0; }
  bool full() const { return true; }
};

// KdTree walks its own copy of the library's tree: every bounded nearest
// search and every first-below test answers as the library's own search of
// the same tree, to the bit and to the point, ties included. The queries lie
// on the points, on a grid whose distances to the points are exact (so many
// lie exactly at a bound, which a search excludes), a bound's length off a
// point along each axis, and at random; a set of points at halving distances
// makes a tree too deep for the walk's own stack.
TEST(KdTreeBuild, SearchesAnswerAsTheLibrarysOwnSearch) {
  Points halving(300, 3);
  for (Eigen::Index i = 0; i < halving.rows(); ++i) halving.row(i) << std::ldexp(1.0, -static_cast<int>(i)), 0.0, 0.0;
  std::vector<Points> sets = {halving};
  for (const int kind : {0, 1, 2, 3}) sets.push_back(tied_points(1500, 7 + kind, kind));
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const Points& points = sets[s];
    const RowsAdaptor adaptor{&points};
    const Tree theirs(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    // Points of its own, and the same points as a borrowed tail alone.
    for (const bool own : {true, false}) {
      const KdTree ours = own ? KdTree(points) : KdTree(Points(0, 3), points);
      for (const double bound : {0.0005, 0.25, 0.5, std::numeric_limits<double>::infinity()}) {
        const Points grid = tied_points(400, 50 + static_cast<std::int64_t>(s), 0);
        const Points random = tied_points(400, 60 + static_cast<std::int64_t>(s), 3);
        Points queries(points.rows() + 3 * 200 + grid.rows() + random.rows(), 3);
        queries.topRows(points.rows()) = points;
        for (Eigen::Index i = 0; i < 3 * 200; ++i) {
          queries.row(points.rows() + i) = points.row(i % points.rows());
          queries(points.rows() + i, i % 3) += std::isfinite(bound) ? bound : 1.0;
        }
        queries.middleRows(points.rows() + 600, grid.rows()) = grid;
        queries.bottomRows(random.rows()) = random;
        const NearestResult kd = ours.nearest(queries, bound);
        const double bound_sq = bound * bound;
        for (Eigen::Index q = 0; q < queries.rows(); ++q) {
          const std::string where = "set " + std::to_string(s) + (own ? "" : " (tail)") + ", bound " +
                                    std::to_string(bound) + ", query " + std::to_string(q);
          std::uint32_t index = 0;
          double dist_sq = std::isfinite(bound_sq) ? bound_sq : std::numeric_limits<double>::max();
          nanoflann::KNNResultSet<double, std::uint32_t> best(1);
          best.init(&index, &dist_sq);
          if (std::isfinite(bound_sq)) dist_sq = bound_sq;
          theirs.findNeighbors(best, queries.row(q).data(), nanoflann::SearchParams());
          if (best.size() == 0) {
            ASSERT_EQ(kd.index[static_cast<std::size_t>(q)], -1) << where;
          } else {
            ASSERT_EQ(kd.index[static_cast<std::size_t>(q)], static_cast<std::int64_t>(index)) << where;
            ASSERT_EQ(bits(kd.distance[static_cast<std::size_t>(q)]), bits(std::sqrt(dist_sq))) << where;
          }
          if (std::isfinite(bound_sq)) {
            FirstBelow first{bound_sq};
            theirs.findNeighbors(first, queries.row(q).data(), nanoflann::SearchParams());
            ASSERT_EQ(ours.any_within_squared(queries.row(q).transpose(), bound_sq), first.found) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kinemora::geometry
