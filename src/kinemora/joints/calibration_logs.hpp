#pragma once
// Calibration learned from the conversion and correction logs: per engine
// prefix (the source tag up to its first colon: "brep", "geometric", "ml",
// ...), the share of logged joints nobody had to correct in kind or axis.
//
// Reading a log (both logs alike): a path that names no regular file counts
// nothing. The file is read whole, must be valid UTF-8, and is split at LF,
// CR or CR LF; each line is trimmed, and blank lines and lines that are not
// JSON (a half-written last line of a log being appended to, say) are
// skipped. What a parsed line holds is not forgiven: a line that is not an
// object, an "inferred_joints" / "corrections" member that is present but not
// a list (null included), an entry that is not an object, a "changes" that
// is null, a number or a boolean, or a tag that is neither text nor null
// throws std::invalid_argument naming the file and line; no partial result.
// An unreadable file or invalid UTF-8 throws std::runtime_error.
//
// Counting:
// - conversion log: one count per entry of "inferred_joints" under the
//   engine prefix of its "source" (absent, null or empty: "default");
// - correction log: one count per entry of "corrections" whose "changes"
//   object holds the key "kind" or "axis", under the prefix of its
//   "inferred_source"; an entry changing both counts once. An entry without
//   "changes", or whose "changes" is a list or a text (no log writer makes
//   those), does not count.
// compute: a prefix with at least kMinSamples logged joints gets reliability
// clamp(1 - corrected / total, 0, 1); `totals` and `corrected` keep every
// counted prefix, under the floor and correction-only ones included.
//
// Reads only, takes no lock; logs may be appended to meanwhile.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kinemora/joints/calibration.hpp"

namespace kinemora::joints {

// The fields of a correction whose change counts against the producer.
inline constexpr std::string_view kErrorFields[] = {"kind", "axis"};

// Counts per engine prefix, keys in the order first met; an absent key is 0.
class PrefixCounts {
 public:
  void add(const std::string& prefix);
  std::int64_t get(const std::string& prefix) const;
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }
  std::map<std::string, std::int64_t> to_map() const;

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Logged joints per engine prefix of the conversion log.
PrefixCounts count_totals(const std::filesystem::path& conversions_path);
// Kind-or-axis corrections per engine prefix of the correction log.
PrefixCounts count_corrected(const std::filesystem::path& corrections_path);

// The calibration together with both counts in first-met order.
struct LogCalibration {
  Calibration calibration;
  PrefixCounts totals;
  PrefixCounts corrected;
};

LogCalibration compute_log_calibration(const std::filesystem::path& conversions_path = kDefaultConversions,
                                       const std::filesystem::path& corrections_path = kDefaultCorrections);

// compute_log_calibration(...).calibration.
Calibration compute_calibration(const std::filesystem::path& conversions_path = kDefaultConversions,
                                const std::filesystem::path& corrections_path = kDefaultCorrections);

}  // namespace kinemora::joints
