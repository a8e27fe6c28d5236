/*
 * Reads correction records from a JSON Lines file and condenses them into counts of what was
 * changed, with a tally of joint kind transitions. The tally is kept in first-met order; the text
 * summary ranks a copy of it by count, while the JSON form sorts it by name. Entries of an
 * unexpected shape are skipped, not reported.
 */
#include "kinemora/corpus/flywheel.hpp"

#include <algorithm>
#include <map>

#include "kinemora/jsonl_read.hpp"

namespace kinemora::corpus {
namespace {

// A missing side, a null and a change that is not an object all read "None", so they share one
// transition key. Other non-string values appear as their JSON text, such as 3 as "3".
std::string kind_text(const Json& change, const char* side) {
  if (!change.is_object()) return "None";
  const auto it = change.find(side);
  if (it == change.end() || it->is_null()) return "None";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

std::vector<Json> load_correction_records(const std::filesystem::path& path) {
  std::vector<Json> out;
  for (auto& line : read_jsonl(path, LineBreaks::Unicode)) out.push_back(std::move(line.value));
  return out;
}

CorrectionSummary summarize_corrections(const std::vector<Json>& records) {
  CorrectionSummary s;
  std::map<std::pair<std::string, std::string>, std::size_t> slot;
  for (const Json& record : records) {
    // Counted before the shape checks, so a record without usable corrections still adds to the
    // total.
    ++s.num_records;
    if (!record.is_object()) continue;
    const auto list = record.find("corrections");
    if (list == record.end() || !list->is_array()) continue;
    for (const Json& correction : *list) {
      if (!correction.is_object()) continue;
      const auto changes = correction.find("changes");
      if (changes == correction.end() || !changes->is_object() || changes->empty()) continue;
      // Counts edits, not distinct joints: a joint corrected in two records adds two. A correction
      // with empty `changes` does not get here.
      ++s.num_joints_changed;
      if (const auto kind = changes->find("kind"); kind != changes->end()) {
        auto key = std::make_pair(kind_text(*kind, "from"), kind_text(*kind, "to"));
        // `slot` maps a (from, to) pair to its index in `type_transitions`. The size before the
        // append is the index of the new entry: the first pair gets 0 and its count goes from 0 to
        // 1, and meeting it again finds index 0 and makes it 2. The map and the vector must grow
        // together.
        const auto [it, inserted] = slot.try_emplace(key, s.type_transitions.size());
        if (inserted) s.type_transitions.emplace_back(std::move(key), 0);
        ++s.type_transitions[it->second].second;
      }
      // The presence of the key is enough here; its value is not looked at, so even a null counts.
      if (changes->contains("axis")) ++s.num_axis_corrected;
      if (changes->contains("limits")) ++s.num_limits_filled;
      if (changes->contains("actuated")) ++s.num_intent_set;
    }
  }
  return s;
}

CorrectionSummary summarize_corrections(const std::filesystem::path& path) {
  return summarize_corrections(load_correction_records(path));
}

std::string CorrectionSummary::summary() const {
  auto ranked = type_transitions;
  // Sorts a copy, stably, so equal counts stay in first-met order. Counts 1, 3, 1, 2 show the 3,
  // the 2 and then the earlier 1.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string top;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    const auto& [pair, count] = ranked[i];
    top += (i ? ", " : "") + pair.first + "->" + pair.second + ":" + std::to_string(count);
  }
  if (top.empty()) top = "none";
  return std::to_string(num_records) + " correction record(s), " + std::to_string(num_joints_changed) +
         " joint edit(s); top type fixes [" + top + "]; axis " + std::to_string(num_axis_corrected) + ", limits " +
         std::to_string(num_limits_filled) + ", intent " + std::to_string(num_intent_set);
}

Json CorrectionSummary::to_json() const {
  // std::map orders (from, to) byte by byte, which for UTF-8 is code point order.
  std::map<std::pair<std::string, std::string>, std::int64_t> ordered(type_transitions.begin(),
                                                                       type_transitions.end());
  Json transitions = Json::object();
  for (const auto& [pair, count] : ordered) transitions[pair.first + "->" + pair.second] = count;
  Json out = Json::object();
  out["num_records"] = num_records;
  out["num_joints_changed"] = num_joints_changed;
  out["type_transitions"] = std::move(transitions);
  out["num_axis_corrected"] = num_axis_corrected;
  out["num_limits_filled"] = num_limits_filled;
  out["num_intent_set"] = num_intent_set;
  return out;
}

// Gives null for a missing key, an entry that is not an object or one without "to". A "to" that is
// itself null looks the same to the caller.
Json corrected_value(const Json& changes, const std::string& key) {
  if (!changes.is_object()) return Json();
  const auto entry = changes.find(key);
  if (entry == changes.end() || !entry->is_object()) return Json();
  const auto to = entry->find("to");
  return to == entry->end() ? Json() : *to;
}

}  // namespace kinemora::corpus
