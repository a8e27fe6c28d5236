/*
 * Turns two JSONL logs into per-prefix reliability figures. Both logs go through one reader that
 * hands each parsed record to a counting callback, and the callbacks validate the record's list
 * and tally prefixes in a PrefixCounts. The two tallies are built independently and meet only in
 * compute_log_calibration, which divides one by the other. A malformed record throws out of the
 * callback, so the local tally is dropped with it.
 */
#include "kinemora/joints/calibration_logs.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/jsonl_read.hpp"

namespace kinemora::joints {
namespace {

[[noreturn]] void bad_line(const std::filesystem::path& path, std::size_t line_no, const std::string& what) {
  throw std::invalid_argument(path.string() + " line " + std::to_string(line_no) + ": " + what);
}

// Calls `count(record, line_no)` for every line of the log that parses as
// JSON; see the header for what is skipped and what throws.
template <typename Count>
void read_log(const std::filesystem::path& path, Count count) {
  for (const JsonlLine& line : read_jsonl(path)) {
    if (!line.value.is_object()) bad_line(path, line.line_no, "record is not a JSON object");
    count(line.value, line.line_no);
  }
}

// The entries of the record's list member, none when it is missing.
const Json& entries_of(const Json& record, const char* key, const std::filesystem::path& path,
                       std::size_t line_no) {
  // Static because the function returns a reference: a local empty array would be gone before the
  // caller's loop used it.
  static const Json none = Json::array();
  const auto it = record.find(key);
  if (it == record.end()) return none;
  if (!it->is_array()) bad_line(path, line_no, std::string("\"") + key + "\" is not a list");
  // The whole list is checked before it is returned, so callers can use find() on each entry
  // without testing its type.
  for (const Json& entry : *it) {
    if (!entry.is_object()) bad_line(path, line_no, std::string("an entry of \"") + key + "\" is not an object");
  }
  return *it;
}

std::string prefix_of_tag(const Json& entry, const char* key, const std::filesystem::path& path,
                          std::size_t line_no) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return source_prefix(std::nullopt);
  if (!it->is_string()) bad_line(path, line_no, std::string("\"") + key + "\" is not a text");
  return source_prefix(it->get<std::string>());
}

}  // namespace

void PrefixCounts::add(const std::string& prefix) {
  // entries_.size() is the slot a new pair is about to take; for a known prefix try_emplace keeps
  // the old slot. Adding "ml", "brep", "ml" leaves entries_ as (ml, 2), (brep, 1) and index_ as ml
  // to 0, brep to 1. Both members must change together.
  const auto [it, inserted] = index_.try_emplace(prefix, entries_.size());
  if (inserted) entries_.emplace_back(prefix, 0);
  ++entries_[it->second].second;
}

std::int64_t PrefixCounts::get(const std::string& prefix) const {
  const auto it = index_.find(prefix);
  return it == index_.end() ? 0 : entries_[it->second].second;
}

std::map<std::string, std::int64_t> PrefixCounts::to_map() const {
  // The map sorts by prefix, so the first-met order is lost here.
  return {entries_.begin(), entries_.end()};
}

PrefixCounts count_totals(const std::filesystem::path& conversions_path) {
  PrefixCounts counts;
  read_log(conversions_path, [&](const Json& record, std::size_t line_no) {
    for (const Json& joint : entries_of(record, "inferred_joints", conversions_path, line_no)) {
      counts.add(prefix_of_tag(joint, "source", conversions_path, line_no));
    }
  });
  return counts;
}

PrefixCounts count_corrected(const std::filesystem::path& corrections_path) {
  PrefixCounts counts;
  read_log(corrections_path, [&](const Json& record, std::size_t line_no) {
    for (const Json& correction : entries_of(record, "corrections", corrections_path, line_no)) {
      const auto changes = correction.find("changes");
      if (changes == correction.end()) continue;
      if (changes->is_null() || changes->is_number() || changes->is_boolean()) {
        bad_line(corrections_path, line_no, "\"changes\" is not an object");
      }
      if (!changes->is_object()) continue;
      const bool counts_against = std::any_of(std::begin(kErrorFields), std::end(kErrorFields),
                                              [&](std::string_view f) { return changes->contains(f); });
      // The tag is read only for corrections that count, so a malformed "inferred_source" on
      // another entry does not throw.
      if (counts_against) counts.add(prefix_of_tag(correction, "inferred_source", corrections_path, line_no));
    }
  });
  return counts;
}

LogCalibration compute_log_calibration(const std::filesystem::path& conversions_path,
                                       const std::filesystem::path& corrections_path) {
  // Braced initialisers run left to right: the conversion log is read first, and its error is the
  // one reported if both logs are bad.
  LogCalibration out{{}, count_totals(conversions_path), count_corrected(corrections_path)};
  for (const auto& [prefix, total] : out.totals.entries()) {
    if (total < kMinSamples) continue;
    const double bad = static_cast<double>(out.corrected.get(prefix));
    // Corrections can outnumber logged joints, hence the clamp: 10 of 40 gives 0.75, while 50 of
    // 40 gives -0.25, raised to 0. The divisor is at least 1, since add() creates an entry and
    // counts it in one call.
    out.calibration.reliability[prefix] = std::max(0.0, std::min(1.0, 1.0 - bad / static_cast<double>(total)));
  }
  out.calibration.totals = out.totals.to_map();
  out.calibration.corrected = out.corrected.to_map();
  return out;
}

Calibration compute_calibration(const std::filesystem::path& conversions_path,
                                const std::filesystem::path& corrections_path) {
  return compute_log_calibration(conversions_path, corrections_path).calibration;
}

}  // namespace kinemora::joints
