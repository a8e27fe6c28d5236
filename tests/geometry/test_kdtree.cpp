#include "kinemora/geometry/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/determinism.hpp"

namespace kinemora::geometry {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Points random_points(std::int64_t rows, std::int64_t seed, double scale) {
  Rng rng = make_rng(seed);
  Points p(rows, 3);
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    for (int a = 0; a < 3; ++a) p(i, a) = scale * (uniform01(rng) - 0.5);
  }
  return p;
}

TEST(KdTree, NearestMatchesBruteForceWithAndWithoutBound) {
  const Points cloud = random_points(3000, 1, 2.0);
  const Points queries = random_points(400, 2, 3.0);
  KdTree tree(cloud);
  for (const double bound : {kInf, 0.05}) {
    const NearestResult result = tree.nearest(queries, bound);
    for (Eigen::Index q = 0; q < queries.rows(); ++q) {
      const Eigen::VectorXd d = (cloud.rowwise() - queries.row(q)).rowwise().norm();
      Eigen::Index best = 0;
      const double exact = d.minCoeff(&best);
      const auto i = static_cast<std::size_t>(q);
      // The one-point query gives the unbounded batch's distance bit for bit.
      if (bound == kInf) {
        EXPECT_EQ(tree.nearest_distance(queries.row(q).transpose()), result.distance[i]);
      }
      if (exact < bound) {
        EXPECT_DOUBLE_EQ(result.distance[i], exact);
        EXPECT_DOUBLE_EQ(d(result.index[i]), exact);
      } else {
        EXPECT_EQ(result.distance[i], kInf);
        EXPECT_EQ(result.index[i], -1);
      }
    }
  }
  // A bound exactly at the distance excludes the point.
  Points one(1, 3);
  one << 0, 0, 0;
  Points query(1, 3);
  query << 0.5, 0, 0;
  EXPECT_EQ(KdTree(one).nearest(query, 0.5).index[0], -1);
  EXPECT_EQ(KdTree(one).nearest(query, 0.5000001).distance[0], 0.5);
}

TEST(KdTree, OwnsItsPointsAndHandlesEmptyAndNonFiniteInput) {
  Points cloud = random_points(50, 3, 1.0);
  const Points kept = cloud;
  KdTree tree(cloud);
  cloud.setConstant(100.0);  // the caller's array changes; the tree does not
  KdTree moved = std::move(tree);
  const NearestResult r = moved.nearest(kept);
  for (double d : r.distance) EXPECT_EQ(d, 0.0);
  ASSERT_EQ(moved.size(), kept.rows());
  for (Eigen::Index i = 0; i < kept.rows(); ++i) EXPECT_EQ(moved.point(i), Vec3(kept.row(i).transpose()));

  Points query(2, 3);
  query << 0, 0, 0,  std::nan(""), 0, 0;
  const NearestResult none = KdTree(Points(0, 3)).nearest(query);
  EXPECT_EQ(none.distance[0], kInf);
  EXPECT_EQ(none.index[1], -1);
  EXPECT_EQ(moved.nearest(query).index[1], -1);
  EXPECT_GE(moved.nearest(query).index[0], 0);
  EXPECT_EQ(KdTree(Points(0, 3)).nearest_distance(Vec3::Zero()), kInf);
  EXPECT_EQ(moved.nearest_distance(Vec3(query.row(1).transpose())), kInf);

  Points bad = kept;
  bad(7, 1) = kInf;
  EXPECT_THROW(KdTree{bad}, InvalidMeshError);
}

// A tree over its own points and a borrowed tail answers as the tree over
// the two stacked; a non-finite tail point is refused by its stacked number.
TEST(KdTree, BorrowedTailAnswersAsTheStackedPoints) {
  const Points own = random_points(700, 7, 1.0), tail = random_points(2300, 8, 1.5);
  Points stacked(own.rows() + tail.rows(), 3);
  stacked << own, tail;
  const KdTree split(own, tail), whole(stacked);
  ASSERT_EQ(split.size(), whole.size());
  for (Eigen::Index i = 0; i < stacked.rows(); i += 97) EXPECT_EQ(split.point(i), Vec3(stacked.row(i).transpose()));
  const Points queries = random_points(300, 9, 2.0);
  for (const double bound : {kInf, 0.05}) {
    const NearestResult a = split.nearest(queries, bound), b = whole.nearest(queries, bound);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.index, b.index);
    const NearestResult c = split.nearest(KdTree(queries), bound);
    EXPECT_EQ(c.distance, b.distance);
    EXPECT_EQ(c.index, b.index);
  }
  EXPECT_EQ(split.count_within(queries, 0.1), whole.count_within(queries, 0.1));
  Points bad = tail;
  bad(5, 1) = std::nan("");
  try {
    KdTree refused(own, bad);
    ADD_FAILURE() << "no error";
  } catch (const InvalidMeshError& e) {
    EXPECT_EQ(std::string(e.what()), "point 705 has a non-finite coordinate");
  }
}

// The stopped search says whether the bounded nearest search finds a point,
// for every query and bound, points at the bound itself included.
TEST(KdTree, AnyWithinAnswersAsTheBoundedNearestSearch) {
  const Points cloud = random_points(3000, 10, 2.0);
  const Points queries = random_points(500, 11, 3.0);
  const KdTree tree(cloud);
  for (const double bound : {0.0, 0.01, 0.05, 0.2, 5.0, kInf}) {
    const NearestResult result = tree.nearest(queries, bound);
    for (Eigen::Index q = 0; q < queries.rows(); ++q)
      EXPECT_EQ(tree.any_within(queries.row(q).transpose(), bound), result.index[static_cast<std::size_t>(q)] >= 0)
          << "bound " << bound << ", query " << q;
  }
  // Bounds at a query's nearest distance and a double either side of it:
  // the points at the bound itself are where a different search would part.
  for (Eigen::Index i = 0; i < 300; ++i) {
    Points q(1, 3);
    q.row(0) = cloud.row(i) + Eigen::RowVector3d(1e-3, -2e-3, 0.5e-3);
    const double d = tree.nearest_distance(q.row(0).transpose());
    for (const double bound : {std::nextafter(d, 0.0), d, std::nextafter(d, kInf)})
      EXPECT_EQ(tree.any_within(q.row(0).transpose(), bound), tree.nearest(q, bound).index[0] >= 0) << i;
  }
  EXPECT_FALSE(KdTree(Points(0, 3)).any_within(Vec3::Zero(), 1.0));
  EXPECT_FALSE(tree.any_within(Vec3(std::nan(""), 0.0, 0.0), kInf));
}

TEST(KdTree, AnyWithinSquaredAnswersAsTheSquaredBound) {
  const Points cloud = random_points(2000, 12, 2.0);
  const KdTree tree(cloud);
  // Squared bounds at a query's least squared distance and a double either
  // side of it: strictly below, so the point at the bound itself is out.
  for (Eigen::Index i = 0; i < 300; ++i) {
    const Vec3 q = cloud.row(i).transpose() + Vec3(2e-3, 1e-3, -1.5e-3);
    double least = kInf;
    for (Eigen::Index j = 0; j < cloud.rows(); ++j) {
      double sq = 0.0;
      for (int a = 0; a < 3; ++a) sq += (q(a) - cloud(j, a)) * (q(a) - cloud(j, a));
      least = std::min(least, sq);
    }
    EXPECT_FALSE(tree.any_within_squared(q, std::nextafter(least, 0.0))) << i;
    EXPECT_FALSE(tree.any_within_squared(q, least)) << i;
    EXPECT_TRUE(tree.any_within_squared(q, std::nextafter(least, kInf))) << i;
  }
  for (const double bad : {0.0, -1.0, kInf, std::nan("")}) EXPECT_FALSE(tree.any_within_squared(Vec3::Zero(), bad));
  EXPECT_FALSE(KdTree(Points(0, 3)).any_within_squared(Vec3::Zero(), 1.0));
  EXPECT_FALSE(tree.any_within_squared(Vec3(std::nan(""), 0.0, 0.0), 1.0));
}

// The count answers as any_within_squared asked of each query not found,
// whatever the points found beforehand (the hints it starts from) and
// wherever the bound falls: at a point's own squared distance from a query
// right after a found one, that point is out.
TEST(KdTree, CountWithinSquaredAnswersAsEachQuery) {
  const Points cloud = random_points(2000, 21, 2.0);
  const KdTree tree(cloud);
  const KdTree queries(random_points(600, 22, 2.4));
  const NearestResult near = tree.nearest(queries, 0.04);
  const std::vector<std::int64_t> none(600, -1);
  // Every third query left out: the others count as they would alone.
  std::vector<std::uint8_t> counted(600, 1);
  for (std::size_t k = 0; k < counted.size(); k += 3) counted[k] = 0;
  for (const std::vector<std::int64_t>* found : std::vector<const std::vector<std::int64_t>*>{&near.index, &none})
    for (const double bound_sq : {1e-4, 4e-3, 0.09, 1.0}) {
      std::int64_t expected = 0, expected_counted = 0;
      for (std::int64_t k = 0; k < queries.size(); ++k) {
        const auto i = static_cast<std::size_t>(k);
        if ((*found)[i] >= 0) continue;
        const bool within = tree.any_within_squared(queries.point(k), bound_sq);
        expected += within;
        expected_counted += within && counted[i] != 0;
      }
      EXPECT_EQ(tree.count_within_squared(queries, *found, bound_sq), expected) << bound_sq;
      EXPECT_EQ(tree.count_within_squared(queries, *found, bound_sq, &counted), expected_counted) << bound_sq;
    }
  // Two queries: the first found at the tree's first point, the second at
  // exactly the bound from it.
  Points two(2, 3);
  two.row(0) = cloud.row(0);
  two.row(1) = cloud.row(0) + Eigen::RowVector3d(1e-3, 2e-3, -1e-3);
  double at = 0.0;
  for (int a = 0; a < 3; ++a) at += (two(1, a) - cloud(0, a)) * (two(1, a) - cloud(0, a));
  const KdTree pair(two);
  const std::vector<std::int64_t> first_found{0, -1};
  for (const double bound_sq : {at, std::nextafter(at, kInf), 2.0 * at})
    EXPECT_EQ(tree.count_within_squared(pair, first_found, bound_sq),
              tree.any_within_squared(two.row(1).transpose(), bound_sq) ? 1 : 0)
        << bound_sq;
  EXPECT_THROW(tree.count_within_squared(pair, {0}, 1.0), std::invalid_argument);
  const std::vector<std::uint8_t> one_flag{1};
  EXPECT_THROW(tree.count_within_squared(pair, first_found, 1.0, &one_flag), std::invalid_argument);
  EXPECT_EQ(KdTree(Points(0, 3)).count_within_squared(pair, first_found, 1.0), 0);
}

TEST(KdTree, LeastSquaredDistanceIsTheLeastNearest) {
  const KdTree tree(random_points(2000, 31, 2.0));
  struct Case {
    const char* name;
    Points queries;
  };
  // Queries among the points, around them, and all far to one side.
  Points far = random_points(300, 34, 0.5);
  far.col(0).array() += 7.0;
  for (const Case& c : {Case{"inside", random_points(500, 32, 1.0)}, Case{"around", random_points(500, 33, 3.0)},
                        Case{"far", far}}) {
    const KdTree queries(c.queries);
    const NearestResult near = tree.nearest(queries);
    double least = kInf;
    for (const double d : near.distance) least = std::min(least, d);
    const double found = tree.least_squared_distance(queries);
    EXPECT_EQ(std::sqrt(found), least) << c.name;
    // A bound the queries come no nearer than is handed back as it is; one
    // above the least gives the least.
    EXPECT_EQ(tree.least_squared_distance(queries, found), found) << c.name;
    EXPECT_EQ(tree.least_squared_distance(queries, 0.5 * found), 0.5 * found) << c.name;
    EXPECT_EQ(tree.least_squared_distance(queries, 2.0 * found + 1e-6), found) << c.name;
    // The rows themselves as the queries, in their own order: the same least.
    EXPECT_EQ(tree.least_squared_distance(c.queries), found) << c.name;
    EXPECT_EQ(tree.least_squared_distance(c.queries, 0.5 * found), 0.5 * found) << c.name;
  }
  const KdTree empty(Points(0, 3));
  EXPECT_EQ(empty.least_squared_distance(tree), kInf);
  EXPECT_EQ(tree.least_squared_distance(empty, 3.0), 3.0);
}

// A tree's points as the queries of another's searches are taken in runs,
// and a run whose box lies beyond the bound from the searched points' box is
// passed over whole. Every search still answers as each query asked alone:
// runs wholly beyond the bound, runs straddling it, and queries exactly at
// the bound from the box (a grid of them, lying on the bound's shell).
TEST(KdTree, QueriesPassedOverInRunsAnswerAsEachQueryAlone) {
  const Points cloud = random_points(1500, 41, 1.0);  // within [-0.5, 0.5]^3
  const KdTree tree(cloud);
  const double lo_x = cloud.col(0).minCoeff(), hi_x = cloud.col(0).maxCoeff();
  struct Case {
    const char* name;
    Points queries;
  };
  // A slab of queries beside the box, from touching it to far past every bound.
  Points slab = random_points(1200, 42, 1.0);
  slab.col(0) = (slab.col(0).array() + 0.5) * 0.6 + hi_x;
  // A grid on planes at whole steps from the box's face on either side, so
  // that some lie exactly at a bound below from it.
  Points planes(2 * 6 * 100, 3);
  Eigen::Index row = 0;
  for (int side = 0; side < 2; ++side)
    for (int step = 0; step < 6; ++step)
      for (int j = 0; j < 100; ++j) {
        const double off = 0.0625 * step;
        planes(row, 0) = side == 0 ? hi_x + off : lo_x - off;
        planes(row, 1) = -0.5 + 0.1 * (j % 10);
        planes(row, 2) = -0.5 + 0.1 * (j / 10);
        ++row;
      }
  // Queries all round the box, near and far.
  const Points around = random_points(1500, 43, 2.5);
  for (const Case& c : {Case{"slab", slab}, Case{"planes", planes}, Case{"around", around}}) {
    const KdTree queries(c.queries);
    Points in_order(queries.size(), 3);
    for (std::int64_t k = 0; k < queries.size(); ++k) in_order.row(k) = queries.point(k).transpose();
    for (const double bound : {0.0625, 0.125, 0.2, 1.0}) {
      const NearestResult runs = tree.nearest(queries, bound);
      std::vector<std::int64_t> none(static_cast<std::size_t>(queries.size()), -1);
      std::int64_t expected = 0;
      for (std::int64_t k = 0; k < queries.size(); ++k) {
        const auto i = static_cast<std::size_t>(k);
        const NearestResult alone = tree.nearest(Points(in_order.row(k)), bound);
        EXPECT_EQ(runs.distance[i], alone.distance[0]) << c.name << " " << bound << " " << k;
        EXPECT_EQ(runs.index[i], alone.index[0]) << c.name << " " << bound << " " << k;
        expected += tree.any_within_squared(queries.point(k), bound * bound) ? 1 : 0;
      }
      EXPECT_EQ(tree.count_within_squared(queries, none, bound * bound), expected) << c.name << " " << bound;
      // With the points found within half the bound as hints.
      const NearestResult half = tree.nearest(queries, 0.5 * bound);
      std::int64_t expected_rest = 0;
      for (std::int64_t k = 0; k < queries.size(); ++k)
        if (half.index[static_cast<std::size_t>(k)] < 0)
          expected_rest += tree.any_within_squared(queries.point(k), bound * bound) ? 1 : 0;
      EXPECT_EQ(tree.count_within_squared(queries, half.index, bound * bound), expected_rest) << c.name << " " << bound;
      // The least, bounded as given, as over the rows one by one.
      EXPECT_EQ(tree.least_squared_distance(queries, bound * bound), tree.least_squared_distance(in_order, bound * bound))
          << c.name << " " << bound;
    }
    EXPECT_EQ(tree.least_squared_distance(queries), tree.least_squared_distance(in_order)) << c.name;
  }
}

TEST(KdTree, CountWithinIncludesTheRadius) {
  const Points cloud = random_points(2000, 4, 2.0);
  const Points queries = random_points(100, 5, 2.0);
  const std::vector<std::int64_t> counts = KdTree(cloud).count_within(queries, 0.3);
  for (Eigen::Index q = 0; q < queries.rows(); ++q) {
    const Eigen::VectorXd d = (cloud.rowwise() - queries.row(q)).rowwise().norm();
    EXPECT_EQ(counts[static_cast<std::size_t>(q)], (d.array() <= 0.3).count());
  }
  Points grid(3, 3);
  grid << 0, 0, 0,  1, 0, 0,  2, 0, 0;
  Points origin(1, 3);
  origin << 0, 0, 0;
  EXPECT_EQ(KdTree(grid).count_within(origin, 1.0)[0], 2);
}

}  // namespace
}  // namespace kinemora::geometry
