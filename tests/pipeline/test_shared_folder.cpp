// Two robots converted into one folder: each URDF keeps its own meshes (read
// back by MuJoCo and check_urdf), the package zip holds the robot's own files,
// and a robot alone in its folder keeps the plain file names.
#include <mujoco/mujoco.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

std::set<std::string> mesh_references(const fs::path& urdf) {
  const std::string text = read_text_file(urdf);
  const std::regex ref(R"re(filename="([^"]+)")re");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Height of all mesh geometry MuJoCo placed, at the initial pose.
double mesh_height_in_mujoco(const fs::path& urdf) {
  std::string error;
  mjModel* model = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(model, nullptr) << urdf << ": " << error;
  if (!model) return 0.0;
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int g = 0; g < model->ngeom; ++g) {
    const int mesh = model->geom_dataid[g];
    if (model->geom_type[g] != mjGEOM_MESH || mesh < 0) continue;
    const float* vert = model->mesh_vert + 3 * model->mesh_vertadr[mesh];
    const double* pos = data->geom_xpos + 3 * g;
    const double* mat = data->geom_xmat + 9 * g;
    for (int v = 0; v < model->mesh_vertnum[mesh]; ++v) {
      const double z = pos[2] + mat[6] * vert[3 * v] + mat[7] * vert[3 * v + 1] + mat[8] * vert[3 * v + 2];
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  }
  mj_deleteData(data);
  mj_deleteModel(model);
  return hi - lo;
}

bool check_urdf_accepts(const fs::path& urdf) {
  return std::system(("check_urdf '" + urdf.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

TEST(SharedFolder, TwoRobotsEachLoadTheirOwnMeshes) {
  testing::TempDir dir;
  const fs::path small = dir.write("small.obj", testing::three_box_obj(1.0));
  const fs::path large = dir.write("large.obj", testing::three_box_obj(2.0));
  PipelineOptions options;
  options.record.collect_uploads = false;
  options.record.log_dataset = false;
  options.orient.orient_up = false;
  const ConversionResult a = convert(small, dir / "out", options);
  const ConversionResult b = convert(large, dir / "out", options);

  const auto refs_a = mesh_references(a.urdf_path), refs_b = mesh_references(b.urdf_path);
  ASSERT_FALSE(refs_a.empty());
  for (const auto& r : refs_a) {
    EXPECT_EQ(refs_b.count(r), 0u) << r << " is shared";
    EXPECT_TRUE(fs::exists(dir / "out" / r)) << r;
  }
  for (const auto& r : refs_b) {
    EXPECT_EQ(r.rfind("meshes/large.", 0), 0u) << r;  // the second robot marks its files
    EXPECT_TRUE(fs::exists(dir / "out" / r)) << r;
  }
  // The first robot's URDF still shows its own geometry: half the second's height.
  EXPECT_NEAR(mesh_height_in_mujoco(a.urdf_path), 0.4, 1e-3);
  EXPECT_NEAR(mesh_height_in_mujoco(b.urdf_path), 0.8, 1e-3);
  EXPECT_TRUE(check_urdf_accepts(a.urdf_path));
  EXPECT_TRUE(check_urdf_accepts(b.urdf_path));

  // The second robot's zip holds its own mesh files under the names its URDF uses.
  std::set<std::string> zipped_meshes;
  for (const auto& n : testing::zip_names(dir / "out" / "large.zip"))
    if (n.rfind("meshes/", 0) == 0) zipped_meshes.insert(n);
  EXPECT_EQ(zipped_meshes, refs_b);

  // Alone in its folder, a robot keeps the plain names.
  const ConversionResult alone = convert(large, dir / "alone", options);
  for (const auto& r : mesh_references(alone.urdf_path)) EXPECT_EQ(r.find("large."), std::string::npos) << r;
}

}  // namespace
}  // namespace kinemora::pipeline
