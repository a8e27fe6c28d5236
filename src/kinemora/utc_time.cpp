/*
 * Splits a time point into whole seconds and microseconds, then formats the two separately.
 */
#include "kinemora/utc_time.hpp"

#include <cstdio>
#include <ctime>

namespace kinemora {

std::string utc_isoformat(std::chrono::system_clock::time_point at) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  // Floor division, so a moment before 1970 keeps a fraction in [0, 1e6).
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Division truncates toward zero, so one microsecond before 1970 gives seconds 0 and fraction
  // -1; this makes them -1 and 999999, printed as 1969-12-31T23:59:59.999999+00:00.
  if (fraction < 0) fraction += 1'000'000, --seconds;
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The result goes into the local tm, so concurrent calls share no static buffer.
  gmtime_r(&whole, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (fraction != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
    out += buf;
  }
  return out + "+00:00";
}

}  // namespace kinemora
