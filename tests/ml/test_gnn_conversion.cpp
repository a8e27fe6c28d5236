// Conversions with learning on and a damaged learned-model file: the program
// still writes a URDF that urdfdom accepts, and says once which file it could
// not use; with a usable point-cloud model and no graph network, the joints
// come from the point-cloud model.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "geometry/shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "ml/gnn_fixtures.hpp"
#include "ml/pointnet_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {
namespace fs = std::filesystem;
namespace shapes = geometry::shapes;
using geometry::Vec3;

fs::path bin_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// Converts arm.obj in `dir` with learning on and the models of dir/models;
// true when the program succeeded and urdfdom accepts the URDF it wrote.
bool convert_arm(const kinemora::testing::TempDir& dir) {
  dir.write("arm.obj", testing::arm_obj());
  const std::string command = "cd '" + dir.path().string() + "' && TARVELL_NO_TELEMETRY=1 KINEMORA_USE_ML=1 " +
                              "KINEMORA_MODEL_DIR='" + (dir.path() / "models").string() + "' '" +
                              (bin_dir() / "tarvell-urdf").string() +
                              "' convert arm.obj -o out --no-zip > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const fs::path urdf = dir.path() / "out" / "arm.urdf";
  return fs::exists(urdf) && std::system(("check_urdf '" + urdf.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

class LearnedModelConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(bin_dir() / "tarvell-urdf")) GTEST_SKIP() << "tarvell-urdf is not built beside " << bin_dir();
    if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  }
};

TEST_F(LearnedModelConversion, DamagedModelFileWarnsOnceAndTheConversionGoesOn) {
  for (const auto& [file, warning] : {std::pair<std::string, std::string>{kGnnModelFile, "graph network model"},
                                      {kPointNetModelFile, "point-cloud model"}}) {
    kinemora::testing::TempDir dir;
    dir.write("models/" + file, "PK\x03\x04 truncated");
    const fs::path model_file = dir.path() / "models" / file;
    ASSERT_TRUE(convert_arm(dir)) << read_text_file(dir.path() / "err.txt");
    std::istringstream err(read_text_file(dir.path() / "err.txt"));
    int naming = 0;
    for (std::string line; std::getline(err, line);)
      if (line.find(model_file.string()) != std::string::npos) {
        ++naming;
        EXPECT_EQ(line.rfind("[WARNING] " + warning + " unavailable: ", 0), 0u) << line;
      }
    EXPECT_EQ(naming, 1) << read_text_file(dir.path() / "err.txt");
  }
}

TEST_F(LearnedModelConversion, APointCloudModelWithoutAGraphNetworkGivesTheJoints) {
  kinemora::testing::TempDir dir;
  fs::create_directories(dir.path() / "models");
  write_pointnet_checkpoint(dir.path() / "models" / kPointNetModelFile,
                            testing::constant_pointnet({0, 12, 0, 0}, {0, 0, 4}, {0, 0, 0}, false));
  ASSERT_TRUE(convert_arm(dir)) << read_text_file(dir.path() / "err.txt");
  const Json review = parse_json(read_text_file(dir.path() / "out" / "arm.review.json"));
  ASSERT_EQ(review.at("joints").size(), 3u);
  for (const Json& j : review.at("joints")) EXPECT_EQ(j.at("source"), "ml:pointnet") << j.dump();
}

}  // namespace
}  // namespace kinemora::ml
