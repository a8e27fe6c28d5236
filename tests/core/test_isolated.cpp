// The child-process runner: results come back, and a crash, a runaway or an
// exhausted memory budget in the child becomes an outcome, never the caller's
// death.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kinemora/isolated.hpp"

namespace kinemora {
namespace {

using Kind = ChildOutcome::Kind;

TEST(RunIsolated, OutcomesOfTheChild) {
  const ChildLimits limits{1.0, std::size_t{1} << 30};
  const auto ok = run_isolated(
      [](int fd) {
        const std::string big(300000, 'x');  // larger than a pipe's buffer
        write_all(fd, big.data(), big.size());
      },
      limits);
  EXPECT_EQ(ok.kind, Kind::Finished);
  EXPECT_EQ(ok.output, std::string(300000, 'x'));

  const auto crashed = run_isolated([](int) { std::raise(SIGSEGV); }, limits);
  EXPECT_EQ(crashed.kind, Kind::Crashed);
  EXPECT_EQ(signal_name(crashed.signal), "SIGSEGV");

  const auto start = std::chrono::steady_clock::now();
  const auto hung = run_isolated([](int) { for (;;) ::pause(); }, ChildLimits{0.3, std::size_t{1} << 30});
  EXPECT_EQ(hung.kind, Kind::TimedOut);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);

  EXPECT_EQ(run_isolated([](int) { throw std::bad_alloc(); }, limits).kind, Kind::OutOfMemory);
  const auto threw = run_isolated([](int) { throw std::runtime_error("x"); }, limits);
  EXPECT_EQ(threw.kind, Kind::Failed);
  EXPECT_FALSE(threw.detail.empty());
}

TEST(RunIsolated, ChildrenOfOtherThreadsDoNotHoldThePipeOpen) {
  // One slow child and many quick ones at once: each quick run ends with its
  // own child, not when the slow one (forked meanwhile) lets go.
  std::thread slow([] { run_isolated([](int) { ::sleep(3); }, ChildLimits{5.0, std::size_t{1} << 30}); });
  std::vector<std::thread> quick;
  std::vector<double> took(8);
  for (std::size_t i = 0; i < took.size(); ++i)
    quick.emplace_back([&took, i] {
      const auto start = std::chrono::steady_clock::now();
      run_isolated([](int fd) { write_all(fd, "ok", 2); }, ChildLimits{5.0, std::size_t{1} << 30});
      took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  for (auto& t : quick) t.join();
  slow.join();
  for (double t : took) EXPECT_LT(t, 2.5);
}

}  // namespace
}  // namespace kinemora
