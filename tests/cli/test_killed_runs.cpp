// A full conversion (every writer) killed with SIGKILL at random moments,
// over and over into the same folder: no file under a final name is ever
// empty or partial (each is the old whole file or the new one), and nothing
// is left in the temporary folder. Drives the built program, so it runs once
// the program is built beside this test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/file_tree.hpp"

extern char** environ;

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::files_below;
using kinemora::testing::ScopedEnv;

fs::path program() { return testing::bin_dir() / "tarvell-urdf"; }

pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool temporary(const std::string& relative) {
  return fs::path(relative).filename().string().rfind(".kinemora-tmp-", 0) == 0;
}

// The append-only logs keep a line cut by a kill by design (readers skip it).
bool log(const std::string& relative) { return relative.rfind("dataset/", 0) == 0; }

// Equal apart from digits (dates and times have a fixed width): a file cut
// short or left empty never passes.
bool same_but_dates(const std::string& got, const std::string& whole) {
  if (got.size() != whole.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != whole[i] && !(std::isdigit(static_cast<unsigned char>(got[i])) &&
                                std::isdigit(static_cast<unsigned char>(whole[i]))))
      return false;
  return true;
}

class KilledRuns : public testing::CliFolderTest {};

TEST_F(KilledRuns, NoFileUnderAFinalNameIsEverEmptyOrPartial) {
  const fs::path cli = program();
  if (::access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "tarvell-urdf is not built beside this test";
  dir_.write("robot.obj", testing::three_box_obj());
  fs::create_directories("tmp");
  const ScopedEnv tmp("TMPDIR", fs::absolute("tmp").string());
  const auto args = [&](const std::string& out) {
    return std::vector<std::string>{cli.string(), "convert", "robot.obj", "-o", out, "--sdf", "--mjcf", "--usd",
                                    "--drake", "--world", "--ros2", "--moveit", "true", "--no-upload-corpus"};
  };

  // A whole run, made in "out" (so paths in the files match) and moved
  // aside; the second one is timed, as the killed runs find warm caches.
  ASSERT_EQ(wait_for(start(args("out"))), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start(args("out"))), 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  fs::rename("out", "a");
  const auto a = files_below("a");
  ASSERT_GT(a.size(), 20u);

  std::mt19937 random(20261218);
  std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  int killed = 0;
  for (int round = 0; round < 50; ++round) {
    const pid_t pid = start(args("out"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    if (WIFSIGNALED(status)) ++killed;
    if (!fs::exists("out")) continue;
    for (const auto& [relative, bytes] : files_below("out")) {
      if (temporary(relative) || log(relative)) continue;
      SCOPED_TRACE("round " + std::to_string(round) + ": " + relative);
      const auto was = a.find(relative);
      ASSERT_NE(was, a.end()) << "a file no whole run writes";
      EXPECT_FALSE(bytes.empty());
      if (relative.ends_with(".zip")) {
        // Whole archives end with their directory's end record (no comment);
        // their dated members may pack to other sizes.
        ASSERT_GE(bytes.size(), 22u);
        EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06"));
      } else {
        EXPECT_TRUE(same_but_dates(bytes, was->second));
      }
    }
  }
  EXPECT_GE(killed, 10);  // most rounds end by the kill, not by finishing
  // Nothing of a killed run stays in the temporary folder.
  EXPECT_TRUE(fs::is_empty("tmp")) << fs::directory_iterator("tmp")->path();
  // And the next whole run leaves the folder as a fresh one.
  ASSERT_EQ(wait_for(start(args("out"))), 0);
  for (const auto& [relative, bytes] : files_below("out")) {
    if (!temporary(relative) && !log(relative) && !relative.ends_with(".zip")) {
      EXPECT_TRUE(same_but_dates(bytes, a.at(relative))) << relative;
    }
  }
}

}  // namespace
}  // namespace kinemora::cli
