/*
 * Reduces the robot and joint tables to one statistics record per robot class. The loaders read
 * rows strictly and group joints under robot_key, the same key mine_by_class uses to find a
 * robot's joints again. That function gathers DOF samples, joint types, topology labels, formats
 * and name tokens in a ClassBucket per class, and only after the last robot turns the buckets into
 * percentiles, ranked counts and token profiles. Ranking uses stable sorts over insertion-ordered
 * maps, so ties keep the order of first appearance and the output is repeatable. The archetype
 * helpers at the end supply the declared side that the measured records are compared with.
 */
#include "kinemora/corpus/schema_mining.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "kinemora/fs.hpp"
#include "kinemora/jsonl_read.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/quantile.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

namespace {

// Entries must be lower case, because mining_tokens looks a run up after lowering the name. "v1"
// and "v2" are listed since they pass both the length test and the all-digits test.
const std::unordered_set<std::string>& stopwords() {
  static const std::unordered_set<std::string> words = {
      "assembly", "back",  "base",  "bottom", "center", "centre", "description", "front", "inner",
      "joint",    "left",  "link",  "lower",  "mid",    "middle", "model",       "outer", "part",
      "rear",     "right", "robot", "side",   "top",    "upper",  "v1",          "v2"};
  return words;
}

// The rows of one table; a missing table is an error here, not an empty one.
std::vector<JsonlLine> table_lines(const fs::path& path) {
  // The error_code overload makes a path that cannot be examined count as missing, so the caller
  // gets this message and not a filesystem_error.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("corpus table " + path.string() + " does not exist");
  // The tables are written without a byte-order mark: a table that carries
  // one was made by something else and is refused rather than guessed at.
  char head[3] = {};
  // A file shorter than three bytes leaves zeros in head, which cannot equal the mark, so an empty
  // table passes on to the reader.
  std::ifstream(path, std::ios::binary).read(head, 3);
  if (std::string_view(head, 3) == "\xEF\xBB\xBF")
    throw std::runtime_error("corpus table " + path.string() + " starts with a byte-order mark");
  return read_jsonl(path, LineBreaks::Basic, BadLines::Fail);
}

// Only an absent key gives the empty text. A null gives "null" and a number its JSON digits,
// unlike present_text, which treats null as missing.
std::string field_text(const Json& row, const char* key) {
  if (!row.is_object()) throw std::runtime_error("a corpus row is not an object");
  const auto it = row.find(key);
  if (it == row.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return dump_json(*it, JsonStyle::Compact);
}

// A text that may stand for a missing value: absent, null or "" give nullopt.
std::optional<std::string> present_text(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) {
    if (it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  }
  return dump_json(*it, JsonStyle::Compact);
}

// A JSON key for a counted value: texts as themselves, anything else in its
// JSON form (null counts under "null").
std::string counter_key(const Json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v, JsonStyle::Compact); }

// Tallies by key. A key's place is fixed when it is first added, and by_count relies on that to
// order equal counts.
struct Counter {
  OrderedMap<long long> counts;
  void add(const std::string& key, long long n = 1) { counts[key] += n; }
  // Largest count first; equal counts in the order first counted.
  Json by_count() const {
    std::vector<std::pair<std::string, long long>> items(counts.begin(), counts.end());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // The object keeps the sorted order, so its first key is the most frequent one;
    // archetype_coverage reads the dominant topology that way.
    Json out = Json::object();
    for (const auto& [k, n] : items) out[k] = n;
    return out;
  }
};

// Running totals for one robot class. The four dof vectors grow together, one value per robot, so
// each has n_robots entries when the percentiles are taken.
struct ClassBucket {
  long long n_robots = 0;
  std::array<std::vector<double>, 4> dof;  // one sample per robot, in kDofKeys order
  Counter type_mix;
  Counter topology;
  OrderedMap<Counter> token_types;
  Counter formats;
};

// Returns a reference into row, or to a static empty object when the member is absent or
// false-like, so callers can iterate without a test. The row must outlive the result; a true-like
// value of another kind throws.
const Json& member_or_empty(const Json& row, const char* key, const char* what) {
  static const Json empty = Json::object();
  const auto it = row.find(key);
  if (it == row.end() || !json_truthy(*it)) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("a robot row's \"") + what + "\" is not an object");
  return *it;
}

// Lists the tokens with enough support, most frequent first, each with the joint type it mostly
// goes with. Support is the sum over joint types, which is the number of joints in the class whose
// child name holds the token.
Json token_profile(const ClassBucket& b) {
  struct Entry {
    Json record;
    long long n;
  };
  std::vector<Entry> entries;
  for (const auto& [token, types] : b.token_types) {
    long long n = 0;
    const std::pair<std::string, long long>* dominant = nullptr;
    for (const auto& item : types.counts) {
      n += item.second;
      // The strict comparison keeps the type counted first when two types tie.
      if (!dominant || item.second > dominant->second) dominant = &item;
    }
    // Passing this test also means at least one type was counted, so dominant is not null below.
    if (n < kMinTokenSupport) continue;
    Json types_json = Json::object();
    for (const auto& [type, count] : types.counts) types_json[type] = count;
    // Purity is the dominant type's share: 5 revolute and 2 fixed joints give 5/7, stored as 0.71.
    const double purity = round_half_even(static_cast<double>(dominant->second) / static_cast<double>(n), 2);
    entries.push_back({Json{{"token", token},
                            {"n", n},
                            {"dominant_type", dominant->first},
                            {"purity", purity},
                            {"types", std::move(types_json)}},
                       n});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.n > b.n; });
  Json out = Json::array();
  // The cap is applied after sorting, so the 25 best supported tokens stay; at the boundary, ties
  // go to the token seen first.
  for (std::size_t i = 0; i < entries.size() && i < 25; ++i) out.push_back(std::move(entries[i].record));
  return out;
}

bool is_movable_type(const Json& type) {
  if (!type.is_string()) return false;
  const auto& t = type.get_ref<const std::string&>();
  return t == "revolute" || t == "continuous" || t == "prismatic";
}

// Fixed joints count here although they do not move: a token found mainly on fixed joints is
// evidence as well. classify_topology uses the narrower is_movable_type.
bool feeds_token_profile(const Json& type) {
  return is_movable_type(type) || (type.is_string() && type.get_ref<const std::string&>() == "fixed");
}

}  // namespace

std::vector<Json> load_robots(const fs::path& path) {
  std::vector<Json> out;
  for (auto& line : table_lines(path)) out.push_back(std::move(line.value));
  return out;
}

JointsByRobot load_joints_by_robot(const fs::path& path) {
  JointsByRobot out;
  for (auto& line : table_lines(path)) {
    if (!line.value.is_object())
      throw std::runtime_error(path.string() + ", line " + std::to_string(line.line_no) +
                               ": a joint row is not a JSON object");
    // The key is taken before the row is moved from on the next statement.
    const std::string key = robot_key(line.value);
    out[key].push_back(std::move(line.value));
  }
  return out;
}

// Both tables must build the key here, since the join in mine_by_class is by exact text. A row
// with neither field gives "/".
std::string robot_key(const Json& row) { return field_text(row, "repo") + "/" + field_text(row, "robot"); }

// Splits a name into lower-case ASCII runs and filters each run as it ends. "Arm2_07_x" gives arm2
// alone: 07 is all digits and x is too short.
std::vector<std::string> mining_tokens(std::string_view name) {
  std::vector<std::string> out;
  const std::u32string lower = lower_unicode(decode_utf8_lossy(name));
  std::string run;
  auto flush = [&] {
    const bool digits_only = std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (run.size() >= 2 && !digits_only && !stopwords().count(run)) out.push_back(run);
    run.clear();
  };
  for (const char32_t c : lower) {
    // Any other character ends the run, including accented letters and the replacements for
    // invalid UTF-8. What enters run is ASCII, so run.size() counts characters.
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      run.push_back(static_cast<char>(c));
    } else if (!run.empty()) {
      flush();
    }
  }
  // A name that ends in a letter or digit has no separator to flush its last run.
  if (!run.empty()) flush();
  return out;
}

std::vector<std::string> mining_tokens(const Json& name) {
  if (name.is_null()) return {};
  if (!name.is_string()) throw std::runtime_error("a name to tokenize is not text: " + dump_json(name, JsonStyle::Compact));
  return mining_tokens(std::string_view(name.get_ref<const std::string&>()));
}

Json percentiles(std::vector<double> values, std::span<const double> qs) {
  Json out = Json::object();
  // The percentage is truncated, not rounded, so 0.125 is stored under p12.
  auto key_of = [](double q) { return "p" + std::to_string(static_cast<long long>(q * 100.0)); };
  if (values.empty()) {
    for (const double q : qs) out[key_of(q)] = 0;
    return out;
  }
  // values is the function's own copy, so sorting it leaves the caller's sample in its original
  // order.
  std::sort(values.begin(), values.end());
  for (const double q : qs) {
    // One value is its own quantile and is not rounded; the summary of a
    // larger sample is read by people, two decimals are plenty.
    const double v = values.size() == 1 ? values.front() : round_half_even(linear_quantile(values, q), 2);
    out[key_of(q)] = v;
  }
  return out;
}

std::optional<DofRange> declared_range(const schema::DofRanges& dof, std::string_view key) {
  const auto it = dof.find(std::string(key));
  if (it == dof.end()) return std::nullopt;
  return DofRange{static_cast<double>(it->second.first), static_cast<double>(it->second.second)};
}

schema::DofSignature arch_dof_point(const schema::DofRanges& dof) {
  schema::DofSignature point;
  for (const auto key : kDofKeys) {
    const auto r = declared_range(dof, key);
    // Dividing by 2.0 keeps the half, and nearbyint in the default rounding mode sends it to the
    // even neighbour: [6, 7] gives 6 and [7, 8] gives 8.
    point[std::string(key)] = r ? static_cast<int>(std::nearbyint((r->first + r->second) / 2.0)) : 0;
  }
  return point;
}

// Looks for a loop over joints of all types first, then for branching over movable joints only. A
// palm with two revolute children is a tree; with one revolute and one fixed child it stays
// serial. No rows at all also give "serial".
std::string classify_topology(const std::vector<Json>& joint_rows) {
  OrderedMap<long long> child_count;
  for (const auto& row : joint_rows) {
    if (!row.is_object()) throw std::runtime_error("a joint row is not an object");
    // Rows without a child name are passed over, so two unnamed children are not taken for one
    // shared link.
    if (const auto child = present_text(row, "child")) {
      if (++child_count[*child] > 1) return "closed-loop";
    }
  }
  // Counts movable joints per parent; the largest count alone decides between "serial" and "tree".
  OrderedMap<long long> movable_children;
  long long max_branch = 0;
  for (const auto& row : joint_rows) {
    const auto type = row.find("type");
    if (type == row.end() || !is_movable_type(*type)) continue;
    if (const auto parent = present_text(row, "parent")) max_branch = std::max(max_branch, ++movable_children[*parent]);
  }
  return max_branch <= 1 ? "serial" : "tree";
}

// Tests the kinds in turn and throws for whatever fits none of them. A real loses its fraction, so
// 3.9 gives 3 and -3.9 gives -3.
long long count_value(const Json& value, std::string_view what) {
  if (!json_truthy(value)) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The limit lies just under 2^63, about 9.22e18, because converting a real beyond the range of
    // long long is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
      throw std::runtime_error(std::string(what) + " " + shortest_repr(d) + " is not a count");
    return static_cast<long long>(d);
  }
  if (value.is_string()) {
    const std::string text = strip_ascii_whitespace(value.get<std::string>());
    long long n = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over: " +12 " reads as 12.
    const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), n);
    // The whole text must be consumed, so "12.5" and "7x" fall through to the throw, as do numbers
    // too large for long long.
    if (ec == std::errc() && end == text.data() + text.size() && first != end) return n;
  }
  throw std::runtime_error(std::string(what) + " " + dump_json(value, JsonStyle::Compact) + " is not a count");
}

Json mine_by_class(const std::vector<Json>& robots, const JointsByRobot& joints_by_robot) {
  static const std::vector<Json> no_joints;
  OrderedMap<ClassBucket> buckets;
  for (const auto& row : robots) {
    if (!row.is_object()) throw std::runtime_error("a robot row is not an object");
    const auto cls = present_text(row, "robot_class");
    const auto cls_it = row.find("robot_class");
    // A missing, null, empty or otherwise false-like class goes to "other". cls is tested first,
    // so cls_it is dereferenced only when the key exists.
    ClassBucket& b = buckets[(cls && json_truthy(*cls_it)) ? *cls : std::string("other")];
    ++b.n_robots;
    const Json& dof = member_or_empty(row, "dof", "dof");
    for (std::size_t k = 0; k < kDofKeys.size(); ++k) {
      const auto it = dof.find(std::string(kDofKeys[k]));
      // A missing DOF count is recorded as 0 and not skipped, which keeps one sample per robot in
      // each vector.
      b.dof[k].push_back(it == dof.end() ? 0.0 : static_cast<double>(count_value(*it, "a DOF count")));
    }
    for (const auto& [type, count] : member_or_empty(row, "joint_type_hist", "joint_type_hist").items())
      b.type_mix.add(type, count_value(count, "a joint-type count"));
    const auto fmt = row.find("fmt");
    b.formats.add(fmt == row.end() ? std::string("?") : counter_key(*fmt));
    // A robot without joint rows still counts: it gets the empty list and so adds one "serial" to
    // the topology tally.
    const std::vector<Json>* found = joints_by_robot.find(robot_key(row));
    const std::vector<Json>& joints = found ? *found : no_joints;
    b.topology.add(classify_topology(joints));
    for (const auto& j : joints) {
      const auto type = j.find("type");
      if (type == j.end() || !feeds_token_profile(*type)) continue;
      const auto child = j.find("child");
      if (child == j.end()) continue;
      // Each joint votes once per token, so "finger_finger" adds one to finger and not two.
      std::vector<std::string> distinct;
      for (auto& t : mining_tokens(*child))
        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(std::move(t));
      for (const auto& t : distinct) b.token_types[t].add(type->get<std::string>());
    }
  }
  // Sorts pointers to avoid copying the buckets; they stay valid because buckets is not changed
  // from here on.
  std::vector<const std::pair<std::string, ClassBucket>*> order;
  for (const auto& entry : buckets) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->second.n_robots > b->second.n_robots; });
  Json by_class = Json::object();
  for (const auto* entry : order) {
    const ClassBucket& b = entry->second;
    Json signature = Json::object();
    for (std::size_t k = 0; k < kDofKeys.size(); ++k) signature[std::string(kDofKeys[k])] = percentiles(b.dof[k]);
    by_class[entry->first] = Json{{"n_robots", b.n_robots},
                                  {"thin", b.n_robots < kMinClassSupport},
                                  {"dof_signature", std::move(signature)},
                                  {"type_mix", b.type_mix.by_count()},
                                  {"topology", b.topology.by_count()},
                                  {"formats", b.formats.by_count()},
                                  {"top_tokens", token_profile(b)}};
  }
  return by_class;
}

// Returns at once when the loader finds archetypes. An empty result is ambiguous, so the file is
// read again step by step to throw the error that fits, or to confirm that the library lists none.
schema::Archetypes checked_archetypes(const schema::OptPath& path) {
  const fs::path file = (path && !path->empty()) ? *path : schema::archetypes_path();
  schema::Archetypes lib = schema::load_archetypes(file);
  if (!lib->empty()) return lib;
  // The loader reads a broken library as an empty one; a tool that reports
  // on the library must not mistake that for a library without archetypes.
  const std::string where = "archetype library " + file.string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error(where + " does not exist");
  std::string text;
  try {
    text = read_text_file(file);
  } catch (const std::exception& e) {
    throw std::runtime_error(where + " cannot be read: " + e.what());
  }
  // Unlike the corpus tables, a library may start with a byte-order mark; it is removed before
  // parsing.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!decode_utf8(text)) throw std::runtime_error(where + " is not UTF-8 text");
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(where + " is not JSON: " + e.what());
  }
  // An object with no "archetypes" key or with an empty array there counts as truly empty. Any
  // other document had content the loader did not accept.
  const bool lists_none =
      doc.is_object() && (!doc.contains("archetypes") || (doc["archetypes"].is_array() && doc["archetypes"].empty()));
  if (!lists_none) throw std::runtime_error(where + " is not a usable archetype library (the loader refuses it)");
  return lib;
}

}  // namespace kinemora::corpus
