// The tier-1 model as the conversion wires it: KINEMORA_USE_ML=1 and a model
// folder in KINEMORA_MODEL_DIR make it the source of the inferred joints.
#include <gtest/gtest.h>

#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/services.hpp"
#include "ml/tier1_fixtures.hpp"
#include "pipeline/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;

std::vector<AssemblyPart> mechanism() {
  std::vector<AssemblyPart> parts;
  for (const auto& box : kinemora::testing::three_box_stack()) parts.push_back(kinemora::testing::box_part(box));
  return parts;
}

// The joints of this build's inference pass on the mechanism.
std::vector<JointPrediction> inferred() {
  const pipeline::PipelineOptions options;
  pipeline::DeriveState st{"mechanism.obj", options.derivation};
  st.models = pipeline::default_services().derive.joint_models;
  st.parts = mechanism();
  pipeline::standard_derivation_passes().at("infer_joints").run(st);
  return st.joints;
}

TEST(Tier1Wiring, JointsComeFromTheModelWhenLearningIsOn) {
  TempDir dir;
  ml::testing::write_constant_models(dir.path(), "prismatic", "-X");
  // The default folder is read once per process, at its first use: this test
  // sets it before anything asks.
  const ScopedEnv model_dir("KINEMORA_MODEL_DIR", dir.path().string());

  {
    const ScopedEnv use_ml("KINEMORA_USE_ML", "1");
    const std::vector<JointPrediction> joints = inferred();
    ASSERT_EQ(joints.size(), 2u);
    for (const auto& j : joints) {
      EXPECT_EQ(j.source, "ml:tier1") << j.parent << "->" << j.child;
      EXPECT_EQ(j.kind, JointKind::PRISMATIC);
      EXPECT_EQ(j.axis, (Triple{-1, 0, 0}));
    }
  }
  {
    const ScopedEnv use_ml("KINEMORA_USE_ML", std::nullopt);
    for (const auto& j : inferred()) EXPECT_NE(j.source, "ml:tier1");
  }
}

}  // namespace
}  // namespace kinemora::ml
