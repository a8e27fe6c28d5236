#include "kinemora/ingest/segment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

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

// The learned segmenter's glue, driven by a stand-in network: the fragment
// graph it builds, what it asks the network, and how it turns probabilities
// into bodies.
namespace {

using kinemora::AssemblyPart;
using kinemora::ingest::FragmentEdge;
using kinemora::ingest::bodies_from_same_part;
using kinemora::ingest::nearest_fragment_edges;

struct FakeNetwork : kinemora::ingest::SegmentNetwork {
  bool ready = true;
  double probability = 0.0;
  std::map<FragmentEdge, double> overrides;
  std::set<FragmentEdge> left_out;
  mutable std::vector<std::string> names;
  mutable std::vector<std::optional<std::string>> dirs;
  bool available(const std::optional<std::string>& dir) const override {
    dirs.push_back(dir);
    return ready;
  }
  std::map<FragmentEdge, double> predict_same_part(const std::vector<AssemblyPart>& frags,
                                                   const std::vector<FragmentEdge>& edges,
                                                   const std::optional<std::string>& dir) const override {
    dirs.push_back(dir);
    names.clear();
    for (const auto& f : frags) names.push_back(f.mesh.name);
    std::map<FragmentEdge, double> out;
    for (const auto& e : edges) {
      if (left_out.count(e)) continue;
      const auto it = overrides.find(e);
      out[e] = it != overrides.end() ? it->second : probability;
    }
    return out;
  }
  std::string unavailable_reason(const std::optional<std::string>&) const override { return "fake"; }
};

kinemora::geometry::Points line_of(int n) {
  kinemora::geometry::Points p(n, 3);
  for (int i = 0; i < n; ++i) p.row(i) << i, 0, 0;
  return p;
}

std::vector<kinemora::geometry::TriMesh> cubes(const std::vector<double>& sizes) {
  std::vector<kinemora::geometry::TriMesh> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) out.push_back(fx::box_trimesh({3.0 * i, 0, 0}, sizes[i]));
  return out;
}

TEST(LearnedSegmenter, FragmentGraphLinksEachFragmentToItsFourNearest) {
  const auto edges = nearest_fragment_edges(line_of(10), 4);
  const std::set<FragmentEdge> set(edges.begin(), edges.end());
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
  EXPECT_TRUE(set.count({0, 4}));
  EXPECT_FALSE(set.count({0, 5}));
  int of_four = 0;
  for (const auto& [a, b] : edges) of_four += (a == 4 || b == 4) ? 1 : 0;
  EXPECT_EQ(of_four, 6);  // 0, 1, 2, 3, 5, 6
  EXPECT_EQ(nearest_fragment_edges(line_of(3), 4), (std::vector<FragmentEdge>{{0, 1}, {0, 2}, {1, 2}}));
  // Two coincident centroids: each row's first entry is dropped, and it may
  // be the twin; the point itself, met later, is skipped.
  kinemora::geometry::Points twins(2, 3);
  twins << 1, 1, 1, 1, 1, 1;
  EXPECT_TRUE(nearest_fragment_edges(twins, 4).size() <= 1u);
}

TEST(LearnedSegmenter, ProbabilitiesAtTheThresholdJoinAndBodiesComeLargestFirst) {
  FakeNetwork net;
  const auto two = cubes({1.0, 2.0});
  net.probability = 0.6;
  EXPECT_TRUE(bodies_from_same_part(two, net, std::nullopt, 0.6).empty());  // equality joins: one body
  net.probability = 0.59;
  const auto split = bodies_from_same_part(two, net, std::string("models"), 0.6);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_DOUBLE_EQ(bbox_volume(split[0]), 8.0);
  EXPECT_EQ(net.dirs.back(), std::optional<std::string>("models"));
  EXPECT_EQ(net.names, (std::vector<std::string>{"frag_0", "frag_1"}));

  // Eleven fragments in a row, every link joined but those across the gap
  // between 4 and 5: two bodies.
  const auto row = cubes(std::vector<double>(11, 1.0));
  net.probability = 0.9;
  net.overrides = {{{4, 5}, 0.1}, {{3, 5}, 0.1}, {{2, 5}, 0.1}, {{3, 6}, 0.1}, {{4, 6}, 0.1}, {{2, 6}, 0.1},
                   {{4, 7}, 0.1}, {{1, 5}, 0.1}, {{3, 7}, 0.1}, {{4, 8}, 0.1}};
  const auto halves = bodies_from_same_part(row, net, std::nullopt, 0.6);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(net.names.back(), "frag_10");
  EXPECT_EQ(halves[0].num_faces() + halves[1].num_faces(), 11 * 12);
  net.overrides.clear();
  net.probability = 0.0;
  EXPECT_EQ(bodies_from_same_part(row, net, std::nullopt, 0.6).size(), 11u);
  // An edge the network leaves out is not joined.
  net.probability = 1.0;
  EXPECT_TRUE(bodies_from_same_part(cubes({1.0, 1.0, 1.0}), net, std::nullopt, 0.6).empty());
  net.left_out = {{0, 2}, {1, 2}};
  EXPECT_EQ(bodies_from_same_part(cubes({1.0, 1.0, 1.0}), net, std::nullopt, 0.6).size(), 2u);
  // Fewer than two fragments: nothing asked.
  net.names.clear();
  EXPECT_TRUE(bodies_from_same_part(cubes({1.0}), net, std::nullopt, 0.6).empty());
  EXPECT_TRUE(net.names.empty());
}

TEST(LearnedSegmenter, WithoutANetworkNothingIsFragmentedAndTheReasonIsSaid) {
  FakeNetwork off;
  off.ready = false;
  EXPECT_TRUE(kinemora::ingest::segment_monolith(fx::box_trimesh({0, 0, 0}, 1.0), off, std::string("d")).empty());
  EXPECT_EQ(off.dirs, (std::vector<std::optional<std::string>>{std::string("d")}));  // never asked to predict

  const auto& build = kinemora::ingest::default_segment_network();
  EXPECT_FALSE(build.available(std::nullopt));
  const std::string reason = build.unavailable_reason(std::string("/nowhere/models"));
  EXPECT_NE(reason.find("learned segmentation is unavailable"), std::string::npos) << reason;
  EXPECT_NE(reason.find("/nowhere/models/segment_gnn.pt"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("not available in this build yet"), std::string::npos) << reason;
  EXPECT_EQ(kinemora::ingest::default_monolith_segmenter().learned_unavailable(),
            std::optional<std::string>(build.unavailable_reason(std::nullopt)));
}

}  // namespace
