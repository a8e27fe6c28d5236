// The subprocess executor against real programs: sh, sleep and kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kinemora/ros2/verify/executor.hpp"
#include "support/process_group.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::verify {
namespace {
namespace fs = std::filesystem;

// Runs small shell scripts through the executor and checks how each ending is reported. Results
// come back as values and not as exceptions: a plain exit keeps its status, a signal gives its
// negated number, a program that could not start gives 127 and a time-out gives 124. The helper
// runs a script in the temporary folder; tests about missing programs or folders call the executor
// directly.
ExecResult sh(SubprocessExecutor& ex, const std::string& script, double timeout = kDefaultRunTimeoutS,
              const std::optional<EnvOverlay>& env = std::nullopt) {
  return ex.run({"sh", "-c", script}, fs::temp_directory_path(), timeout, env);
}

TEST(ExecResult, OkAndCombinedOutput) {
  EXPECT_TRUE((ExecResult{0, "", ""}).ok());
  EXPECT_FALSE((ExecResult{3, "", ""}).ok());
  EXPECT_FALSE((ExecResult{-9, "", ""}).ok());
  // The line break between the two streams is there even when both are empty.
  EXPECT_EQ((ExecResult{0, "", ""}).combined_output(), "\n");
  EXPECT_EQ((ExecResult{1, "A", "B"}).combined_output(), "A\nB");
  // A whole number of seconds keeps its ".0".
  EXPECT_EQ(timed_out_message(300.0), "timed out after 300.0s");
  EXPECT_EQ(timed_out_message(2.5), "timed out after 2.5s");
}

TEST(SubprocessExecutor, ExitStatusSignalAndTextOfBothStreams) {
  SubprocessExecutor ex;
  // The shell's printf turns these escapes into bytes. Both "\r\n" and a lone "\r" must arrive as
  // "\n", so "out\r\nline\rend" is read as three lines.
  const ExecResult three = sh(ex, "printf 'out\\r\\nline\\rend'; printf 'err\\n' >&2; printf '\\377' >&2; exit 3");
  EXPECT_EQ(three.returncode, 3);
  EXPECT_FALSE(three.ok());
  EXPECT_EQ(three.stdout_text, "out\nline\nend");
  EXPECT_EQ(three.stderr_text, "err\n\xEF\xBF\xBD");  // the invalid byte as U+FFFD
  // The shell kills itself. The result is -9, not the 137 that a shell would report for such a
  // child.
  const ExecResult killed = sh(ex, "kill -9 $$");
  EXPECT_EQ(killed.returncode, -9);
  EXPECT_FALSE(killed.ok());
  EXPECT_EQ(sh(ex, "pwd").stdout_text, fs::temp_directory_path().string() + "\n");
}

TEST(SubprocessExecutor, NotStartedIs127NamingTheProgramOrFolder) {
  SubprocessExecutor ex;
  const ExecResult missing = ex.run({"kinemora-no-such-tool"}, fs::temp_directory_path());
  EXPECT_EQ(missing.returncode, 127);
  EXPECT_EQ(missing.stdout_text, "");
  EXPECT_NE(missing.stderr_text.find("No such file or directory"), std::string::npos);
  EXPECT_NE(missing.stderr_text.find("kinemora-no-such-tool"), std::string::npos);
  // The program exists but its working folder does not, so the text has to name the folder for the
  // cause to be clear.
  const ExecResult no_dir = ex.run({"sh", "-c", "true"}, "/nonexistent/kinemora-dir");
  EXPECT_EQ(no_dir.returncode, 127);
  EXPECT_NE(no_dir.stderr_text.find("/nonexistent/kinemora-dir"), std::string::npos);
  testing::TempDir dir;
  const fs::path file = dir.write("plain.txt", "x");
  // A plain file given as the working folder counts as not started, too.
  EXPECT_EQ(ex.run({"sh", "-c", "true"}, file).returncode, 127);
}

TEST(SubprocessExecutor, EnvironmentOverlayKeepsTheRestAndDecidesTheLookup) {
  SubprocessExecutor ex;
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const ExecResult pinned = sh(ex, "echo \"$ROS_DOMAIN_ID|$HOME\"", kDefaultRunTimeoutS, EnvOverlay{{"ROS_DOMAIN_ID", "7"}});
  EXPECT_EQ(pinned.stdout_text, "7|" + home + "\n");
  // An empty overlay changes nothing; it does not mean an empty environment.
  EXPECT_EQ(sh(ex, "echo \"$HOME\"", kDefaultRunTimeoutS, EnvOverlay{}).stdout_text, home + "\n");
  const char* own = std::getenv("ROS_DOMAIN_ID");
  EXPECT_TRUE(own == nullptr || std::string(own) != "7");  // the caller's environment is left alone

  testing::TempDir dir;
  const fs::path tool = dir.write("bin/kinemora-probe-tool", "#!/bin/sh\necho found-here\n");
  ::chmod(tool.c_str(), 0755);
  // Only the overlay's PATH contains the tool's folder. The last call, without the overlay, must
  // therefore end in 127.
  const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
  const ExecResult found = ex.run({"kinemora-probe-tool"}, dir.path(), kDefaultRunTimeoutS, EnvOverlay{{"PATH", path}});
  EXPECT_EQ(found.returncode, 0) << found.stderr_text;
  EXPECT_EQ(found.stdout_text, "found-here\n");
  EXPECT_EQ(ex.run({"kinemora-probe-tool"}, dir.path()).returncode, 127);
}

TEST(SubprocessExecutor, TimeOutKillsTheWholeGroupWithinTheLimit) {
  SubprocessExecutor ex;
  const auto start = std::chrono::steady_clock::now();
  // The shell prints its process id, which is also its group's id, and then leaves one sleep in
  // the background and one in front.
  const ExecResult r = sh(ex, "echo $$; sleep 100 & sleep 100", 1.0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Both sleeps inherit the output pipes, so killing the shell alone could leave a reader waiting
  // for the full 100 s.
  EXPECT_LT(took, 1.5);
  EXPECT_EQ(r.returncode, 124);
  EXPECT_EQ(r.stderr_text, "timed out after 1.0s");
  // What was printed before the time-out is kept, which is how the group id gets here.
  const pid_t group = static_cast<pid_t>(std::stol(r.stdout_text));
  ASSERT_GT(group, 1);
  // Both sleeps were in the shell's group: none of it still runs (a killed
  // member takes a moment to die, and may linger as a zombie until its new
  // parent reaps it).
  EXPECT_TRUE(testing::group_gone_within(group, 2.0)) << "process group " << group;
}

TEST(SubprocessExecutor, AvailabilityIsMemoisedAndLaunchIsOnlyTheFlag) {
  SubprocessExecutor ex;
  EXPECT_TRUE(ex.available("sh"));
  EXPECT_TRUE(ex.available("sh"));
  EXPECT_FALSE(ex.available("kinemora-no-such-tool"));
  EXPECT_FALSE(ex.available("kinemora-no-such-tool"));
  // Four questions cost two lookups, so a "not found" is remembered as well as a "found".
  EXPECT_EQ(ex.path_lookups(), 2);
  EXPECT_TRUE(ex.available("/bin/sh"));
  EXPECT_FALSE(ex.can_launch());
  EXPECT_EQ(ex.launcher(), nullptr);
  SubprocessExecutor live(true);
  EXPECT_TRUE(live.can_launch());
  // Even with the flag set, this executor offers no launcher, so callers must check the pointer as
  // well as can_launch().
  EXPECT_EQ(live.launcher(), nullptr);
}

}  // namespace
}  // namespace kinemora::ros2::verify
