/*
 * Condenses corpus rows into JSON tables of joint type counts and median limit ranges. Both
 * builders take the same path: read the rows, drop uncounted types, collect each remaining row in
 * a TypeStats per token or per shape signature, and turn the collected stats into JSON only at the
 * end, because a median needs all its values at once. build_joint_priors also keeps one TypeStats
 * for the whole table and embeds the result of build_shape_buckets when an examples file exists.
 */
#include "kinemora/corpus/joint_prior_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "kinemora/corpus/prior_rows.hpp"
#include "kinemora/features/shape_signature.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/quantile.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// The string test comes first because get_ref would fail on another JSON type; a type given as a
// number or null is simply not in the set.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, const Json& value) {
  return value.is_string() && std::find(set.begin(), set.end(), value.get_ref<const std::string&>()) != set.end();
}

// A finite JSON number (booleans are no numbers here).
std::optional<double> finite_number(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double x = v->get<double>();
  return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

// The pointer leads into `object`, so it is valid only while that row lives unchanged.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The comparison is strict: a missing bound, a reversed pair or a zero-width one such as (0, 0)
// gives no pair.
std::optional<LimitPair> ordered_pair(std::optional<double> lo, std::optional<double> hi) {
  if (lo && hi && *hi > *lo) return LimitPair{*lo, *hi};
  return std::nullopt;
}

// The tokens of a row's name field: none for an empty value, an error for
// anything but a text.
std::vector<std::string> name_tokens(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (v == nullptr || !json_truthy(*v)) return {};
  if (!v->is_string()) throw std::runtime_error(std::string("joint row: \"") + key + "\" is not a text");
  return names::tokenize(v->get_ref<const std::string&>());
}

// Counts per type and limit pairs per limit type of one token, signature or
// the whole table; std::map keeps the output independent of row order.
struct TypeStats {
  std::map<std::string, std::int64_t> types;
  std::map<std::string, std::vector<LimitPair>> pairs;

  // The type is counted even without a pair, so the two counts can differ: three revolute rows of
  // which one has limits give "n" 3 in the entry but "n" 1 in its revolute limits.
  void add(const std::string& type, const std::optional<LimitPair>& pair) {
    ++types[type];
    if (pair) pairs[type].push_back(*pair);
  }
  // {"lower", "upper", "n"} per limit type with pairs, in kLimitTypes order.
  Json limits() const {
    Json out = Json::object();
    for (std::string_view t : kLimitTypes) {
      const auto it = pairs.find(std::string(t));
      if (it != pairs.end() && !it->second.empty()) out[std::string(t)] = median_limit_range(it->second);
    }
    return out;
  }
  Json entry() const {
    Json out = Json::object();
    std::int64_t n = 0;
    Json types_json = Json::object();
    for (const auto& [t, c] : types) {
      n += c;
      types_json[t] = c;
    }
    out["n"] = n;
    out["types"] = types_json;
    if (Json l = limits(); !l.empty()) out["limits"] = l;
    return out;
  }
};

}  // namespace

// Lower and upper medians are taken separately, so the range need not belong to any row: (0, 1),
// (-1, 3) and (-2, 2) give lower -1 and upper 2.
Json median_limit_range(const std::vector<LimitPair>& pairs) {
  if (pairs.empty()) return nullptr;
  std::vector<double> lowers, uppers;
  for (const auto& [lo, hi] : pairs) {
    lowers.push_back(lo);
    uppers.push_back(hi);
  }
  Json out = Json::object();
  out["lower"] = round_half_even(*median_of(std::move(lowers)), 6);
  out["upper"] = round_half_even(*median_of(std::move(uppers)), 6);
  out["n"] = static_cast<std::int64_t>(pairs.size());
  return out;
}

Json build_shape_buckets(const fs::path& examples_jsonl) {
  std::map<std::string, TypeStats> buckets;
  for (const Json& row : read_prior_rows(examples_jsonl)) {
    const Json* type = member(row, "type");
    if (type == nullptr || !one_of(kCountedTypes, *type)) continue;
    const Json* features = member(row, "features");
    const std::optional<std::string> signature =
        features::shape_signature(features != nullptr && json_truthy(*features) ? *features : Json::object());
    if (!signature) continue;
    std::optional<LimitPair> pair;
    const Json* limits = member(row, "limits");
    // The size is checked before the two elements are indexed; an array of another length costs
    // the example its pair but not its place in the counts.
    if (one_of(kLimitTypes, *type) && limits != nullptr && limits->is_array() && limits->size() == 2)
      pair = ordered_pair(finite_number(&(*limits)[0]), finite_number(&(*limits)[1]));
    buckets[*signature].add(type->get<std::string>(), pair);
  }
  Json out = Json::object();
  for (const auto& [signature, stats] : buckets) out[signature] = stats.entry();
  return out;
}

Json build_joint_priors(const fs::path& joints_jsonl, const JointPriorOptions& options) {
  std::vector<Json> rows = read_prior_rows(joints_jsonl);
  std::int64_t n_used = 0;
  std::map<std::string, TypeStats> tokens;
  TypeStats global;
  std::map<std::string, std::int64_t> origins;
  for (const Json& row : rows) {
    if (options.permissive_only && !is_permissive(row)) continue;
    const Json* type_json = member(row, "type");
    if (type_json == nullptr || !one_of(kCountedTypes, *type_json)) continue;
    const std::string type = type_json->get<std::string>();
    // Counted before the names are read, so a row that yields no token still adds to "n_joints",
    // the origins and the global limits.
    ++n_used;
    ++origins[row_origin(row)];

    // A set, so a token found in both the child and the joint name counts once for the row.
    std::set<std::string> row_tokens;
    for (const char* key : {"child", "joint"})
      for (std::string& t : name_tokens(row, key)) row_tokens.insert(std::move(t));

    const Json* limit = member(row, "limit");
    std::optional<LimitPair> pair;
    // A null or empty limit means no limit. The object check applies to every counted type, so a
    // malformed limit on a fixed joint throws too, although fixed joints never give a pair.
    if (limit != nullptr && json_truthy(*limit)) {
      if (!limit->is_object()) throw std::runtime_error("joint row: \"limit\" is not an object");
      if (one_of(kLimitTypes, *type_json))
        pair = ordered_pair(finite_number(member(*limit, "lower")), finite_number(member(*limit, "upper")));
    }
    global.add(type, pair);
    for (const std::string& t : row_tokens) tokens[t].add(type, pair);
  }

  Json table = Json::object();
  table["version"] = 2;
  table["source"] = std::string("harvested open robot-description corpus, ") +
                    (options.permissive_only ? "permissive licences only" : "all licences") + ": " +
                    origins_text(origins);
  table["n_joints"] = n_used;
  table["n_tokens"] = static_cast<std::int64_t>(tokens.size());
  Json token_json = Json::object();
  for (const auto& [t, stats] : tokens) token_json[t] = stats.entry();
  table["tokens"] = token_json;
  table["global_limits"] = global.limits();

  const fs::path examples = options.shapes_from ? *options.shapes_from : joints_jsonl.parent_path() / "examples.jsonl";
  if (fs::exists(examples)) {
    Json shapes = build_shape_buckets(examples);
    std::int64_t n = 0;
    // Each example falls into exactly one bucket, so this sum counts no example twice. Token
    // counts could not be added up this way, as one joint adds to several tokens.
    for (const auto& [signature, bucket] : shapes.items()) n += bucket.at("n").get<std::int64_t>();
    table["shapes"] = std::move(shapes);
    table["n_shape_examples"] = n;
  }
  return table;
}

}  // namespace kinemora::corpus
