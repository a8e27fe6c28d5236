#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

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

// The measurement as its contract describes it, every nearest found by
// looking at every point: a reference for clouds in general position, whose
// nearest points are unique.
ContactMeasurement measured_by_hand(const Points& a, const Points& b, double tol) {
  const double ub = 2.0 * tol, close = kCloseShare * tol;
  struct Near {
    std::vector<double> d;
    std::vector<Eigen::Index> to;
  };
  const auto nearest = [&](const Points& from, const Points& to) {
    Near n;
    for (Eigen::Index i = 0; i < from.rows(); ++i) {
      double best = kInf;
      Eigen::Index at = -1;
      for (Eigen::Index j = 0; j < to.rows(); ++j) {
        const double dx = from(i, 0) - to(j, 0), dy = from(i, 1) - to(j, 1), dz = from(i, 2) - to(j, 2);
        const double sq = dx * dx + dy * dy + dz * dz;
        if (sq < best) best = sq, at = j;
      }
      const bool within = best < ub * ub;
      n.d.push_back(within ? std::sqrt(best) : kInf);
      n.to.push_back(within ? at : -1);
    }
    return n;
  };
  const Near ab = nearest(a, b), ba = nearest(b, a);
  ContactMeasurement m;
  m.distance = std::min(*std::min_element(ab.d.begin(), ab.d.end()), *std::min_element(ba.d.begin(), ba.d.end()));
  if (!std::isfinite(m.distance)) return ContactMeasurement{};
  Vec3 sum = Vec3::Zero();
  std::size_t count = 0;
  for (const auto& [from, to, n] : {std::tuple{&a, &b, &ab}, std::tuple{&b, &a, &ba}}) {
    std::vector<std::size_t> rows(n->d.size());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) { return n->d[x] < n->d[y]; });
    for (std::size_t r = 0; r < std::min<std::size_t>(kInterfacePointsPerSide, rows.size()); ++r) {
      const auto k = static_cast<Eigen::Index>(rows[r]);
      if (n->to[rows[r]] < 0) continue;
      sum += 0.5 * (Vec3(from->row(k).transpose()) + Vec3(to->row(n->to[rows[r]]).transpose()));
      ++count;
    }
  }
  if (count > 0) {
    const Vec3 mean = sum / static_cast<double>(count);
    m.interface_xyz = {mean[0], mean[1], mean[2]};
  }
  const auto within = [&](double band) {
    std::int64_t c = 0;
    for (const Near* n : {&ab, &ba})
      for (double d : n->d) c += d <= band ? 1 : 0;
    return c;
  };
  m.strength = within(std::max(tol, m.distance) * 1.5 + 1e-9);
  if (m.distance <= 2.0 * close)
    m.close_strength = within(std::max(close, m.distance) * 1.5 + 1e-9);
  else
    m.even_strength = within(m.distance + 1.5 * close + 1e-9);
  return m;
}

TEST(PairContactCached, EveryFieldAsMeasuredPointByPoint) {
  // Parts that overlap, touch, stand within and beyond the close band, and
  // clouds too sparse or too small to place the interface from the points
  // near the other part alone: each measurement the same to the bit. Boxes
  // that meet along an edge or at a corner have few points within the close
  // reach and their next nearest a little further out, read by wider passes.
  struct Case {
    const char* what;
    double gap;  // between the two boxes along x
    int samples;
    double tol;
    int meet = 0;  // where the faces would meet: 0 on a face, 1 along an edge, 2 at a corner
  };
  const Case cases[] = {
      {"overlapping", -0.2, 1500, 0.05},
      {"touching", 0.0, 1500, 0.05},
      {"within the close band", 0.003, 1500, 0.05},
      {"within twice it", 0.008, 1500, 0.05},
      {"beyond twice it", 0.03, 1500, 0.05},
      {"beyond the search", 0.2, 400, 0.05},
      {"sparse", 0.0, 40, 0.05},
      {"fewer points than the interface takes", 0.0, 4, 0.05},
      {"wide tolerance", 0.0, 800, 0.8},
      {"along an edge", 0.0, 1500, 0.05, 1},
      {"along an edge, sparse", 0.0, 300, 0.05, 1},
      {"along an edge, dense", 0.0, 6000, 0.05, 1},
      {"along an edge, wide tolerance", 0.0, 1500, 0.3, 1},
      {"at a corner", 0.0, 1500, 0.05, 2},
      {"at a corner, dense", 0.0, 6000, 0.05, 2},
      {"near an edge, within the close band", 0.003, 1500, 0.05, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No two points equally near one point, so every nearest is the only one.
    const Points a = surface_points(box(0, 0, 0, 1, 1, 1), static_cast<std::size_t>(c.samples));
    // Along an edge, the second box starts at y = 1 and shares the first's
    // edge there, corners and all; at a corner it starts at z = 1 too.
    const geometry::TriMesh other = c.meet == 0   ? box(1 + c.gap, 0.2, 0.1, 2 + c.gap, 1.1, 0.9)
                                    : c.meet == 1 ? box(1 + c.gap, 1, 0, 2 + c.gap, 1.9, 1)
                                                  : box(1 + c.gap, 1, 1, 2 + c.gap, 1.9, 1.8);
    const Points b = surface_points(other, static_cast<std::size_t>(c.samples));
    const ContactMeasurement want = measured_by_hand(a, b, c.tol);
    const ContactMeasurement got = pair_contact_cached(KdTree(a), KdTree(b), c.tol);
    EXPECT_EQ(got.distance, want.distance);
    EXPECT_EQ(got.interface_xyz, want.interface_xyz);
    EXPECT_EQ(got.strength, want.strength);
    EXPECT_EQ(got.close_strength, want.close_strength);
    EXPECT_EQ(got.even_strength, want.even_strength);
  }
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

TEST(PairDistance, TheFullMeasurementsGapToTheBit) {
  // Pairs that stand apart, touch, interpenetrate or lie far apart, with the
  // clouds sampled (where the least distance falls between samples) and
  // vertex-only (where it falls on shared corners).
  const auto block = box(0, 0, 0, 0.1, 0.1, 0.1);
  const auto rod = testing::prism(0.02, 0.1, 0.3, 16, 0.05, 0.05);
  struct Case {
    const char* name;
    geometry::TriMesh a, b;
  };
  for (const Case& c : {Case{"apart", block, box(0, 0, 0.103, 0.1, 0.1, 0.2)},
                        Case{"seated", block, box(0, 0, 0.1, 0.1, 0.1, 0.2)},
                        Case{"overlapping", block, box(0.09, 0.01, 0.02, 0.19, 0.09, 0.08)},
                        Case{"rod on block", rod, block},
                        Case{"far apart", block, testing::cut_in_four(box(5, 5, 5, 5.1, 5.2, 5.3), 2)}}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{300}, kCloudSamples}) {
      const double full = pair_contact(c.a, c.b, n).distance;
      EXPECT_EQ(pair_distance(c.a, c.b, n), full) << c.name << " " << n;
      EXPECT_EQ(pair_distance(c.b, c.a, n), pair_contact(c.b, c.a, n).distance) << c.name << " " << n;
    }
  }
  const geometry::TriMesh none{Vertices(0, 3), Faces(0, 3)};
  EXPECT_THROW(pair_distance(block, none), std::invalid_argument);
  EXPECT_THROW(pair_distance(none, block), std::invalid_argument);
}

TEST(CountedPoints, EverySampleAndTheVerticesWhereTheSurfaceTurns) {
  // Cutting every triangle into four adds vertices on faces and along straight
  // edges only: the counted vertices stay the ones of the shape.
  const auto cube = box(0, 0, 0, 1, 1, 1);
  const auto rod = testing::prism(0.5, 0.0, 1.0, 12);
  struct Case {
    const char* name;
    geometry::TriMesh mesh;
    std::int64_t counted_vertices;  // the corners, or the rims' vertices (not the caps' centres)
  };
  for (const Case& c : {Case{"box", cube, 8}, Case{"box cut twice", testing::cut_in_four(cube, 2), 8},
                        Case{"rod", rod, 24}, Case{"rod cut once", testing::cut_in_four(rod, 1), 24}}) {
    const KdTree cloud = cloud_tree(c.mesh, 50);
    const auto counted = counted_points(cloud, c.mesh);
    ASSERT_EQ(counted.size(), static_cast<std::size_t>(cloud.size())) << c.name;
    EXPECT_TRUE(std::all_of(counted.begin(), counted.begin() + 50, [](std::uint8_t f) { return f == 1; })) << c.name;
    EXPECT_EQ(std::count(counted.begin() + 50, counted.end(), std::uint8_t{1}), c.counted_vertices) << c.name;
  }
  // A cloud without faces to read turns from counts every point.
  const geometry::TriMesh loose{cube.vertices, Faces(0, 3)};
  const auto counted = counted_points(cloud_tree(loose, 0), loose);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), std::uint8_t{1}), 8);
}

TEST(PairContact, AContactIsAsStrongHoweverFinelyItsPartsAreMeshed) {
  // Vertex-only clouds (no samples), so that each count is exact: a block
  // seated on another and one a clearance above it, both cut ever finer.
  // The cut once made every count grow with the vertices it adds on the
  // faces within the bands.
  const auto block = box(0, 0, 0, 0.1, 0.1, 0.1);
  const double tol = 0.004;
  for (const auto& [name, other] : {std::pair{"seated", box(0, 0, 0.1, 0.1, 0.1, 0.2)},
                                    std::pair{"apart", box(0, 0, 0.103, 0.1, 0.1, 0.2)}}) {
    const ContactMeasurement plain = pair_contact(block, other, 0, tol);
    EXPECT_GT(plain.strength, 0) << name;
    for (int times = 1; times <= 3; ++times) {
      const ContactMeasurement fine =
          pair_contact(testing::cut_in_four(block, times), testing::cut_in_four(other, times), 0, tol);
      EXPECT_EQ(fine.distance, plain.distance) << name << times;
      EXPECT_EQ(fine.strength, plain.strength) << name << times;
      EXPECT_EQ(fine.close_strength, plain.close_strength) << name << times;
      EXPECT_EQ(fine.even_strength, plain.even_strength) << name << times;
    }
  }
  // Without counted points every point counts, the vertices on the faces too.
  const auto fine = testing::cut_in_four(block, 2);
  const auto seated = testing::cut_in_four(box(0, 0, 0.1, 0.1, 0.1, 0.2), 2);
  const KdTree a = cloud_tree(fine, 0), b = cloud_tree(seated, 0);
  EXPECT_GT(pair_contact_cached(a, b, tol).close_strength, pair_contact(fine, seated, 0, tol).close_strength);
  EXPECT_THROW(pair_contact_cached(a, std::vector<std::uint8_t>(3, 1), b, counted_points(b, seated), tol),
               std::invalid_argument);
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
