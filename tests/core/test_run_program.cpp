// The child runner's outside-program form: what the program sees and what
// comes back, including a program that outlives its limit.
#include <gtest/gtest.h>

#include <chrono>

#include "kinemora/isolated.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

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
  EXPECT_EQ(run_program(in_dir).out, std::filesystem::canonical(dir.path()).string() + "\n");

  ProgramRequest missing;
  missing.argv = {"/no/such/program"};
  const ProgramOutcome m = run_program(missing);
  EXPECT_FALSE(m.started);
  EXPECT_NE(m.error.find("/no/such/program"), std::string::npos);
}

TEST(RunProgram, SecretsStayOutOfTheChildsEnvironment) {
  const testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-never-seen");
  const testing::ScopedEnv token("SOME_TOKEN", "t");
  const testing::ScopedEnv plain("KINEMORA_PLAIN_SETTING", "kept");
  const ProgramOutcome r = sh("env");
  EXPECT_EQ(r.out.find("sk-never-seen"), std::string::npos);
  EXPECT_EQ(r.out.find("SOME_TOKEN="), std::string::npos);
  EXPECT_NE(r.out.find("KINEMORA_PLAIN_SETTING=kept"), std::string::npos);
  EXPECT_NE(r.out.find("PATH="), std::string::npos);
}

TEST(RunProgram, AProgramPastItsLimitIsStoppedWithItsGroup) {
  const auto start = std::chrono::steady_clock::now();
  const ProgramOutcome r = sh("echo started; sleep 30 & sleep 30", "", 0.5);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kinemora
