// Hypothesis search: uncertain movable joints demoted when that scores
// better, confident ones kept; the physics screen's share measured on a real
// model without leaving files behind or touching the caller's parts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kinemora/search/hypothesis.hpp"
#include "kinemora/validate/simulate.hpp"
#include "pipeline/fixtures.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::search {
namespace {
namespace fs = std::filesystem;

JointPrediction joint(const std::string& child, JointKind kind, double confidence) {
  return kinemora::testing::joint("base", child, kind).confidence(confidence).axis(Triple{0, 0, 1}).limits(-1.0, 1.0);
}

TEST(HypothesisSearch, DemotesWhatScoresBetterAndKeepsTheRest) {
  const std::vector<JointPrediction> joints = {
      joint("a", JointKind::REVOLUTE, 0.3),   // 1 - 2c + penalty > 0: demoted
      joint("b", JointKind::REVOLUTE, 0.7),   // < 0: kept
      joint("c", JointKind::PRISMATIC, 0.5),  // demoted
      joint("d", JointKind::REVOLUTE, 0.9),   // confident: not a candidate
      joint("e", JointKind::FIXED, 0.1),      // fixed: never changed
  };
  const auto before = joints;
  for (int beam : {1, 4}) {
    const HypothesisResult r = search_best({}, joints, {.beam = beam});
    EXPECT_EQ(joints, before);
    ASSERT_EQ(r.joints.size(), 5u);
    EXPECT_EQ(r.joints[0].kind, JointKind::FIXED);
    EXPECT_EQ(r.joints[0].source, "search:demoted");
    EXPECT_FALSE(r.joints[0].axis || r.joints[0].limits);
    EXPECT_EQ(r.joints[0].confidence, 0.3);
    EXPECT_EQ(r.joints[1], joints[1]);
    EXPECT_EQ(r.joints[2].kind, JointKind::FIXED);
    EXPECT_EQ(r.joints[3], joints[3]);
    EXPECT_EQ(r.joints[4], joints[4]);
    EXPECT_EQ(r.n_movable, 2);
    EXPECT_FALSE(r.sim_pass);
    // (1-0.3) + 0.7 + (1-0.5) + 0.9 + 0.1 - 0.15 * 2
    EXPECT_NEAR(r.score, 2.6, 1e-12);
  }
  const HypothesisResult none = search_best({}, {joints[3], joints[4]});
  EXPECT_NEAR(none.score, 1.0 - 0.15, 1e-12);
}

TEST(SimPlausibility, RealScreenGivesAShareAndLeavesNothingBehind) {
  if (!validate::simulate_available()) GTEST_SKIP() << "no physics engine in this build";
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);

  const std::vector<AssemblyPart> parts = {testing::box_part({"base", {0, 0, 0}, {0.2, 0.2, 0.05}}),
                                           testing::box_part({"arm", {0.05, 0.05, 0.06}, {0.15, 0.15, 0.3}})};
  JointPrediction j = joint("arm", JointKind::REVOLUTE, 0.5);
  j.origin_xyz = {0.1, 0.1, 0.055};
  const auto share = sim_plausibility(parts, {j});
  const auto fixed_only = sim_plausibility(parts, {joint("arm", JointKind::FIXED, 0.5)});
  const HypothesisResult r = search_best(parts, {j}, {.use_sim = true});

  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");

  ASSERT_TRUE(share);
  EXPECT_GE(*share, 0.0);
  EXPECT_LE(*share, 1.0);
  EXPECT_EQ(fixed_only, 1.0);
  ASSERT_TRUE(r.sim_pass);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  for (const auto& p : parts) EXPECT_FALSE(p.mesh.visual_path) << p.mesh.name;
}

// The share is over the model's screened joints, not the hypothesis's: a
// ball joint is three revolute joints of the model, and a stuck revolute
// fails beside them. A model that cannot be built gives no answer.
TEST(SimPlausibility, ShareOverTheModelsJointsAndNoAnswerWithoutAModel) {
  if (!validate::simulate_available()) GTEST_SKIP() << "no physics engine in this build";
  testing::TempDir tmp;
  const testing::ScopedEnv temp("TMPDIR", tmp.path().string());
  const std::vector<AssemblyPart> parts = {testing::box_part({"base", {0, 0, 0}, {0.2, 0.2, 0.05}}),
                                           testing::box_part({"arm", {0.05, 0.05, 0.06}, {0.15, 0.15, 0.3}}),
                                           testing::box_part({"hand", {0.05, 0.05, 0.35}, {0.15, 0.15, 0.45}})};
  JointPrediction stuck = joint("arm", JointKind::REVOLUTE, 0.5);
  stuck.limits = std::make_pair(0.0, 1e-6);  // too little travel to move anything
  stuck.origin_xyz = {0.1, 0.1, 0.055};
  JointPrediction ball = kinemora::testing::joint("arm", "hand", JointKind::SPHERICAL).confidence(0.5);
  ball.origin_xyz = {0.1, 0.1, 0.325};
  EXPECT_EQ(sim_plausibility(parts, {stuck, ball}), 0.75);
  EXPECT_EQ(sim_plausibility({}, {joint("arm", JointKind::REVOLUTE, 0.5)}), std::nullopt);  // no parts to build on
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kinemora::search
