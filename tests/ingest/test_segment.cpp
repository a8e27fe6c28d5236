#include "kinemora/ingest/segment.hpp"

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"

namespace {

using kinemora::ingest::bbox_volume;
using kinemora::ingest::split_connected_components;
namespace fx = kinemora::testing;

TEST(SplitConnectedComponents, KeepsSubstantialShellsLargestFirstAndOtherwiseTheWholeMesh) {
  const auto a = fx::box_trimesh({0, 0, 0}, 1.0);    // volume 1
  const auto b = fx::box_trimesh({3, 0, 0}, 2.0);    // volume 8
  const auto tiny = fx::box_trimesh({9, 0, 0}, 0.04);  // volume 6.4e-5 < 1e-4 * 8
  auto three_faces = a;
  three_faces.faces = a.faces.topRows(3).eval();
  for (Eigen::Index r = 0; r < three_faces.vertices.rows(); ++r) three_faces.vertices(r, 0) += 20;

  const auto split = split_connected_components(fx::concat({a, b}));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_DOUBLE_EQ(bbox_volume(split[0]), 8.0);
  EXPECT_DOUBLE_EQ(bbox_volume(split[1]), 1.0);

  // Debris goes: with one shell left, the input comes back whole, debris included.
  for (const auto& mesh : {fx::concat({a, three_faces}), fx::concat({b, tiny}), a}) {
    const auto one = split_connected_components(mesh);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].faces, mesh.faces);
  }
  auto flat1 = fx::grid_trimesh(2, 2), flat2 = fx::grid_trimesh(3, 2, 10.0);  // both volume 0: no volume filter
  const auto flats = split_connected_components(fx::concat({flat1, flat2}));
  ASSERT_EQ(flats.size(), 2u);
  EXPECT_EQ(flats[0].num_faces(), 8);  // split order kept on equal volumes
  EXPECT_EQ(bbox_volume({}), 0.0);
}

}  // namespace

#include <cmath>

#include "ingest/fused_shapes.hpp"
#include "kinemora/collision/fragments.hpp"
#include "kinemora/geometry/measure.hpp"

namespace {

using kinemora::ingest::merge_components;

TEST(MergeComponents, UnionFindOverMarkedEdges) {
  using Edges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(merge_components(3, Edges{{0, 1}, {1, 2}}, {true, true}), (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(merge_components(3, Edges{{0, 1}, {1, 2}}, {true, false}), (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_EQ(merge_components(3, Edges{{0, 1}, {1, 2}}, {true}), (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_EQ(merge_components(3, Edges{{0, 1}}, {false, true}), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(merge_components(2, Edges{{1, 1}}, {true}), (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(merge_components(0, {}, {}).empty());
  EXPECT_THROW(merge_components(2, Edges{{0, 2}}, {true}), std::out_of_range);
}

// Interface ratios our fragments give (recorded to place the thresholds):
// thin necks 0.012-0.016 (dumbbell, long-necked block chain, barbell bar),
// welded steps 0.086 (stepped shaft) and 0.125 (flange on a shaft). The 0.06
// join threshold sits between them.
TEST(SegmentMonolithDeterministic, CutsNecksAndKeepsWeldedStepsWhole) {
  namespace sh = kinemora::geometry::shapes;
  const auto dumbbell = kinemora::ingest::segment_monolith_deterministic(kinemora::testing::dumbbell());
  ASSERT_EQ(dumbbell.size(), 2u);
  // The larger ball first; the cut lies in the rod.
  const auto big = kinemora::geometry::bounds(dumbbell[0]), small = kinemora::geometry::bounds(dumbbell[1]);
  EXPECT_GT(big.max.x(), 6.0);
  EXPECT_LT(small.min.x(), -0.9);
  EXPECT_GT(big.min.x(), 0.968);
  EXPECT_LT(big.min.x(), 3.521);
  EXPECT_DOUBLE_EQ(big.min.x(), small.max.x());

  EXPECT_TRUE(kinemora::ingest::segment_monolith_deterministic(sh::revolved({{0, 3}, {10, 3}, {10, 1.5}, {20, 1.5}}, 16)).empty());
  EXPECT_TRUE(kinemora::ingest::segment_monolith_deterministic(
                  sh::revolved({{0, 1}, {8, 1}, {8, 4}, {9, 4}, {9, 1}, {17, 1}}, 16))
                  .empty());
  EXPECT_TRUE(kinemora::ingest::segment_monolith_deterministic(sh::box(kinemora::geometry::Vec3(4, 1, 1))).empty());
}

TEST(SegmentMonolithDeterministic, SmallBodiesJoinTheirBestNeighbour) {
  namespace sh = kinemora::geometry::shapes;
  using kinemora::geometry::Vec3;
  // Two blocks joined by a small link box (3 % of the summed box volume)
  // that touches the second block across its whole end and the first only
  // across half of it: the link joins the second block.
  const auto a = sh::box(Vec3(4, 4, 4), Vec3(2, 2, 0));  // y in [0, 4]
  const auto link = sh::box(Vec3(1, 2, 2), Vec3(4.5, 0, 0));
  const auto b = sh::box(Vec3(4, 4, 4), Vec3(7, 0, 0));
  const auto bodies = kinemora::ingest::bodies_from_fragments({a, link, b}, 0.01);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].num_faces() + bodies[1].num_faces(), 36);  // nothing dropped
  EXPECT_EQ(bodies[0].num_faces(), 24);                          // b with the link, the larger box now
  EXPECT_DOUBLE_EQ(kinemora::geometry::bounds(bodies[0]).min.x(), 4.0);

  // Linked pairs only: fragments far apart give nothing; one fragment gives nothing.
  EXPECT_TRUE(kinemora::ingest::bodies_from_fragments({a, sh::box(Vec3(4, 4, 4), Vec3(20, 0, 0))}, 0.01).empty());
  EXPECT_TRUE(kinemora::ingest::bodies_from_fragments({a}, 0.01).empty());
}

}  // namespace
