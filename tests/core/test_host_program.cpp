// Host programs through the child-process runner: status and both outputs,
// programs and folders that do not exist, and the stop at the time limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "kinemora/isolated.hpp"

namespace kinemora {
namespace {

// Ended: no such process, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. An error other than ESRCH,
  // such as a lack of permission, means it is still there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one is taken: in "12 (a) b) Z 1" the state is two characters after it. If the process vanished
  // before the read, the line is empty and the answer is false; a polling caller learns the truth
  // on its next call.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

HostOutcome sh(const std::string& script, double seconds = 10.0) {
  return run_host_program({.argv = {"sh", "-c", script}}, seconds);
}

TEST(HostProgram, StatusAndBothOutputsApart) {
  struct Case {
    const char* script;
    int code;
    const char* out;
    const char* err;
  };
  // Death by a signal comes back as the negated signal number, apart from ordinary exit codes. The
  // plain cat ends with status 0 and no output, so the child finds its input at an end instead of
  // waiting on it.
  for (const Case& c : {Case{"echo out; echo err >&2", 0, "out\n", "err\n"}, Case{"exit 7", 7, "", ""},
                        Case{"printf x; kill -TERM $$", -SIGTERM, "x", ""}, Case{"cat", 0, "", ""}}) {
    const HostOutcome o = sh(c.script);
    EXPECT_EQ(o.kind, HostOutcome::Kind::Exited) << c.script;
    EXPECT_EQ(o.exit_code, c.code) << c.script;
    EXPECT_EQ(o.out, c.out) << c.script;
    EXPECT_EQ(o.err, c.err) << c.script;
  }
  // Both pipes are drained while the program runs: large outputs on both
  // sides never hold it up.
  const HostOutcome big = sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2");
  EXPECT_EQ(big.kind, HostOutcome::Kind::Exited);
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.err.size(), 2000000u);
}

TEST(HostProgram, FolderAndEnvironmentAreTheCallers) {
  const HostOutcome in_tmp = run_host_program({.argv = {"pwd"}, .cwd = "/tmp"}, 10.0);
  EXPECT_EQ(in_tmp.out, "/tmp\n");
  // The given list replaces the environment rather than adding to it: A is seen, while HOME falls
  // back to none.
  const HostOutcome env = run_host_program(
      {.argv = {"sh", "-c", "echo \"$A|${HOME-none}\""}, .environment = std::vector<std::string>{"A=1"}}, 10.0);
  EXPECT_EQ(env.out, "1|none\n");
}

TEST(HostProgram, WhatCannotStartIsNotStarted) {
  const HostOutcome missing = run_host_program({.argv = {"kinemora-no-such-program"}}, 10.0);
  EXPECT_EQ(missing.kind, HostOutcome::Kind::NotStarted);
  EXPECT_EQ(missing.error, "No such file or directory: 'kinemora-no-such-program'");
  // When the folder is the problem, the message names the folder and not the program, which does
  // exist.
  const HostOutcome folder = run_host_program({.argv = {"pwd"}, .cwd = "/kinemora/no/such/folder"}, 10.0);
  EXPECT_EQ(folder.kind, HostOutcome::Kind::NotStarted);
  EXPECT_EQ(folder.error, "No such file or directory: '/kinemora/no/such/folder'");
  // An empty argument list is an ordinary outcome too, not a crash.
  EXPECT_EQ(run_host_program({}, 10.0).kind, HostOutcome::Kind::NotStarted);
}

TEST(HostProgram, TheWholeGroupIsStoppedAtTheLimitAndEarlyOutputKept) {
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a sleep, prints its process id and waits, so at the limit both the shell and
  // its child are running. The id is the output that must survive the stop.
  const HostOutcome o = sh("sleep 30 & echo $!; wait", 0.5);
  // Five seconds leaves slack for a loaded machine but is far below the 30 the sleep would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(o.kind, HostOutcome::Kind::TimedOut);
  ASSERT_FALSE(o.out.empty());
  const pid_t grandchild = std::stoi(o.out);
  bool gone = false;
  // Polls for up to about two seconds (200 times 10 ms), because a killed process does not
  // disappear at the instant the signal is sent.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ended(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the program's own child outlived the stop";
}

}  // namespace
}  // namespace kinemora
