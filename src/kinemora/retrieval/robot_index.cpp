/*
 * Condenses the corpus tables into one small record per robot and writes the result as JSON text.
 * The joints table is read first and reduced to lists of travel widths, grouped by a key made of
 * repository and robot. Each robot row then looks up its list and stores the median beside its
 * class, joint counts and filtered tokens. Building works in memory, and writing is a separate
 * step.
 */
#include "kinemora/retrieval/robot_index.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string_view>

#include "kinemora/fs.hpp"
#include "kinemora/jsonl_read.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::retrieval {
namespace fs = std::filesystem;
namespace {

// Matched exactly, case included, so "Base" is not generic. The array size must follow the list: a
// spare slot would hold an empty view and make the empty token generic.
constexpr std::array<std::string_view, 6> kGenericTokens = {"base", "dummy", "fixed", "joint", "link", "world"};

// The type test must come first, as get_ref throws on a non-string; such tokens count as not
// generic.
bool is_generic(const Json& token) { return token.is_string() && is_generic_token(token.get_ref<const std::string&>()); }

// The value under `key`, or null.
Json field(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? Json() : *it;
}

// One key per (repository, robot) pair; the dumps keep the two apart and
// tell a missing repository (null) from an empty one.
std::string span_key(const Json& repo, const Json& robot) { return repo.dump() + '\x1f' + robot.dump(); }

// Every non-blank line of a table, each a JSON record.
std::vector<Json> table_rows(const fs::path& path) {
  std::vector<Json> rows;
  for (JsonlLine& line : read_jsonl(path, LineBreaks::Basic, BadLines::Fail)) {
    if (!line.value.is_object())
      throw std::invalid_argument(path.string() + ", line " + std::to_string(line.line_no) +
                                  ": expected a JSON record, got " + line.value.type_name());
    rows.push_back(std::move(line.value));
  }
  return rows;
}

using SpanMap = std::map<std::string, std::vector<double>>;

SpanMap revolute_spans(const fs::path& joints_jsonl) {
  SpanMap spans;
  for (const Json& j : table_rows(joints_jsonl)) {
    if (field(j, "type") != "revolute") continue;
    const Json limit = field(j, "limit");
    if (!limit.is_object()) continue;  // missing, null, empty or malformed: no travel known
    const Json lower = field(limit, "lower");
    const Json upper = field(limit, "upper");
    if (!lower.is_number() || !upper.is_number()) continue;
    const double lo = lower.get<double>();
    const double hi = upper.get<double>();
    // Bounds of -1.5 and 1.5 give 3.0, while 0 and 0 give nothing. A key is created only together
    // with a first span, so no list in the map is empty.
    if (hi > lo) spans[span_key(field(j, "repo"), field(j, "robot"))].push_back(hi - lo);
  }
  return spans;
}

// Only null is replaced; a value of another type passes through unchanged.
Json record_or_empty(const Json& row, const char* key) {
  const Json value = field(row, key);
  return value.is_null() ? Json::object() : value;
}

Json index_tokens(const Json& row) {
  Json out = Json::array();
  const Json tokens = field(row, "tokens");
  if (!tokens.is_array()) return out;
  for (const Json& t : tokens) {
    // The limit counts kept tokens, not those read: 30 tokens with 4 generic ones leave 26, of
    // which the first 24 stay. Duplicates use up places too.
    if (out.size() == kMaxIndexTokens) break;
    if (!is_generic(t)) out.push_back(t);
  }
  return out;
}

}  // namespace

bool is_generic_token(std::string_view token) {
  return std::find(kGenericTokens.begin(), kGenericTokens.end(), token) != kGenericTokens.end();
}

// Takes its own copy to sort, so the caller's list keeps its order. For 3, 1, 2, 1.5 the middle
// pair is 1.5 and 2, giving 1.75; for 3, 1, 2 it is 2.
std::optional<double> median_rounded(std::vector<double> vals) {
  if (vals.empty()) return std::nullopt;
  std::sort(vals.begin(), vals.end());
  const std::size_t n = vals.size();
  const double m = n % 2 == 1 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2]) / 2.0;
  return round_half_even(m, 4);
}

Json build_robot_index(const fs::path& robots_jsonl, const std::optional<fs::path>& joints_jsonl,
                       bool permissive_only) {
  if (!fs::is_regular_file(robots_jsonl))
    throw std::runtime_error("robots table not found: " + robots_jsonl.string());
  SpanMap spans;
  if (joints_jsonl && fs::exists(*joints_jsonl)) spans = revolute_spans(*joints_jsonl);
  Json rows = Json::array();
  for (const Json& r : table_rows(robots_jsonl)) {
    // A row without a licence class yields null here, which differs from the string, so it is left
    // out as well.
    if (permissive_only && field(r, "license_class") != "permissive") continue;
    const Json robot = field(r, "robot");
    auto found = spans.find(span_key(field(r, "repo"), robot));
    // Joints without a repository were stored under a null one. The two lists are never merged:
    // one span from the robot's own repository is enough to keep the pooled ones out.
    if (found == spans.end()) found = spans.find(span_key(Json(), robot));
    const auto median = found == spans.end() ? std::nullopt : median_rounded(found->second);
    Json row = Json::object();
    row["robot"] = robot;
    row["repo"] = field(r, "repo");
    row["robot_class"] = field(r, "robot_class");
    row["dof"] = record_or_empty(r, "dof");
    row["type_hist"] = record_or_empty(r, "joint_type_hist");
    row["tokens"] = index_tokens(r);
    row["rev_span_median"] = median ? Json(*median) : Json();
    rows.push_back(std::move(row));
  }
  Json index = Json::object();
  index["version"] = kRobotIndexVersion;
  // The count has to be taken before the rows are moved away below.
  index["n_robots"] = rows.size();
  index["robots"] = std::move(rows);
  return index;
}

std::string index_text(const Json& index) { return dump_json(index, JsonStyle::Indent1, /*ensure_ascii=*/true); }

void write_robot_index(const Json& index, const fs::path& out) {
  // A bare file name has no parent, so there is no folder to create.
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  // The whole text is composed before writing starts, so a failure while dumping leaves the
  // existing file untouched.
  write_text_atomic(out, index_text(index));
}

}  // namespace kinemora::retrieval
