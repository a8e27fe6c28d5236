/*
 * Checks that ScopedTiming reports each section's duration on stderr, and only when its
 * environment variable asks for it.
 */
#include "kinemora/timings.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

TEST(ScopedTiming, WritesOneLinePerSectionOnlyWhenAsked) {
  struct Case {
    const char* value;
    bool expect_lines;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}}) {
    // nullopt stands for an unset variable, kept apart from one set to an empty string; neither
    // may print.
    const testing::ScopedEnv env(kTimingsEnv, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    ::testing::internal::CaptureStderr();
    {
      // Locals are destroyed in reverse order, and the block must close before the captured text
      // is read.
      const ScopedTiming outer("outer");
      const ScopedTiming inner("inner");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.expect_lines) {
      EXPECT_EQ(err, "") << (c.value ? c.value : "(unset)");
      continue;
    }
    // Nested sections end first.
    EXPECT_TRUE(std::regex_match(err, std::regex("\\[timing\\] inner [0-9]+\\.[0-9]{3} s\n"
                                                 "\\[timing\\] outer [0-9]+\\.[0-9]{3} s\n")))
        << err;
  }
}

}  // namespace
}  // namespace kinemora
