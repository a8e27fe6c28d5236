#pragma once
// Local pass-rate telemetry over a folder of saved gate results: how often
// the gate passes, overall and per stage, and which failure classes fire
// most. Reads saved verdicts (a "checks" key) and regression baselines (a
// "stage_results" key) directly inside the folder; sends and writes nothing.
// Unrelated to the usage event of the command line.
//
// The scan takes the entries named "*.json" (case-sensitive, dot files too,
// no descent), sorted by name in code-point order. An entry is skipped, and
// counted in `skipped_files`, when it is no regular file (a folder, a FIFO
// or socket, which are never opened), cannot be read, is not strict UTF-8,
// is not JSON (a byte-order mark included), is not an object, has neither
// key, or has a recognised key of the wrong shape ("checks" true-like but
// not a list of objects, "stage_results" not an object, a stage or failure
// class that is not a text); a skipped file leaves no count behind.
//
// Outcomes are judged by their truth (json_truthy). A verdict whose
// "checks" is not true-like counts as scanned and nothing else; otherwise
// each check with a stage adds a pass or a fail to it, a failing check's
// true-like class is counted, and the overall outcome is "passed" when the
// document has it, else whether every check passed. A baseline adds its
// stages and its "overall_passed" (missing: a fail).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::aftergate {

struct TelemetrySummary {
  std::int64_t reports_scanned = 0;
  std::int64_t skipped_files = 0;
  Json stage_pass_counts = Json::object();      // stage -> count, in first-counted order
  Json stage_fail_counts = Json::object();      // stage -> count, in first-counted order
  Json taxonomy_class_counts = Json::object();  // failure class -> count, in first-counted order
  std::int64_t overall_pass_count = 0;
  std::int64_t overall_fail_count = 0;

  bool operator==(const TelemetrySummary&) const = default;

  // Absent when nothing was counted.
  std::optional<double> overall_pass_rate() const;
  std::optional<double> stage_pass_rate(const std::string& stage) const;
  // "reports_scanned", "skipped_files", "overall_pass_count",
  // "overall_fail_count", "overall_pass_rate" (null when absent), then the
  // three count maps.
  Json to_dict() const;
  // "<n> report(s) scanned[, <k> skipped (not a report)]", the overall rate,
  // one line per stage by name, the failure classes by count (ties in
  // first-counted order). Percentages are whole, ties to even (1/8: 12%).
  std::vector<std::string> summary_lines() const;
};

// A missing folder, or a path that names a file, gives the empty summary.
TelemetrySummary aggregate_telemetry(const std::filesystem::path& reports_dir);

// The folds of one parsed document into `summary`. A document of the wrong
// shape raises ros2::ArgumentError and leaves `summary` as it was.
void fold_verdict_report(TelemetrySummary& summary, const Json& data);
void fold_regression_baseline(TelemetrySummary& summary, const Json& data);

}  // namespace kinemora::aftergate
