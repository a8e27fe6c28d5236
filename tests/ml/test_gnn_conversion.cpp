// A conversion with learning on and a damaged graph-network model file: the
// program still writes a URDF that urdfdom accepts, and says once which file
// it could not use.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kinemora/fs.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "ml/gnn_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {
namespace fs = std::filesystem;

fs::path bin_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

TEST(GnnConversion, DamagedModelFileWarnsOnceAndTheConversionGoesOn) {
  const fs::path program = bin_dir() / "tarvell-urdf";
  if (!fs::exists(program)) GTEST_SKIP() << "tarvell-urdf is not built beside " << bin_dir();
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  kinemora::testing::TempDir dir;
  dir.write("arm.obj", testing::arm_obj());
  dir.write(std::string("models/") + kGnnModelFile, "PK\x03\x04 truncated");
  const fs::path model_file = dir.path() / "models" / kGnnModelFile;

  const std::string command = "cd '" + dir.path().string() + "' && TARVELL_NO_TELEMETRY=1 KINEMORA_USE_ML=1 " +
                              "KINEMORA_MODEL_DIR='" + (dir.path() / "models").string() + "' '" + program.string() +
                              "' convert arm.obj -o out --no-zip > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text_file(dir.path() / "err.txt");

  const fs::path urdf = dir.path() / "out" / "arm.urdf";
  ASSERT_TRUE(fs::exists(urdf));
  EXPECT_EQ(std::system(("check_urdf '" + urdf.string() + "' > /dev/null 2>&1").c_str()), 0);

  std::istringstream err(read_text_file(dir.path() / "err.txt"));
  int naming = 0;
  for (std::string line; std::getline(err, line);)
    if (line.find(model_file.string()) != std::string::npos) {
      ++naming;
      EXPECT_EQ(line.rfind("[WARNING] graph network model unavailable: ", 0), 0u) << line;
    }
  EXPECT_EQ(naming, 1) << read_text_file(dir.path() / "err.txt");
}

}  // namespace
}  // namespace kinemora::ml
