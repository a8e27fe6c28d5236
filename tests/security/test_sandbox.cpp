// The sandbox: one entry of kinemora-isolated per call, its value, its
// errors (typed ones keep their code and status), its crash and its time
// limit, with no child left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assimp_cube.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/security/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::security {
namespace {

// No child of this process is left, running or defunct.
bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

template <class E>
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(RunIsolated, ReturnsTheEntrysValueFromCopiesOfItsArguments) {
  const Json args = Json::array({1, "two", Json::object({{"three", 3.5}})});
  const Json echoed = run_isolated("diagnostic.echo", args);
  EXPECT_EQ(echoed["args"], args);
  EXPECT_EQ(echoed["kwargs"], Json::object());  // none given: none passed
  EXPECT_EQ(run_isolated("diagnostic.echo", Json::array(), Json::object())["kwargs"], Json::object());
  EXPECT_EQ(run_isolated("diagnostic.echo", Json::array(), Json::object({{"k", true}}))["kwargs"]["k"], true);
  // A reply far larger than a pipe's buffer comes back whole.
  const std::string big(300000, 'x');
  EXPECT_EQ(run_isolated("diagnostic.echo", Json::array({big}))["args"][0], big);
}

TEST(RunIsolated, ErrorsOfTheChild) {
  // A typed error keeps its type, code and status.
  try {
    run_isolated("diagnostic.raise", Json::array({"InputTooLargeError", "too big"}));
    FAIL() << "nothing thrown";
  } catch (const InputTooLargeError& e) {
    EXPECT_EQ(e.message(), "too big");
    EXPECT_EQ(e.code(), "input_too_large");
    EXPECT_EQ(e.http_status(), 413);
  }
  const std::string failed = message_of<std::runtime_error>(
      [] { run_isolated("diagnostic.raise", Json::array({"invalid_argument", "bad"})); });
  EXPECT_EQ(failed.rfind("isolated call failed: invalid_argument: bad\n", 0), 0u) << failed;
  EXPECT_NE(failed.find("diagnostic.raise"), std::string::npos) << failed;
  EXPECT_EQ(message_of<std::runtime_error>([] { run_isolated("no.such.entry"); })
                .rfind("isolated call failed: invalid_argument: no isolated entry named 'no.such.entry'", 0),
            0u);

  EXPECT_EQ(message_of<SandboxCrash>([] { run_isolated("diagnostic.signal", Json::array({SIGSEGV})); }),
            "isolated process died (exit code -11)");
  EXPECT_EQ(message_of<SandboxCrash>([] { run_isolated("diagnostic.exit", Json::array({3})); }),
            "isolated process died (exit code 3)");
  EXPECT_TRUE(no_children_left());
}

TEST(RunIsolated, ChildPastItsLimitIsStoppedAndReaped) {
  const auto start = std::chrono::steady_clock::now();
  const std::string message = message_of<SandboxTimeout>(
      [] { run_isolated("diagnostic.sleep", Json::array({10.0}), Json(), SandboxLimits{.timeout = 2.5}); });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(message, "call exceeded 2.5s wall-clock budget and was killed");
  EXPECT_GE(took, 2.5);
  EXPECT_LE(took, 3.5);
  EXPECT_TRUE(no_children_left());
}

TEST(RunIsolated, ChildRunsAloneUnderItsLimits) {
  // A descriptor this process leaves open across exec does not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const SandboxLimits limits{.timeout = 7.5, .memory_bytes = std::size_t{3} << 30, .file_bytes = 12345678};
  const Json child = run_isolated("diagnostic.process", Json::array(), Json(), limits);
  ::close(leaked);
  EXPECT_EQ(child["descriptors"], Json::array({0, 1, 2, 3})) << child.dump();
  EXPECT_EQ(child["pgid"], child["pid"]);  // a process group of its own
  EXPECT_NE(child["pid"], ::getpid());
  EXPECT_EQ(child["parent_death_signal"], SIGKILL);
  const Json& lim = child["limits"];
  EXPECT_EQ(lim["file_bytes"], 12345678u);
  EXPECT_EQ(lim["core_bytes"], 0u);
  EXPECT_EQ(lim["cpu_seconds"], 8u * std::max(1u, std::thread::hardware_concurrency()) + 1);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(lim["memory_bytes"], std::uint64_t{3} << 30);
#endif
}

TEST(RunIsolated, WorkOnSeveralProcessorsIsNotCutShortByTheCpuBackstop) {
  // Four busy threads for 1.5 s use up to 6 s of CPU time inside a 3 s limit.
  EXPECT_NO_THROW(run_isolated("diagnostic.spin", Json::array({1.5, 4}), Json(), SandboxLimits{.timeout = 3.0}));
}

TEST(RunIsolated, CallsOnSeveralThreadsEachGetTheirOwnChild) {
  // One slow call does not hold up quick ones started meanwhile.
  std::thread slow([] { run_isolated("diagnostic.sleep", Json::array({2.0})); });
  std::vector<std::thread> quick;
  std::vector<int> got(6, -1);
  std::vector<double> took(6);
  for (int i = 0; i < 6; ++i)
    quick.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      got[i] = run_isolated("diagnostic.echo", Json::array({i}))["args"][0].get<int>();
      took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  for (auto& t : quick) t.join();
  slow.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i], i);
    EXPECT_LT(took[i], 1.9) << "call " << i << " waited for the slow one";
  }
}

TEST(RunIsolated, ConvertsACubeInTheChild) {
  testing::TempDir dir;
  const auto input = dir.write("cube.stl", testing::assimp_cube("stlb"));
  const Json result = run_isolated("convert", Json::array({input.string(), (dir / "out").string()}));
  EXPECT_EQ(result["robot_name"], "cube");
  EXPECT_EQ(result["num_links"], 1);
  EXPECT_EQ(result["num_joints"], 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(result["urdf_path"].get<std::string>()));
  // A conversion error keeps its type across the boundary.
  const auto missing = dir / "missing.stl";
  try {
    run_isolated("convert", Json::array({missing.string(), (dir / "out2").string()}));
    FAIL() << "nothing thrown";
  } catch (const KinemoraError& e) {
    EXPECT_NE(e.code(), "error") << e.what();
  }
}

}  // namespace
}  // namespace kinemora::security
