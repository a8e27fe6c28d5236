#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::features {
namespace {

using geometry::Bounds;
using geometry::KdTree;
using geometry::Points;
using geometry::Vec3;
using testing::box;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(AabbGap, OverlapIsZeroSeparationIsEuclidean) {
  const Bounds a{Vec3(0, 0, 0), Vec3(1, 1, 1)};
  EXPECT_EQ(aabb_gap(a, Bounds{Vec3(0.5, 0.5, 0.5), Vec3(2, 2, 2)}), 0.0);
  EXPECT_EQ(aabb_gap(a, Bounds{Vec3(1, 0, 0), Vec3(2, 1, 1)}), 0.0);  // touching
  EXPECT_DOUBLE_EQ(aabb_gap(a, Bounds{Vec3(4, 5, 0.5), Vec3(5, 6, 2)}), 5.0);
}

TEST(SurfacePoints, SamplesFirstThenEveryVertexAndRepeatable) {
  const auto mesh = box(0, 0, 0, 1, 1, 1);
  const Points cloud = surface_points(mesh, 100);
  ASSERT_EQ(cloud.rows(), 108);
  EXPECT_TRUE(cloud.bottomRows(8).isApprox(mesh.vertices));
  EXPECT_TRUE((cloud.array() >= -1e-12).all() && (cloud.array() <= 1 + 1e-12).all());
  EXPECT_EQ(surface_points(mesh, 100), cloud);

  // Sampling a mesh of zero area fails; the cloud is then the vertices alone.
  const auto flat = box(0, 0, 0, 0, 0, 0);
  const Points fallback = surface_points(flat, 100);
  EXPECT_EQ(fallback, Points(flat.vertices));
}

TEST(PairContactCached, BoundAndBand) {
  // Two single points 1 m apart.
  Points pa(1, 3), pb(1, 3);
  pa << 0, 0, 0;
  pb << 1, 0, 0;
  const KdTree ta(pa), tb(pb);

  // Unbounded: finite distance, interface between them, both points count.
  const auto free = pair_contact_cached(ta, tb);
  EXPECT_DOUBLE_EQ(free.distance, 1.0);
  EXPECT_EQ(free.interface_xyz, (Triple{0.5, 0, 0}));
  EXPECT_EQ(free.strength, 2);

  // tol > 0 and beyond 2 * tol: no contact, as a value.
  const auto none = pair_contact_cached(ta, tb, 0.4);
  EXPECT_EQ(none.distance, kInf);
  EXPECT_EQ(none.interface_xyz, (Triple{0, 0, 0}));
  EXPECT_EQ(none.strength, 0);

  // Between tol and 2 * tol: a finite measurement (the builder rejects it).
  EXPECT_DOUBLE_EQ(pair_contact_cached(ta, tb, 0.6).distance, 1.0);

  Points empty(0, 3);
  EXPECT_THROW(pair_contact_cached(KdTree(empty), tb), std::invalid_argument);
}

TEST(PairContactCached, CoincidentPointsAndBandWidth) {
  // a: points along x at 0, 0.1, 0.2; b: a copy of the first point plus points
  // 0.01 and 0.05 off. With tol 0 only the coincident pair counts.
  Points pa(3, 3), pb(3, 3);
  pa << 0, 0, 0, 0.1, 0, 0, 0.2, 0, 0;
  pb << 0, 0, 0, 0.1, 0.01, 0, 0.2, 0.05, 0;
  const KdTree ta(pa), tb(pb);
  const auto exact = pair_contact_cached(ta, tb);
  EXPECT_EQ(exact.distance, 0.0);
  EXPECT_EQ(exact.strength, 2);
  // tol 0.02: band 0.03 takes in the 0.01 pair from both sides.
  EXPECT_EQ(pair_contact_cached(ta, tb, 0.02).strength, 4);
}

TEST(PairContact, PlatesOneMillimetreApartMeetOnTheMidPlane) {
  const auto lower = box(0, 0, 0, 0.1, 0.1, 0.01);
  const auto upper = box(0, 0, 0.011, 0.1, 0.1, 0.02);
  const auto m = pair_contact(lower, upper, 1500, 0.002);
  EXPECT_NEAR(m.distance, 0.001, 1e-12);
  EXPECT_NEAR(m.interface_xyz[2], 0.0105, 1e-12);
  EXPECT_GE(m.strength, 2);
  // Symmetric in its two parts.
  const auto swapped = pair_contact(upper, lower, 1500, 0.002);
  EXPECT_EQ(swapped.distance, m.distance);
  EXPECT_EQ(swapped.strength, m.strength);
  EXPECT_NEAR(swapped.interface_xyz[2], m.interface_xyz[2], 1e-12);
}

TEST(CloudCache, SamplesEachPartOnceAndTreeBuildsItsCloud) {
  const std::vector<geometry::TriMesh> meshes{box(0, 0, 0, 1, 1, 1), box(1, 0, 0, 2, 1, 1)};
  CloudCache cache(meshes, 50);
  const auto& t1 = cache.tree(1);  // builds cloud 1 on the way
  EXPECT_EQ(cache.clouds_built(), 1u);
  EXPECT_EQ(t1.size(), 58);
  const auto* first = &cache.tree(0);
  EXPECT_EQ(&cache.tree(0), first);
  EXPECT_EQ(cache.clouds_built(), 2u);
  // The tree indexes the cloud's points in the cloud's order: its samples,
  // then the mesh's own vertices.
  const Points cloud = surface_points(meshes[0], 50);
  ASSERT_EQ(first->size(), cloud.rows());
  for (Eigen::Index i = 0; i < cloud.rows(); ++i) EXPECT_EQ(first->point(i), geometry::Vec3(cloud.row(i).transpose()));
}

}  // namespace
}  // namespace kinemora::features
