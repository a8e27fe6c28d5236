#pragma once
// Reading the correction log back: what humans change in the inferred
// joints (kind transitions, axes, limits, actuation intent), so one
// retraining batch can be compared with the last.
//
// load_correction_records(path): every usable line of the log as a JSON
// value, in file order (jsonl_read.hpp with Unicode line breaks: an absent
// log or a folder reads as no records; blank and broken lines are skipped;
// an unreadable log or one that is not UTF-8 throws).
//
// summarize_corrections: per record, per correction with a non-empty
// "changes" object (one joint edit): a "kind" change counts its
// (from, to) transition (a missing or null side as "None"); "axis",
// "limits" and "actuated" changes count on their own. A record that is not
// an object, a "corrections" that is not a list, or entries and "changes"
// that are not objects count as nothing beyond the record itself (no log
// writer makes those).
// summary(): "<n> correction record(s), <m> joint edit(s); top type fixes
// [<a>-><b>:<count>, ...]; axis <x>, limits <y>, intent <z>" with the three
// most frequent transitions (ties in first-counted order), "none" when there
// is none. to_json(): the counts with "type_transitions" keyed "<a>-><b>",
// ordered by (from, to).
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/json.hpp"

namespace kinemora::corpus {

struct CorrectionSummary {
  std::int64_t num_records = 0;
  std::int64_t num_joints_changed = 0;
  // (inferred kind, corrected kind) -> count, in first-counted order.
  std::vector<std::pair<std::pair<std::string, std::string>, std::int64_t>> type_transitions;
  std::int64_t num_axis_corrected = 0;
  std::int64_t num_limits_filled = 0;
  std::int64_t num_intent_set = 0;

  std::string summary() const;
  Json to_json() const;
};

std::vector<Json> load_correction_records(const std::filesystem::path& path = joints::kDefaultCorrections);
CorrectionSummary summarize_corrections(const std::vector<Json>& records);
CorrectionSummary summarize_corrections(const std::filesystem::path& path = joints::kDefaultCorrections);

// The "to" entry of changes[key], null when there is none.
Json corrected_value(const Json& changes, const std::string& key);

}  // namespace kinemora::corpus
