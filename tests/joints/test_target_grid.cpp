// The grid the symmetry searches look turned points up in: its distances are
// the k-d tree's to the bit, and its floors never exceed them.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/joints/target_grid.hpp"

namespace kinemora::joints {
namespace {

using geometry::Points;
using geometry::Vec3;

// Points on the faces of a box (a part's surface sample, `flat_axis` -1),
// or on one rectangle across the axis `flat_axis` (a flat sample: one layer
// of cells along it, whose cells are best read in runs across it).
Points surface_points(int flat_axis, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const bool flat = flat_axis >= 0;
  Vec3 size(1.3, 0.7, 0.9);
  if (flat) size(flat_axis) = 0.0;
  const Vec3 corner(-0.4, 2.1, 0.25);
  Points p(3000, 3);
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    Vec3 q(u(rng), u(rng), u(rng));
    const int axis = flat ? flat_axis : static_cast<int>(i % 3);
    q(axis) = flat ? 0.0 : (u(rng) < 0.5 ? 0.0 : 1.0);
    p.row(i) = (corner + q.cwiseProduct(size)).transpose();
  }
  return p;
}

TEST(TargetGrid, DistancesAreTheTreesAndFloorsNeverExceedThem) {
  for (const int flat_axis : {-1, 0, 1, 2}) {
    const bool flat = flat_axis >= 0;
    int coarse_floored = 0;
    for (const double density : {1.0, 8.0}) {
      SCOPED_TRACE(flat ? "flat sample" : "box surface");
      SCOPED_TRACE(flat_axis);
      SCOPED_TRACE(density);
      std::mt19937 rng(11);
      const Points pts = surface_points(flat_axis, rng);
      TargetGrid grid(pts, density);
      grid.index_clearance();
      const geometry::KdTree tree(Points(0, 3), grid.by_slot());
      // Queries on and near the surface, deep inside the box, and far outside it.
      std::uniform_real_distribution<double> near(-0.5, 2.0), far(-6.0, 8.0);
      int floored = 0, answered = 0;
      for (int k = 0; k < 4000; ++k) {
        const bool wide = k % 4 == 0;
        const Vec3 q = k % 5 == 0 ? Vec3(pts.row(k % pts.rows()).transpose())
                                  : Vec3(wide ? far(rng) : near(rng), wide ? far(rng) : near(rng) + 2.0,
                                         wide ? far(rng) : near(rng));
        const double exact = tree.nearest_distance(q);
        const double floor = grid.floor_sq(q);
        ASSERT_LE(floor, exact * exact) << q.transpose();
        if (floor > 0.0) ++floored;
        for (const std::size_t cells : {std::size_t{64}, TargetGrid::kMaxCells}) {
          std::uint32_t slot = TargetGrid::kUnknown;
          const double seeded = grid.seeded_nearest_sq(q, &slot, cells);
          if (!(seeded < TargetGrid::kNoPoint)) continue;
          ++answered;
          ASSERT_EQ(std::sqrt(seeded), exact) << q.transpose();
          ASSERT_EQ(std::sqrt(grid.nearest_sq(q, &slot, cells)), exact);
          // A poor hint (the first slot) gives the same distance where the grid answers.
          std::uint32_t poor = 0;
          const double from_poor = grid.nearest_sq(q, &poor, cells);
          if (from_poor < TargetGrid::kNoPoint) {
            ASSERT_EQ(std::sqrt(from_poor), exact);
          }
        }
      }
      // Both paths did real work: far points have a floor, near ones a grid answer.
      EXPECT_GT(floored, 500);
      EXPECT_GT(answered, 1000);
      // A finer grid floors more of the same queries round a box surface (its
      // cells are closer to the points); a flat sample's floors are its box
      // distance at any density.
      if (density == 1.0) coarse_floored = floored;
      else if (flat) EXPECT_EQ(floored, coarse_floored);
      else EXPECT_GT(floored, coarse_floored);
    }
  }
}

// The bounded searches the clearance sweep asks: the nearest point strictly
// within a bound, and whether there is one, as the tree's bounded searches
// tell them, wherever the grid does not give up.
TEST(TargetGrid, BoundedSearchesAreTheTrees) {
  for (const int flat_axis : {-1, 2}) {
    SCOPED_TRACE(flat_axis);
    std::mt19937 rng(5);
    const Points pts = surface_points(flat_axis, rng);
    TargetGrid grid(pts, 8.0);
    const geometry::KdTree tree(pts);
    std::uniform_real_distribution<double> near(-0.5, 2.0);
    int found = 0, none = 0;
    for (int k = 0; k < 3000; ++k) {
      // Every third query a sample point itself, nudged: found at about its own distance.
      const Vec3 q = k % 3 == 0 ? Vec3(pts.row(k % pts.rows()).transpose() + Vec3::Constant(1e-3 * (k % 7)))
                                : Vec3(near(rng), near(rng) + 2.0, near(rng));
      for (const double r : {0.01, 0.03, 0.1}) {
        const double bound_sq = r * r;
        const double sq = grid.bounded_nearest_sq(q, bound_sq);
        const bool any = tree.any_within(q, r);
        if (sq != TargetGrid::kNoPoint) {
          ASSERT_LE(sq, bound_sq);
          const geometry::NearestResult hit = tree.nearest(Points(q.transpose()), r);
          const double tree_d = hit.distance[0];
          ASSERT_EQ(sq < bound_sq ? std::sqrt(sq) : std::numeric_limits<double>::infinity(), tree_d) << q.transpose();
          // With its slot: the row the tree names, none where none lies within.
          std::uint32_t slot = 0;
          ASSERT_EQ(grid.bounded_nearest_sq(q, bound_sq, &slot), sq);
          if (sq < bound_sq) {
            ASSERT_EQ(static_cast<std::int64_t>(grid.row_of(slot)), hit.index[0]) << q.transpose();
          } else {
            ASSERT_EQ(slot, TargetGrid::kUnknown);
          }
          (sq < bound_sq ? found : none) += 1;
        }
        if (const int below = grid.any_below_sq(q, bound_sq); below >= 0) {
          ASSERT_EQ(below == 1, any) << q.transpose();
        }
      }
    }
    EXPECT_GT(found, 500);
    EXPECT_GT(none, 500);
  }
}

// The nearest point a search names, ties included, is the one a read of
// every point in slot order names (a point replacing the best only when
// strictly nearer, the hint kept on ties): the cells a search leaves unread
// hold none nearer. Points on a lattice (distances tied many ways), and a
// cloud searched from the second nearest point as the hint and within
// barely more than the nearest's distance, so that every cell not holding
// the nearest is left unread where it may be, the nearest's own cell
// included where its bounds were too tight.
TEST(TargetGrid, NearestIsTheFirstOfItsTiesInSlotOrder) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloud" : "lattice");
    std::vector<Vec3> at;
    if (cloud)
      for (int i = 0; i < 4000; ++i) at.emplace_back(0.2 + 1.3 * u(rng), -1.0 + 0.9 * u(rng), 3.0 + 0.4 * u(rng));
    else
      for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 9; ++j)
          for (const int k : {0, 3, 4}) at.emplace_back(0.2 + 0.1 * i, -1.0 + 0.1 * j, 3.0 + 0.1 * k);
    Points pts(static_cast<Eigen::Index>(at.size()), 3);
    for (std::size_t i = 0; i < at.size(); ++i) pts.row(static_cast<Eigen::Index>(i)) = at[i].transpose();
    const TargetGrid grid(pts, 4.0);
    const Points& slots = grid.by_slot();
    const auto n = static_cast<std::uint32_t>(slots.rows());
    const auto sq_to = [&](const Vec3& q, std::uint32_t s) {
      return target_distance_sq(q, slots.data() + 3 * static_cast<std::size_t>(s));
    };
    // Every slot read in order from the given best.
    const auto every = [&](const Vec3& q, double best, std::uint32_t found) {
      for (std::uint32_t s = 0; s < n; ++s)
        if (const double d = sq_to(q, s); d < best) best = d, found = s;
      return std::pair(best, found);
    };
    std::uniform_int_distribution<int> quarter(0, 3);
    int searched = 0;
    for (int t = 0; t < 3000; ++t) {
      const Vec3 base = at[static_cast<std::size_t>(t) % at.size()];
      const Vec3 q = cloud ? Vec3(base + 0.02 * Vec3(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5))
                           : Vec3(base + 0.025 * Vec3(quarter(rng), quarter(rng), quarter(rng) - 1.5));
      // The hint: the second nearest point (any of the few nearest for the
      // lattice's poorer hints).
      std::array<std::uint32_t, 8> near{};
      std::array<double, 8> near_sq{};
      near_sq.fill(std::numeric_limits<double>::infinity());
      for (std::uint32_t s = 0; s < n; ++s) {
        double d = sq_to(q, s);
        std::uint32_t k = s;
        for (std::size_t r = 0; r < near.size(); ++r)
          if (d < near_sq[r]) std::swap(d, near_sq[r]), std::swap(k, near[r]);
      }
      std::uint32_t hint = cloud ? near[1] : near[static_cast<std::size_t>(t) % 7];
      const auto [want, want_slot] = every(q, sq_to(q, hint), hint);
      const double sq = grid.nearest_sq(q, &hint);
      ASSERT_LT(sq, TargetGrid::kNoPoint);
      ASSERT_EQ(sq, want) << q.transpose();
      ASSERT_EQ(hint, want_slot) << q.transpose();
      const double bound_sq = cloud ? std::nextafter(near_sq[0], 1.0) : std::pow(0.05 * (1 + quarter(rng)), 2);
      const auto [below, below_slot] = every(q, bound_sq, TargetGrid::kUnknown);
      std::uint32_t slot = 0;
      const double bounded = grid.bounded_nearest_sq(q, bound_sq, &slot);
      ASSERT_LT(bounded, TargetGrid::kNoPoint);
      ASSERT_EQ(bounded, below) << q.transpose();
      ASSERT_EQ(slot, below_slot) << q.transpose();
      ++searched;
    }
    EXPECT_EQ(searched, 3000);
  }
}

}  // namespace
}  // namespace kinemora::joints
