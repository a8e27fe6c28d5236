// The learned-model status of /health asks each model in the model folder:
// a folder holding only the point-cloud model makes it the active one.
#include <gtest/gtest.h>

#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "kinemora/web/model_status.hpp"
#include "ml/pointnet_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::web {
namespace {

using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;

TEST(ModelStatus, AsksThePointCloudModel) {
  if (!ml::torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir empty, with_pointnet;
  ml::write_pointnet_checkpoint(with_pointnet / ml::kPointNetModelFile, ml::testing::random_pointnet());
  {
    const ScopedEnv env("KINEMORA_MODEL_DIR", empty.path().string());
    const Json status = ml_status();
    EXPECT_EQ(status["pointnet"], false);
    EXPECT_EQ(status["active"], "heuristic");
  }
  const ScopedEnv env("KINEMORA_MODEL_DIR", with_pointnet.path().string());
  const Json status = ml_status();
  EXPECT_EQ(status["gnn"], false);
  EXPECT_EQ(status["pointnet"], true);
  EXPECT_EQ(status["tier1"], false);
  EXPECT_EQ(status["active"], "pointnet");
}

}  // namespace
}  // namespace kinemora::web
