#include "kinemora/timings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kinemora {

bool timings_enabled() {
  const char* value = std::getenv(kTimingsEnv);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

ScopedTiming::ScopedTiming(std::string label)
    : label_(std::move(label)), enabled_(timings_enabled()), start_(std::chrono::steady_clock::now()) {}

ScopedTiming::~ScopedTiming() {
  if (!enabled_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // One fprintf per line: lines from parallel sections never interleave mid-line.
  std::fprintf(stderr, "[timing] %s %.3f s\n", label_.c_str(), seconds);
}

}  // namespace kinemora
