/*
 * Checks that an error raised inside the engine leaves call_engine as a SimEngineError that
 * carries both the caller's label and the engine's text. Small callbacks, given to call_engine
 * with a pointer to their text, raise the error or a mere warning. One test makes such calls in
 * sequence on one thread, the other on eight threads at once to see that no message reaches the
 * wrong thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <mujoco/mujoco.h>

#include "kinemora/validate/engine_guard.hpp"

namespace kinemora::validate {
namespace {

using ::testing::HasSubstr;

void raise_engine_error(void* text) { mju_error(static_cast<const char*>(text)); }
void raise_engine_warning(void*) { mju_warning("only a warning"); }

// The engine's default handler would end the process here.
TEST(EngineGuard, EngineErrorBecomesAnException) {
  char text[] = "bad joint";
  try {
    call_engine(raise_engine_error, text, "loading");
    FAIL() << "no exception";
  } catch (const SimEngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("loading: "));
    EXPECT_THAT(e.what(), HasSubstr("bad joint"));
  }
  // The guard is left in order: later calls run normally and fail normally.
  EXPECT_NO_THROW(call_engine(raise_engine_warning, nullptr, "warning"));
  EXPECT_THROW(call_engine(raise_engine_error, text, "again"), SimEngineError);
}

TEST(EngineGuard, EachThreadGetsItsOwnError) {
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      std::string text = "error of thread " + std::to_string(i);
      std::string seen;
      for (int k = 0; k < 200; ++k) {
        try {
          call_engine(raise_engine_error, text.data(), "t");
        } catch (const SimEngineError& e) {
          seen = e.what();
          // A message without this thread's own text is returned at once, so the check after the
          // loop fails and shows it.
          if (seen.find(text) == std::string::npos) return seen;
        }
      }
      return seen;
    }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_THAT(runs[static_cast<std::size_t>(i)].get(), HasSubstr("error of thread " + std::to_string(i)));
}

}  // namespace
}  // namespace kinemora::validate
