// The converted sample stands upright on the ground: loaded in MuJoCo at its
// initial pose, its lowest geometry touches z = 0 without going below it, and
// its horizontal footprint is centred on the origin.
#include <mujoco/mujoco.h>
#ifdef KINEMORA_HAVE_SDFORMAT
#include <sdf/Model.hh>
#include <sdf/Root.hh>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/mujoco_compiler.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

TEST(SampleUpright, RestsOnTheFloorWithoutPenetrating) {
  const fs::path sample = testing::examples_dir() / "sample_mechanism.obj";
  testing::TempDir dir;
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.output.write_zip = false;
  const ConversionResult r = convert(sample, dir / "out", options);

  // MuJoCo would merge fixed links (harmless here, but keep the model as
  // written): add that to the compiler settings the URDF carries.
  ASSERT_NE(read_text_file(r.urdf_path).find("strippath=\"false\""), std::string::npos);
  const std::string text = kinemora::testing::with_full_mujoco_compiler(read_text_file(r.urdf_path));
  const fs::path copy = r.urdf_path.parent_path() / "upright_check.urdf";
  write_text_atomic(copy, text);
  char error[1000] = "";
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(model, nullptr) << error;
  mjData* data = mj_makeData(model);
  mj_forward(model, data);

  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-lo[0], -lo[1], -lo[2]};
  int mesh_geoms = 0;
  for (int g = 0; g < model->ngeom; ++g) {
    const int mesh = model->geom_dataid[g];
    if (model->geom_type[g] != mjGEOM_MESH || mesh < 0) continue;
    ++mesh_geoms;
    const float* vert = model->mesh_vert + 3 * model->mesh_vertadr[mesh];
    const double* pos = data->geom_xpos + 3 * g;
    const double* mat = data->geom_xmat + 9 * g;
    for (int v = 0; v < model->mesh_vertnum[mesh]; ++v) {
      for (int k = 0; k < 3; ++k) {
        const double w = pos[k] + mat[3 * k] * vert[3 * v] + mat[3 * k + 1] * vert[3 * v + 1] +
                         mat[3 * k + 2] * vert[3 * v + 2];
        lo[k] = std::min(lo[k], w);
        hi[k] = std::max(hi[k], w);
      }
    }
  }
  mj_deleteData(data);
  mj_deleteModel(model);

  ASSERT_GT(mesh_geoms, 0);
  // MuJoCo holds mesh vertices in single precision: allow that much.
  EXPECT_NEAR(lo[2], 0.0, 1e-5) << "lowest point is not on the floor";
  EXPECT_NEAR(0.5 * (lo[0] + hi[0]), 0.0, 1e-5);
  EXPECT_NEAR(0.5 * (lo[1] + hi[1]), 0.0, 1e-5);
  // The spindle stands up: the assembly is taller than the base plate is thick.
  EXPECT_GT(hi[2], 0.1);
}

TEST(SampleUpright, LoadsInMujocoAsWrittenAndStaysValidUrdf) {
  const fs::path sample = testing::examples_dir() / "sample_mechanism.obj";
  testing::TempDir dir;
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.output.write_zip = false;
  const ConversionResult r = convert(sample, dir / "out", options);

  // No settings added: the URDF as written finds its meshes in meshes/.
  char error[1000] = "";
  mjModel* model = mj_loadXML(r.urdf_path.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(model, nullptr) << error;
  EXPECT_GT(model->nmesh, 0);
  mj_deleteModel(model);
  // One extension block, which urdfdom skips.
  const std::string text = read_text_file(r.urdf_path);
  EXPECT_EQ(text.find("<mujoco>"), text.rfind("<mujoco>"));
  const std::string check = "check_urdf '" + r.urdf_path.string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
#ifdef KINEMORA_HAVE_SDFORMAT
  // And sdformat's URDF reader gives the same model with or without it.
  std::string plain = text;
  plain.erase(plain.find("<mujoco>"), plain.find("</mujoco>") + 9 - plain.find("<mujoco>"));
  const fs::path plain_path = r.urdf_path.parent_path() / "plain.urdf";
  write_text_atomic(plain_path, plain);
  sdf::Root with_block, without;
  const sdf::Errors errors = with_block.Load(r.urdf_path.string());
  for (const auto& e : errors) ADD_FAILURE() << e.Message();
  ASSERT_TRUE(without.Load(plain_path.string()).empty());
  ASSERT_NE(with_block.Model(), nullptr);
  EXPECT_EQ(with_block.Model()->Name(), r.robot_name);
  EXPECT_EQ(with_block.Model()->LinkCount(), without.Model()->LinkCount());
  EXPECT_EQ(with_block.Model()->JointCount(), without.Model()->JointCount());
#endif
}

}  // namespace
}  // namespace kinemora::pipeline
