#pragma once
// Wall-clock times of the named sections of a conversion, for a user who
// wants to see where the time goes.
//
// A ScopedTiming measures from its construction to its destruction and, when
// KINEMORA_TIMINGS is set to a non-empty value other than "0", writes one line
//   [timing] <label> <seconds> s
// to standard error as the section ends (nested sections end first, so they
// print before the section that holds them). With the variable unset it costs
// one environment lookup. Nothing is kept: the lines are the whole output.
// KINEMORA_TIMINGS=memory adds the process's resident size as the section
// ends and its peak so far (Linux; -1 where /proc cannot be read):
//   [timing] <label> <seconds> s, resident <MiB> MiB, peak <MiB> MiB
// The peak is this process's own; a reader child's is not in it.
#include <chrono>
#include <string>

namespace kinemora {

inline constexpr const char* kTimingsEnv = "KINEMORA_TIMINGS";

// Whether KINEMORA_TIMINGS asks for timing lines (read at each call).
bool timings_enabled();
// Whether KINEMORA_TIMINGS=memory asks for the resident sizes too.
bool timings_show_memory();

class ScopedTiming {
 public:
  explicit ScopedTiming(std::string label);
  ~ScopedTiming();
  ScopedTiming(const ScopedTiming&) = delete;
  ScopedTiming& operator=(const ScopedTiming&) = delete;

 private:
  std::string label_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kinemora
