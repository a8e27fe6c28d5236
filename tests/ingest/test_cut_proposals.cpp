// Cut proposals: the peak finder, the step rule, and necks at the analytic
// positions of generated fused shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/shapes.hpp"
#include "ingest/fused_shapes.hpp"
#include "kinemora/ingest/cut_proposals.hpp"

namespace kinemora::ingest {
namespace {

TEST(FindPeaks, PlateausProminenceAndEnds) {
  struct Case {
    const char* name;
    std::vector<double> x;
    double min_prominence;
    std::vector<std::size_t> indices;
    // Prominence is the peak less the higher of the lowest values met on its two sides before a
    // higher peak or the end. In {0, 4, 1, 3, 2, 5, 0} the 3 has lows 1 and 2, so 3 - 2 = 1; the 4
    // has 0 and 1, so 4 - 1 = 3.
    std::vector<double> prominences;
  };
  const std::vector<Case> cases = {
      {"single peak", {0, 1, 3, 1, 0}, 0.0, {2}, {3}},
      {"ends are never peaks", {5, 1, 2, 1, 6}, 0.0, {2}, {1}},
      {"odd flat top at its middle", {0, 2, 2, 2, 0}, 0.0, {2}, {2}},
      {"even flat top at its lower middle", {0, 2, 2, 2, 2, 0}, 0.0, {2}, {2}},
      // The lower of the two separating highs bounds the prominence.
      {"prominence against the lower side", {0, 4, 1, 3, 2, 5, 0}, 0.0, {1, 3, 5}, {3, 1, 5}},
      {"gate at exactly the prominence keeps", {0, 4, 1, 3, 2, 5, 0}, 1.0, {1, 3, 5}, {3, 1, 5}},
      {"gate above drops", {0, 4, 1, 3, 2, 5, 0}, 1.5, {1, 5}, {3, 5}},
      {"flat", {1, 1, 1, 1}, 0.0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Peaks p = find_peaks(c.x, c.min_prominence);
    EXPECT_EQ(p.indices, c.indices);
    EXPECT_EQ(p.prominences, c.prominences);
  }
}

TEST(CutProfile, SmoothingAndSteps) {
  const auto s = smooth_profile(std::vector<double>(10, 1.0), 5);
  // The sum is divided by 5 even where the window hangs over the end: three ones give 3/5 = 0.6 at
  // index 0, four give 0.8 at index 1.
  EXPECT_NEAR(s[0], 0.6, 1e-12);
  EXPECT_NEAR(s[1], 0.8, 1e-12);
  EXPECT_NEAR(s[5], 1.0, 1e-12);
  EXPECT_NEAR(s[9], 0.6, 1e-12);

  std::vector<double> two(80, 1.0);
  for (int i = 0; i < 40; ++i) two[static_cast<std::size_t>(i)] = 0.4;
  const auto steps = profile_steps(two);
  ASSERT_EQ(steps.size(), 1u);
  // The step is placed at the last sample of its left side. Its score is 1.0 for a jump of 0.6, so
  // the score is not the raw height.
  EXPECT_EQ(steps[0].first, 39u);
  EXPECT_NEAR(steps[0].second, 1.0, 1e-12);
  for (int i = 0; i < 40; ++i) two[static_cast<std::size_t>(i)] = 0.2;
  EXPECT_TRUE(profile_steps(two).empty());  // the low side is under 30 % of the peak

  // Valleys inside the edge guard are not proposed.
  std::vector<double> edge(80, 1.0);
  edge[3] = 0.0;
  EXPECT_TRUE(profile_valleys(edge).empty());
  edge[5] = 0.0;
  // edge[3] is still 0 and still ignored, so the one valley found is the new one at index 5.
  ASSERT_EQ(profile_valleys(edge).size(), 1u);
  EXPECT_EQ(profile_valleys(edge)[0].first, 5u);
}

// Distance in x between neighbouring samples, used as the tolerance for a neck's place.
// kCutSamples samples inside the extent leave kCutSamples + 1 gaps.
double spacing(const geometry::TriMesh& m) {
  const Eigen::VectorXd x = m.vertices.col(0);
  return (x.maxCoeff() - x.minCoeff()) / (kCutSamples + 1);
}

TEST(ProposeCuts, NecksOfFusedShellsAtTheirAnalyticPlaces) {
  const geometry::TriMesh dumbbell = testing::dumbbell();
  const auto d = propose_cuts(dumbbell);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, "neck");
  EXPECT_NEAR(std::abs(d[0].normal.x()), 1.0, 1e-9);
  // The normal may point either way. For a neck at x = 0.3 and a normal of -x the dot product is
  // -0.3, and multiplying by normal.x = -1 gives 0.3 again.
  EXPECT_NEAR(d[0].point.dot(d[0].normal) * d[0].normal.x(), testing::kDumbbellNeck, spacing(dumbbell));
  EXPECT_GE(d[0].score, kMinValleyProminence);

  const geometry::TriMesh arm = testing::fused_arm();
  const auto a = propose_cuts(arm);
  ASSERT_EQ(a.size(), 3u);
  std::vector<double> xs;
  for (const auto& p : a) {
    EXPECT_EQ(p.kind, "neck");
    xs.push_back(p.point.x());
  }
  // Proposals come by score but the analytic necks by position, so the places are sorted before
  // they are paired.
  std::sort(xs.begin(), xs.end());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(xs[i], testing::kArmNecks[i], spacing(arm));

  // Strongest first; max_cuts trims, a negative max_cuts means none.
  EXPECT_GE(a[0].score, a[1].score);
  EXPECT_EQ(propose_cuts(arm, 2), std::vector<CutProposal>(a.begin(), a.begin() + 2));
  EXPECT_TRUE(propose_cuts(arm, 0).empty());
  EXPECT_TRUE(propose_cuts(arm, -1).empty());
  const auto planes = propose_cut_planes(arm);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_EQ(planes[0].at("point").get<std::vector<double>>(),
            (std::vector<double>{a[0].point.x(), a[0].point.y(), a[0].point.z()}));
}

TEST(ProposeCuts, FeaturelessShellsGiveNothing) {
  // A box has the same section all along each axis and an empty mesh has none; both give an empty
  // list, not an error.
  EXPECT_TRUE(propose_cuts(geometry::shapes::box(geometry::Vec3(5, 1, 1))).empty());
  EXPECT_TRUE(propose_cuts(geometry::TriMesh{}).empty());
}

}  // namespace
}  // namespace kinemora::ingest
