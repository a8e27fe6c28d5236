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
#include <chrono>
#include <string>

namespace kinemora {

inline constexpr const char* kTimingsEnv = "KINEMORA_TIMINGS";

// Whether KINEMORA_TIMINGS asks for timing lines (read at each call).
bool timings_enabled();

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
