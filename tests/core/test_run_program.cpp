// The child runner's outside-program form: what the program sees and what
// comes back, including a program that outlives its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "kinemora/isolated.hpp"
#include "kinemora/running_program.hpp"
#include "support/process_group.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

// Runs a script through /bin/sh and waits for its outcome. Tests that pass no limit get 30
// seconds, so only the timeout test is meant to reach it.
ProgramOutcome sh(const std::string& script, const std::string& input = "", double seconds = 30.0) {
  ProgramRequest r;
  r.argv = {"/bin/sh", "-c", script};
  r.input = input;
  r.limits.seconds = seconds;
  r.limits.kill_grace_seconds = 0.5;
  return run_program(r);
}

TEST(RunProgram, StreamsInputAndStatusComeBackApart) {
  const ProgramOutcome r = sh("cat; echo oops >&2; exit 7", "hello\n");
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");

  testing::TempDir dir;
  ProgramRequest in_dir;
  in_dir.argv = {"/bin/pwd"};
  in_dir.cwd = dir.path();
  // The expected path is canonical because pwd may print the folder with symbolic links resolved.
  EXPECT_EQ(run_program(in_dir).out, std::filesystem::canonical(dir.path()).string() + "\n");

  ProgramRequest missing;
  missing.argv = {"/no/such/program"};
  // A program that cannot be started is an outcome with started unset and an error naming the
  // path. start_program throws in the same situation.
  const ProgramOutcome m = run_program(missing);
  EXPECT_FALSE(m.started);
  EXPECT_NE(m.error.find("/no/such/program"), std::string::npos);
}

TEST(RunProgram, SecretsStayOutOfTheChildsEnvironment) {
  const testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-never-seen");
  const testing::ScopedEnv token("SOME_TOKEN", "t");
  // The harmless variable shows that the child's environment is filtered, not simply emptied.
  const testing::ScopedEnv plain("KINEMORA_PLAIN_SETTING", "kept");
  const ProgramOutcome r = sh("env");
  EXPECT_EQ(r.out.find("sk-never-seen"), std::string::npos);
  EXPECT_EQ(r.out.find("SOME_TOKEN="), std::string::npos);
  EXPECT_NE(r.out.find("KINEMORA_PLAIN_SETTING=kept"), std::string::npos);
  EXPECT_NE(r.out.find("PATH="), std::string::npos);
}

TEST(RunProgram, VariablesAreAddedOrReplacedOnThatEnvironment) {
  const testing::ScopedEnv stale("KINEMORA_STALE_SETTING", "/stale");
  ProgramRequest r;
  // In the shell, ${X-unset} prints "unset" only when X is absent, so the empty first field proves
  // the variable was set to an empty string rather than removed. ${PATH:+path} prints "path" if
  // PATH survived.
  r.argv = {"/bin/sh", "-c", "echo \"${KINEMORA_STALE_SETTING-unset}|${KINEMORA_NEW-unset}|${PATH:+path}\""};
  r.env = {{"KINEMORA_STALE_SETTING", ""}, {"KINEMORA_NEW", "n"}};
  EXPECT_EQ(run_program(r).out, "|n|path\n");
}

TEST(RunProgram, AProgramPastItsLimitIsStoppedWithItsGroup) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe. If only the shell were killed, that pipe would
  // stay open for about 30 seconds, which the 10-second bound below would catch.
  const ProgramOutcome r = sh("echo started; sleep 30 & sleep 30", "", 0.5);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Reads until end of file, which a pipe reports only once every write end is closed, or until a
// read fails.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(StartProgram, LeadsItsOwnSessionAndItsHandleSweepsTheGroup) {
  testing::TempDir dir;
  StartRequest r;
  // exec turns the shell into the second sleep, so the leader keeps its pid and the group holds
  // exactly two processes. Output and error text arrive on the same descriptor.
  r.argv = {"/bin/sh", "-c", "pwd; echo \"$KINEMORA_PROBE\" >&2; sleep 30 & echo $!; exec sleep 30"};
  r.cwd = dir.path();
  r.env = {{"KINEMORA_PROBE", "seen"}};
  r.capture_output = true;
  auto proc = start_program(r);
  const pid_t leader = proc->pid();
  EXPECT_EQ(::getsid(leader), leader);
  EXPECT_EQ(::getpgid(leader), leader);
  OwnedFd out = proc->take_output();
  EXPECT_EQ(proc->take_output().get(), -1);  // handed over once
  std::string text;
  // Stops at the third newline, one byte at a time, because the sleeping program keeps the pipe
  // open and end of file would not come.
  while (std::count(text.begin(), text.end(), '\n') < 3) {
    char c;
    ASSERT_EQ(::read(out.get(), &c, 1), 1);
    text += c;
  }
  // Only the first two lines are compared; the third is the background sleep's pid, which changes
  // from run to run.
  EXPECT_EQ(text.substr(0, text.find("\n", text.find("\n") + 1) + 1), dir.path().string() + "\nseen\n");
  EXPECT_FALSE(proc->poll());
  EXPECT_FALSE(proc->wait_for(0.05));
  EXPECT_EQ(proc->exit_code(), std::nullopt);
  EXPECT_EQ(testing::live_group_members(leader), 2);
  // Destroying the handle must end the background sleep as well as the leader, or the read below
  // would block on the open pipe.
  proc.reset();
  EXPECT_EQ(read_all(out.get()), "");  // every writer is gone
  EXPECT_TRUE(testing::group_gone_within(leader, 2.0));
}

TEST(StartProgram, ExitStatusAndFailuresToStart) {
  StartRequest r;
  r.argv = {"/bin/sh", "-c", "exit 3"};
  auto three = start_program(r);
  EXPECT_TRUE(three->wait_for(10.0));
  EXPECT_EQ(three->exit_code(), 3);
  r.argv = {"/bin/sh", "-c", "kill -9 $$"};
  auto killed = start_program(r);
  EXPECT_TRUE(killed->wait_for(10.0));
  // Death by a signal is reported as the negated signal number, here -9, which keeps it apart from
  // ordinary exit codes.
  EXPECT_EQ(killed->exit_code(), -SIGKILL);
  // In the caller's group when asked: a group signal there would reach us.
  r.argv = {"/bin/sh", "-c", "sleep 30"};
  r.new_session = false;
  auto inside = start_program(r);
  EXPECT_EQ(::getpgid(inside->pid()), ::getpgrp());
  inside.reset();  // killed alone

  r.argv = {"/nonexistent/kinemora-program"};
  EXPECT_THROW(start_program(r), std::system_error);
  r.argv = {"/bin/sh", "-c", "true"};
  // The program itself is valid here, so only the folder can cause the failure, and the message
  // must name it.
  r.cwd = "/nonexistent/kinemora-folder";
  try {
    start_program(r);
    ADD_FAILURE() << "started in a missing folder";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/kinemora-folder"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kinemora
