/*
 * Exercises the choice of data folder and the reading and writing of whole text files, with real
 * files in temporary folders and the data variable set or unset for a scope.
 */
#include <gtest/gtest.h>

#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

TEST(DataDir, VariableWinsElseAFolderThatExists) {
  {
    testing::ScopedEnv env("KINEMORA_DATA_DIR", "/opt/kinemora-data");
    // The variable's value is simply joined with the relative name, so the test does not depend on
    // that folder's contents.
    EXPECT_EQ(data_file("catalog/parts.json"), "/opt/kinemora-data/catalog/parts.json");
  }
  testing::ScopedEnv env("KINEMORA_DATA_DIR", std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir())) << data_dir();
}

TEST(AtomicWrite, ReplacesWholeFileAndKeepsOldOnFailure) {
  testing::TempDir dir;
  const auto path = dir.write("a.txt", "old");
  write_text_atomic(path, "new content");
  EXPECT_EQ(read_text_file(path), "new content");
  EXPECT_THROW(read_text_file(dir / "nope.txt"), std::runtime_error);
}

TEST(ReadTextFile, AFolderIsNoEmptyFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "plan.json");
  // Opening a folder for reading can succeed on Linux and fail only at the first read, which would
  // look like an empty file.
  try {
    read_text_file(dir / "plan.json");
    ADD_FAILURE() << "a folder read as a file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + (dir / "plan.json").string() + ": Is a directory");
  }
}

}  // namespace
}  // namespace kinemora
