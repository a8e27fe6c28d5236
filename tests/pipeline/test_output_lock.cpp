// One conversion at a time per output folder: a held folder makes the next
// writer wait, a nested entry does not wait on itself, and conversions
// started together into one folder all finish with whole packages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/output_lock.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

TEST(OutputFolderLock, AHeldFolderMakesTheNextWriterWaitAndNestsOnOneThread) {
  testing::TempDir dir;
  std::atomic<bool> second_in{false};
  std::thread other;
  {
    const OutputFolderLock held(dir.path());
    const OutputFolderLock nested(dir.path());  // the same thread: no wait
    other = std::thread([&] {
      const OutputFolderLock mine(dir.path());
      second_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_in.load());
  }
  other.join();
  EXPECT_TRUE(second_in.load());
  EXPECT_THROW(OutputFolderLock(dir.path() / "missing"), OutputDirError);
}

TEST(OutputFolderLock, ConversionsStartedTogetherIntoOneFolderAllFinish) {
  testing::TempDir dir;
  const fs::path input = dir.write("robot.obj", testing::three_box_obj());
  PipelineOptions o;
  o.record.collect_uploads = false;
  std::vector<std::thread> runs;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    runs.emplace_back([&] {
      try {
        convert(input, dir.path() / "out", o);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "robot.zip"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "robot.review.json"));
  for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A dataset folder linked elsewhere (a package received from someone else)
// receives no record; the conversion still writes its package and says why.
TEST(OutputFolderLock, ALinkedDatasetFolderIsNotAppendedThrough) {
  testing::TempDir dir;
  const fs::path input = dir.write("robot.obj", testing::three_box_obj());
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(dir.path() / "out");
  fs::create_directory_symlink(elsewhere, dir.path() / "out" / "dataset");
  PipelineOptions o;
  o.record.collect_uploads = false;
  const ConversionResult r = convert(input, dir.path() / "out", o);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "robot.review.json"));
  bool said = false;
  for (const auto& w : r.validation_warnings) said = said || w.rfind("[WARNING] dataset log not written", 0) == 0;
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace kinemora::pipeline
