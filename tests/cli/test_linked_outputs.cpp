// Links planted in an output or review folder (a package received from
// someone else, a shared folder): a link at a file name is replaced by the new
// file, a linked sub-folder is refused with the typed error, and the link's
// target never changes. Driven through convert, apply and tarvellurdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using testing::run_main;
using testing::run_simple;

class LinkedOutputs : public testing::CliFolderTest {
 protected:
  void SetUp() override {
    dir_.write("robot.obj", testing::three_box_obj());
    dir_.write("outside/secret.txt", "secret");
    fs::create_directories("outside/folder");
  }

  // The first mesh file a clean conversion writes (its name is the same on a rerun).
  std::string first_mesh(const fs::path& meshes) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(meshes)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : names.front();
  }

  void plant_file_link(const fs::path& at) {
    fs::remove(at);
    fs::create_symlink(fs::absolute("outside/secret.txt"), at);
  }

  void plant_folder_link(const fs::path& at) {
    fs::remove_all(at);
    fs::create_directory_symlink(fs::absolute("outside/folder"), at);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(read_text_file("outside/secret.txt"), "secret");
    EXPECT_TRUE(fs::is_empty("outside/folder"));
    // Nothing new appeared beside the target either.
    EXPECT_EQ(std::distance(fs::directory_iterator("outside"), fs::directory_iterator()), 2);
  }
};

TEST_F(LinkedOutputs, ConvertAndApplyReplaceFileLinksAndRefuseFolderLinks) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out"}).code, 0);
  const std::string mesh = "meshes/" + first_mesh("out/meshes");
  ASSERT_NE(mesh, "meshes/");
  const std::vector<std::string> files{"robot.urdf", "robot.review.json", "robot.zip", mesh};
  for (const std::string& entry : files) {
    SCOPED_TRACE(entry);
    plant_file_link("out/" + entry);
    const auto r = run_main({"convert", "robot.obj", "-o", "out"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out/" + entry)));
    expect_outside_untouched();
  }
  for (const std::string& entry : {std::string("robot.urdf"), mesh}) {
    SCOPED_TRACE("apply " + entry);
    plant_file_link("out/" + entry);
    const auto r = run_main({"apply", "out/robot.review.json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out/" + entry)));
    expect_outside_untouched();
  }

  // A linked folder is refused, naming the entry (apply reports every
  // failure as "apply failed", exit 1).
  plant_folder_link("out/meshes");
  const auto convert = run_main({"convert", "robot.obj", "-o", "out"});
  EXPECT_EQ(convert.code, 2);
  EXPECT_EQ(convert.err.rfind("error [unsafe_path]: ", 0), 0u) << convert.err;
  const auto apply = run_main({"apply", "out/robot.review.json"});
  EXPECT_EQ(apply.code, 1);
  for (const auto* r : {&convert, &apply}) {
    EXPECT_NE(r->err.find("out/meshes': a symbolic link on the way leads outside"), std::string::npos) << r->err;
  }
  expect_outside_untouched();
}

TEST_F(LinkedOutputs, OneShotConverterNeverCopiesThroughALink) {
  fs::create_directories("tmp");
  ScopedEnv tmp("TMPDIR", fs::absolute("tmp").string());
  ASSERT_EQ(run_simple({"robot.obj", "dest/r.urdf", "-q"}).code, 0);
  const std::string mesh = "meshes/" + first_mesh("dest/meshes");
  for (const std::string& entry : {std::string("r.urdf"), mesh}) {
    SCOPED_TRACE(entry);
    plant_file_link("dest/" + entry);
    const auto r = run_simple({"robot.obj", "dest/r.urdf", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("dest/" + entry)));
    expect_outside_untouched();
  }
  plant_folder_link("dest/meshes");
  const auto r = run_simple({"robot.obj", "dest/r.urdf", "-q"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("error [unsafe_path]: ", 0), 0u) << r.err;
  expect_outside_untouched();
}

}  // namespace
}  // namespace kinemora::cli
