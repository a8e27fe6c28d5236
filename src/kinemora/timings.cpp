#include "kinemora/timings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kinemora {

bool timings_enabled() {
  const char* value = std::getenv(kTimingsEnv);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

namespace {

// Current and peak resident size of this process in MiB, from
// /proc/self/status (VmRSS, VmHWM); -1 where the file cannot be read.
void resident_mib(double& now, double& peak) {
  now = peak = -1;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long kib = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) now = static_cast<double>(kib) / 1024.0;
    else if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) peak = static_cast<double>(kib) / 1024.0;
  }
  std::fclose(f);
}

}  // namespace

bool timings_show_memory() {
  const char* value = std::getenv(kTimingsEnv);
  return value != nullptr && std::strcmp(value, "memory") == 0;
}

ScopedTiming::ScopedTiming(std::string label)
    : label_(std::move(label)), enabled_(timings_enabled()), start_(std::chrono::steady_clock::now()) {}

ScopedTiming::~ScopedTiming() {
  if (!enabled_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // One fprintf per line: lines from parallel sections never interleave mid-line.
  if (timings_show_memory()) {
    double now = 0, peak = 0;
    resident_mib(now, peak);
    std::fprintf(stderr, "[timing] %s %.3f s, resident %.0f MiB, peak %.0f MiB\n", label_.c_str(), seconds, now,
                 peak);
    return;
  }
  std::fprintf(stderr, "[timing] %s %.3f s\n", label_.c_str(), seconds);
}

}  // namespace kinemora
