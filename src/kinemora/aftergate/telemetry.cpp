/*
 * Folds saved gate results into running counts and turns the counts into rates and text lines.
 * aggregate_telemetry lists the folder, sorts the names and gives each recognised document to one
 * of the two folds, chosen by the key it holds. A fold works on a copy of the summary and moves it
 * back at its end, so an exception in the middle of a document adds no counts and the scan can go
 * on with the next name. Rates are computed from the counts on demand and not stored.
 */
#include "kinemora/aftergate/telemetry.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/aftergate/documents.hpp"
#include "kinemora/ros2/contract.hpp"

namespace kinemora::aftergate {
namespace {

namespace fs = std::filesystem;

// The right side of the assignment is evaluated first, so a new key is read as 0 before
// counts[key] inserts it: the first call stores 1, the second 2. Splitting the line so that
// counts[key] comes first would make value() find a null.
void bump(Json& counts, const std::string& key) { counts[key] = counts.value(key, std::int64_t{0}) + 1; }

std::int64_t count_of(const Json& counts, const std::string& key) { return counts.value(key, std::int64_t{0}); }

// No outcomes means no rate, which also avoids 0/0; 3 passes and 1 fail give 0.75.
std::optional<double> rate(std::int64_t passes, std::int64_t fails) {
  if (passes + fails == 0) return std::nullopt;
  return static_cast<double>(passes) / static_cast<double>(passes + fails);
}

// The rate as a whole percentage; the default rounding mode sends ties to even.
std::string percent(double r) { return std::to_string(static_cast<long long>(std::nearbyint(r * 100.0))) + "%"; }

const std::string& text_of(const Json& value, const char* what) {
  if (!value.is_string()) throw ros2::ArgumentError(std::string(what) + " must be a text, got " + value.dump());
  return value.get_ref<const std::string&>();
}

Json member(const Json& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? Json(nullptr) : *it;
}

}  // namespace

std::optional<double> TelemetrySummary::overall_pass_rate() const { return rate(overall_pass_count, overall_fail_count); }

std::optional<double> TelemetrySummary::stage_pass_rate(const std::string& stage) const {
  return rate(count_of(stage_pass_counts, stage), count_of(stage_fail_counts, stage));
}

Json TelemetrySummary::to_dict() const {
  const std::optional<double> r = overall_pass_rate();
  return Json{{"reports_scanned", reports_scanned},
              {"skipped_files", skipped_files},
              {"overall_pass_count", overall_pass_count},
              {"overall_fail_count", overall_fail_count},
              {"overall_pass_rate", r ? Json(*r) : Json(nullptr)},
              {"stage_pass_counts", stage_pass_counts},
              {"stage_fail_counts", stage_fail_counts},
              {"taxonomy_class_counts", taxonomy_class_counts}};
}

std::vector<std::string> TelemetrySummary::summary_lines() const {
  std::vector<std::string> lines;
  std::string first = std::to_string(reports_scanned) + " report(s) scanned";
  if (skipped_files != 0) first += ", " + std::to_string(skipped_files) + " skipped (not a report)";
  lines.push_back(first);
  if (const std::optional<double> r = overall_pass_rate()) {
    lines.push_back("overall pass rate: " + percent(*r) + " (" + std::to_string(overall_pass_count) + "/" +
                    std::to_string(overall_pass_count + overall_fail_count) + ")");
  }
  std::vector<std::string> stages;
  for (const Json* counts : {&stage_pass_counts, &stage_fail_counts}) {
    for (auto it = counts->begin(); it != counts->end(); ++it) stages.push_back(it.key());
  }
  // unique removes neighbouring duplicates only, so the sort has to come first. Passes of build 2
  // and sim 1 with fails of sim 1 give build, sim, sim, then build, sim, and the lines show 100%
  // (2/2) and 50% (1/2).
  std::sort(stages.begin(), stages.end());  // UTF-8 byte order is code-point order
  stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
  for (const std::string& stage : stages) {
    const std::int64_t passes = count_of(stage_pass_counts, stage), total = passes + count_of(stage_fail_counts, stage);
    const std::optional<double> r = stage_pass_rate(stage);
    lines.push_back("  " + stage + ": " + (r ? percent(*r) : std::string("n/a")) + " pass (" + std::to_string(passes) +
                    "/" + std::to_string(total) + ")");
  }
  if (!taxonomy_class_counts.empty()) {
    lines.push_back("failure classes (most frequent first):");
    std::vector<std::pair<std::string, std::int64_t>> classes;
    for (auto it = taxonomy_class_counts.begin(); it != taxonomy_class_counts.end(); ++it)
      classes.emplace_back(it.key(), it.value().get<std::int64_t>());
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, count] : classes) lines.push_back("  " + name + ": " + std::to_string(count));
  }
  return lines;
}

void fold_verdict_report(TelemetrySummary& summary, const Json& data) {
  const Json checks = member(data, "checks");
  if (!json_truthy(checks)) return;
  if (!checks.is_array()) throw ros2::ArgumentError("'checks' must be a list, got " + checks.dump());
  TelemetrySummary next = summary;
  bool all_passed = true;
  for (const Json& check : checks) {
    if (!check.is_object()) throw ros2::ArgumentError("a check must be an object, got " + check.dump());
    const bool passed = json_truthy(member(check, "passed"));
    // Updated before the stage is looked at, so a failing check without a stage still fails the
    // fallback outcome, though it adds to no count map and its class is not read.
    all_passed = all_passed && passed;
    const Json stage = member(check, "stage");
    if (stage.is_null()) continue;
    if (passed) {
      bump(next.stage_pass_counts, text_of(stage, "a stage"));
      continue;
    }
    bump(next.stage_fail_counts, text_of(stage, "a stage"));
    const Json cls = member(check, "taxonomy_class");
    if (json_truthy(cls)) bump(next.taxonomy_class_counts, text_of(cls, "a failure class"));
  }
  // An explicit "passed" wins over the checks: true beside one failed check with a stage counts as
  // an overall pass and a stage fail. The contains test also guards data["passed"], which on a
  // const object needs the key to exist.
  const bool overall = data.contains("passed") ? json_truthy(data["passed"]) : all_passed;
  ++(overall ? next.overall_pass_count : next.overall_fail_count);
  summary = std::move(next);
}

void fold_regression_baseline(TelemetrySummary& summary, const Json& data) {
  const Json stages = member(data, "stage_results");
  // A missing key arrives as null and raises too; an empty object is accepted and adds just the
  // overall outcome.
  if (!stages.is_object()) throw ros2::ArgumentError("'stage_results' must be an object, got " + stages.dump());
  TelemetrySummary next = summary;
  for (auto it = stages.begin(); it != stages.end(); ++it)
    bump(json_truthy(it.value()) ? next.stage_pass_counts : next.stage_fail_counts, it.key());
  ++(json_truthy(member(data, "overall_passed")) ? next.overall_pass_count : next.overall_fail_count);
  summary = std::move(next);
}

TelemetrySummary aggregate_telemetry(const fs::path& reports_dir) {
  TelemetrySummary summary;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(reports_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".json")) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the first-counted order of the maps, and with it
  // the order of tied failure classes, the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = reports_dir / name;
    try {
      // A FIFO or device would block the read: only regular files are opened.
      if (!fs::is_regular_file(path)) throw std::runtime_error("not a regular file");
      const Json data = read_json_document(path);
      if (!data.is_object()) throw ros2::ArgumentError("not an object");
      // A document with both keys is read as a verdict alone.
      if (data.contains("checks")) {
        fold_verdict_report(summary, data);
      } else if (data.contains("stage_results")) {
        fold_regression_baseline(summary, data);
      } else {
        throw ros2::ArgumentError("neither a verdict nor a baseline");
      }
      // Reached when the fold has returned, so a name adds to reports_scanned or to skipped_files,
      // not to both.
      ++summary.reports_scanned;
    } catch (const std::exception&) {
      ++summary.skipped_files;
    }
  }
  return summary;
}

}  // namespace kinemora::aftergate
