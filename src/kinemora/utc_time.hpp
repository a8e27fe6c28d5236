#pragma once
// The one text form of a moment in UTC that records and log rows carry:
// YYYY-MM-DDTHH:MM:SS.ffffff+00:00, every number zero-padded, the offset
// always "+00:00" (never "Z"), and the point with its six digits left out
// when the microseconds are exactly zero.
#include <chrono>
#include <string>

namespace kinemora {

std::string utc_isoformat(std::chrono::system_clock::time_point at);
inline std::string utc_now_isoformat() { return utc_isoformat(std::chrono::system_clock::now()); }

}  // namespace kinemora
