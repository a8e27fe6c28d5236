#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/parallel.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

// KINEMORA_THREADS for one scope.
struct Threads : testing::ScopedEnv {
  explicit Threads(const char* value) : testing::ScopedEnv(kThreadsEnv, value) {}
};

TEST(Parallel, EverySlotOnceAndTheLowestFailureForAnyThreadCount) {
  for (const char* threads : {"1", "3", "16"}) {
    const Threads t(threads);
    std::vector<int> slots(1000, 0);
    parallel_for_index(slots.size(), [&](std::size_t i) { slots[i] += static_cast<int>(i) + 1; });
    for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i) + 1) << threads;

    // Every item still runs; the failure a serial loop meets first wins.
    std::vector<int> ran(100, 0);
    try {
      parallel_for_index(ran.size(), [&](std::size_t i) {
        ran[i] = 1;
        if (i % 10 == 7) throw std::runtime_error("item " + std::to_string(i));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 7") << threads;
    }
    for (int r : ran) EXPECT_EQ(r, 1);
  }
  parallel_for_index(0, [](std::size_t) { FAIL(); });
}

// A loop inside a loop shares the outer loop's threads: every inner slot
// still runs once, and an inner failure reaches the outer loop, lowest first.
TEST(Parallel, NestedLoopsFillEverySlotAndPassFailuresOut) {
  const Threads t("4");
  std::vector<std::vector<int>> slots(20, std::vector<int>(50, 0));
  parallel_for_index(slots.size(), [&](std::size_t i) {
    parallel_for_index(slots[i].size(), [&](std::size_t j) { slots[i][j] += static_cast<int>(i * 100 + j); });
  });
  for (std::size_t i = 0; i < slots.size(); ++i)
    for (std::size_t j = 0; j < slots[i].size(); ++j) ASSERT_EQ(slots[i][j], static_cast<int>(i * 100 + j));
  try {
    parallel_for_index(8, [&](std::size_t i) {
      parallel_for_index(8, [&](std::size_t j) {
        if (i >= 3 && j == 5) throw std::runtime_error("inner " + std::to_string(i));
      });
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "inner 3");
  }
}

// first_found answers what the serial loop answers: the first attempt's
// value in order, or the exception of the first attempt that throws before
// any gives one; attempts after it are asked to stop and their results
// dropped, whichever finished first.
TEST(Parallel, FirstFoundIsTheSerialLoopsAnswer) {
  struct Case {
    std::vector<int> outcome;  // per attempt: 0 nothing, > 0 that value, < 0 throws
    int expected;              // the value, -N for "attempt N-1 threw", 0 for none
  };
  const std::vector<Case> cases{
      {{0, 0, 7}, 7}, {{5, 6, 7}, 5}, {{0, -1, 7}, -2}, {{0, 4, -1}, 4}, {{-1, 3}, -1}, {{0, 0}, 0}, {{}, 0}};
  for (const char* threads : {"1", "4", "16"}) {
    const Threads t(threads);
    for (const Case& c : cases) {
      const auto attempt = [&](std::size_t i, const StopRequest&) -> std::optional<int> {
        if (c.outcome[i] < 0) throw std::runtime_error(std::to_string(i));
        if (c.outcome[i] == 0) return std::nullopt;
        return c.outcome[i];
      };
      int got = 0;
      try {
        got = first_found<int>(c.outcome.size(), attempt).value_or(0);
      } catch (const std::runtime_error& e) {
        got = -(std::stoi(e.what()) + 1);
      }
      EXPECT_EQ(got, c.expected) << threads << " threads, case of " << c.outcome.size();
    }
  }
}

TEST(Parallel, FirstFoundStopsTheAttemptsAfterAnAnswer) {
  const Threads t("4");
  std::atomic<bool> later_ran{false}, later_stopped{false};
  const auto attempt = [&](std::size_t i, const StopRequest& stop) -> std::optional<int> {
    if (i == 0) return 1;
    later_ran = true;
    // Waits for the request (a few seconds at most): an answer from here is wrong.
    for (int k = 0; k < 5000 && !stop.requested(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    later_stopped = stop.requested();
    stop.check();
    return 2;
  };
  EXPECT_EQ(first_found<int>(2, attempt), 1);
  EXPECT_TRUE(!later_ran || later_stopped);

  // Once the enclosing request is made, nothing is tried and the caller
  // learns the work was abandoned rather than that nothing was found.
  StopRequest outer;
  outer.request();
  std::atomic<int> tried{0};
  EXPECT_THROW(first_found<int>(
                   3,
                   [&](std::size_t, const StopRequest&) -> std::optional<int> {
                     ++tried;
                     return std::nullopt;
                   },
                   &outer),
               Abandoned);
  EXPECT_EQ(tried, 0);
}

TEST(Parallel, TheThreadSettingIsCheckedWhenRead) {
  {
    const Threads t("4");
    EXPECT_EQ(thread_limit(), 4);
  }
  EXPECT_GE(thread_limit(), 1);
  for (const char* bad : {"0", "-2", "two", "3x", "1e3"}) {
    const Threads t(bad);
    EXPECT_THROW(thread_limit(), ConfigurationError) << bad;
  }
}

}  // namespace
}  // namespace kinemora
