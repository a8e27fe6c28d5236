// A hip whose housing is round about two crossing lines converts to two
// revolutes through one massless link: every format is written, the review
// lists both hinges, and MuJoCo loads the URDF and the MJCF with both; the
// same hip with a plain pin converts to one hinge.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <string>

#include "joints/compound_fixture.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

int hinges_in(mjModel* model) {
  int n = 0;
  for (int j = 0; j < model->njnt; ++j) n += model->jnt_type[j] == mjJNT_HINGE;
  return n;
}

TEST(CompoundHip, TwoRevolutesThroughOneMasslessLinkInEveryFormat) {
  for (const bool across : {true, false}) {
    SCOPED_TRACE(across);
    kinemora::testing::TempDir dir;
    PipelineOptions o;
    o.record.collect_uploads = false;
    o.output.write_zip = false;
    o.output.formats = {"mjcf", "usd", "sdf"};
    const fs::path input = testing::write_obj(dir / "in" / "hip.obj", joints::testing::hip_meshes(across));
    const ConversionResult r = convert(input, dir / "out", o);

    int movable = 0, massless = 0;
    for (const auto& j : r.joints) {
      movable += is_movable(j.kind);
      massless += j.child.find("__axis_") != std::string::npos;
    }
    EXPECT_EQ(movable, across ? 2 : 1);
    EXPECT_EQ(massless, across ? 1 : 0);
    const std::string review = read_text_file(review_path_for(dir / "out", r.robot_name));
    EXPECT_EQ(review.find(joints::kSourceCompound) != std::string::npos, across);

    std::string error;
    mjModel* model = testing::load_in_mujoco(r.urdf_path, error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(hinges_in(model), across ? 2 : 1);
    mj_deleteModel(model);
    ASSERT_TRUE(r.output("mjcf") && r.output("usd") && r.output("sdf"));
    char buffer[1000] = "";
    model = mj_loadXML(r.output("mjcf")->c_str(), nullptr, buffer, sizeof buffer);
    ASSERT_NE(model, nullptr) << buffer;
    EXPECT_EQ(hinges_in(model), across ? 2 : 1);
    mj_deleteModel(model);
  }
}

}  // namespace
}  // namespace kinemora::pipeline
