// The tier-1 predictor: fail-soft loading, label mapping, cache and threads.
#include <thread>

#include <gtest/gtest.h>

#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/ml/tier1_trainer.hpp"
#include "ml/tier1_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::TempDir;
using namespace ml::testing;

// Built once and shared by the tests as a constant. The names "plate" and "pin" come back as the
// parent and child of a prediction.
const AssemblyPart& parent_part() {
  static const AssemblyPart p = part("plate", shapes::box(Vec3(0.3, 0.3, 0.02)));
  return p;
}
const AssemblyPart& child_part() {
  static const AssemblyPart c = part("pin", shapes::cylinder(0.01, 0.1, 16));
  return c;
}

TEST(Tier1Predictor, EmptyOrMissingFolderIsUnavailable) {
  TempDir dir;
  // One folder exists but is empty, the other is never created. Both must give a plain negative
  // answer, since an exception would fail the test.
  for (const auto& folder : {dir.path(), dir.path() / "nowhere"}) {
    EXPECT_FALSE(models_available(folder));
    EXPECT_FALSE(predict_joint(parent_part(), child_part(), {0, 0, 0}, folder));
    EXPECT_FALSE(Tier1JointModel(folder).available());
  }
}

TEST(Tier1Predictor, UnreadableModelIsUnavailableWithOneWarning) {
  TempDir dir;
  // Cut off inside a literal, so it fails as JSON; the next file is valid JSON but holds no model.
  dir.write("garbage/joint_type.xgb.json", "{\"learner\": tru");
  dir.write("not_a_model/joint_type.xgb.json", "{}");
  // A model over three columns could never read the ten-value joint row.
  const auto narrow = BoostedClassifier::fit({0, 0, 0}, {"fixed"}, {1.0}, {"a", "b", "c"});
  std::filesystem::create_directories(dir / "narrow");
  narrow->save(dir / "narrow" / kJointTypeModelFile);

  for (const char* name : {"garbage", "not_a_model", "narrow"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(models_available(dir / name)) << name;
    EXPECT_FALSE(predict_joint(parent_part(), child_part(), {0, 0, 0}, dir / name)) << name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(err.rfind("[WARNING] tier-1 model unavailable: ", 0), 0u) << err;
    // Two calls asked for the same folder, yet one line was printed: the second must not repeat
    // the warning.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(Tier1Predictor, LabelsBecomeKindsAndAxes) {
  struct Case {
    std::string type;
    std::optional<std::string> axis;
    JointKind kind;
    // Turning and sliding kinds fall back to +Z when the axis label is absent or unknown, as with
    // "sideways". Spherical and fixed joints carry no axis even when the model says "+X".
    std::optional<Triple> expected_axis;
  } cases[] = {
      {"revolute", std::nullopt, JointKind::REVOLUTE, Triple{0, 0, 1}},  // no axis model
      {"prismatic", "-Y", JointKind::PRISMATIC, Triple{0, -1, 0}},
      {"continuous", "sideways", JointKind::CONTINUOUS, Triple{0, 0, 1}},
      {"spherical", "+X", JointKind::SPHERICAL, std::nullopt},
      {"fixed", "+X", JointKind::FIXED, std::nullopt},
      {"gizmo", "+X", JointKind::FIXED, std::nullopt},  // no joint kind
  };
  for (const Case& c : cases) {
    // A fresh folder per case, so the axis model of an earlier case cannot answer for one that has
    // none.
    TempDir dir;
    write_constant_models(dir.path(), c.type, c.axis);
    ASSERT_TRUE(models_available(dir.path())) << c.type;
    const auto p = predict_joint(parent_part(), child_part(), {1, 2, 3}, dir.path());
    ASSERT_TRUE(p) << c.type;
    EXPECT_EQ(p->kind, c.kind) << c.type;
    EXPECT_EQ(p->axis, c.expected_axis) << c.type;
    // The confidence stays at 1.0 even where the axis fell back to +Z or the label became FIXED.
    EXPECT_EQ(p->confidence, 1.0) << c.type;
    EXPECT_EQ(p->source, "ml:tier1");
    EXPECT_EQ(p->parent, "plate");
    EXPECT_EQ(p->child, "pin");
    EXPECT_EQ(p->origin_xyz, (Triple{1.0, 2.0, 3.0}));
    EXPECT_EQ(p->origin_rpy, (Triple{0, 0, 0}));
    EXPECT_FALSE(p->limits);
  }
}

TEST(Tier1Predictor, TieGoesToTheFirstClass) {
  TempDir dir;
  // Both pairs are passed in reverse sort order, so picking the first label passed would give
  // "revolute" and "-Y" and fail below.
  write_model(dir / kJointTypeModelFile, "revolute", "prismatic");  // 0.5 each: "prismatic" sorts first
  write_model(dir / kJointAxisModelFile, "-Y", "+Y");               // "+Y" sorts before "-Y"
  const auto p = predict_joint(parent_part(), child_part(), {0, 0, 0}, dir.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, JointKind::PRISMATIC);
  EXPECT_DOUBLE_EQ(p->confidence, 0.5);
  EXPECT_EQ(p->axis, (Triple{0, 1, 0}));
}

TEST(Tier1Predictor, ModelWrittenLaterIsSeen) {
  TempDir a;
  EXPECT_FALSE(models_available(a.path()));
  write_constant_models(a.path(), "revolute", "+X");
  EXPECT_TRUE(models_available(a.path()));
  // The axis model stays behind; without the type model the folder counts as unavailable, whatever
  // was loaded before.
  std::filesystem::remove(a.path() / kJointTypeModelFile);
  EXPECT_FALSE(models_available(a.path()));
}

TEST(Tier1Predictor, EightThreadsAnswerAsOneThread) {
  TempDir dir;
  const auto examples = dir.write("examples.jsonl", examples_text(4));
  std::ostringstream report;
  train(examples, dir.path(), report);
  const auto models = dir / "models";

  std::vector<Candidate> candidates;
  for (int r = 0; r < 3; ++r) for (const auto& c : generated_candidates(r + 7)) candidates.push_back(c);
  std::vector<std::optional<JointPrediction>> expected;
  // Answered on this thread first, so the folder has been read before the others start.
  for (const auto& c : candidates) expected.push_back(predict_joint(c.parent, c.child, c.interface_xyz, models));
  // Without this, a model that failed to load would pass: empty answers equal empty answers.
  ASSERT_TRUE(expected.front());

  std::vector<std::vector<std::optional<JointPrediction>>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop changes it. Each thread writes only its own
    // slot and the outer vector keeps its size, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Only the answers of the last round remain to be compared; the earlier rounds add load.
        got[t].clear();
        for (const auto& c : candidates) got[t].push_back(predict_joint(c.parent, c.child, c.interface_xyz, models));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace kinemora::ml
