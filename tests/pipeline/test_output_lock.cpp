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
  o.collect_uploads = false;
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

}  // namespace
}  // namespace kinemora::pipeline
