/*
 * Tests parallel_for_index through its effects: each index writes only its own slot, so no locks
 * are needed and a skipped or repeated index shows in the value. Failures are thrown from known
 * indices to see which one reaches the caller. The thread count comes from an environment variable
 * that each test sets for a scope.
 */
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
    // The object needs a name: an unnamed temporary would be gone before the loop starts.
    const Threads t(threads);
    std::vector<int> slots(1000, 0);
    // Adding instead of assigning exposes an index that runs twice, and the + 1 exposes a skipped
    // index 0.
    parallel_for_index(slots.size(), [&](std::size_t i) { slots[i] += static_cast<int>(i) + 1; });
    for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i) + 1) << threads;

    // Every item still runs; the failure a serial loop meets first wins.
    std::vector<int> ran(100, 0);
    try {
      parallel_for_index(ran.size(), [&](std::size_t i) {
        ran[i] = 1;
        // Items 7, 17 and so on up to 97 fail, and 7 must be reported whichever thread fails
        // first.
        if (i % 10 == 7) throw std::runtime_error("item " + std::to_string(i));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 7") << threads;
    }
    for (int r : ran) EXPECT_EQ(r, 1);
  }
  // An empty range returns without calling the body.
  parallel_for_index(0, [](std::size_t) { FAIL(); });
}

// A loop inside a loop shares the outer loop's threads: every inner slot
// still runs once, and an inner failure reaches the outer loop, lowest first.
TEST(Parallel, NestedLoopsFillEverySlotAndPassFailuresOut) {
  const Threads t("4");
  std::vector<std::vector<int>> slots(20, std::vector<int>(50, 0));
  parallel_for_index(slots.size(), [&](std::size_t i) {
    // j stays below 50, so i * 100 + j differs for every slot.
    parallel_for_index(slots[i].size(), [&](std::size_t j) { slots[i][j] += static_cast<int>(i * 100 + j); });
  });
  for (std::size_t i = 0; i < slots.size(); ++i)
    for (std::size_t j = 0; j < slots[i].size(); ++j) ASSERT_EQ(slots[i][j], static_cast<int>(i * 100 + j));
  try {
    parallel_for_index(8, [&](std::size_t i) {
      parallel_for_index(8, [&](std::size_t j) {
        // Outer items 3 to 7 all fail, and the lowest must win.
        if (i >= 3 && j == 5) throw std::runtime_error("inner " + std::to_string(i));
      });
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "inner 3");
  }
}

TEST(Parallel, TheThreadSettingIsCheckedWhenRead) {
  {
    const Threads t("4");
    EXPECT_EQ(thread_limit(), 4);
  }
  EXPECT_GE(thread_limit(), 1);
  // The whole text must be a positive integer, so "3x" is not read as 3.
  for (const char* bad : {"0", "-2", "two", "3x", "1e3"}) {
    const Threads t(bad);
    EXPECT_THROW(thread_limit(), ConfigurationError) << bad;
  }
}

}  // namespace
}  // namespace kinemora
