/*
 * Sorts joint rows into buckets in one pass, then reduces each bucket's samples to medians and
 * outer percentiles. build_motion_priors filters the rows and hands each one's kind and limit to
 * its kind and class buckets, and to two more buckets per distinct token. MotionBucket::add only
 * collects values, and the statistics are computed when family_json asks a large enough bucket for
 * its summary. The row and origin counts cover every row that passes the filters, even when its
 * buckets turn out too small to be written.
 */
#include "kinemora/corpus/motion_prior_table.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "kinemora/corpus/prior_rows.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/quantile.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

std::optional<double> finite_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double x = it->get<double>();
  return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A sample's quantile rounded to `digits` decimals.
double rounded(std::vector<double> values, double q, int digits) {
  // The quantile is dereferenced unchecked, so the sample must not be empty; callers test for
  // kMinSamples values first. Taking the vector by value leaves the bucket's own samples
  // untouched.
  return round_half_even(*quantile_of(std::move(values), q), digits);
}

// A family's buckets of enough rows, under their key texts (std::map: the
// keys in code-point order whatever the order of the rows).
Json family_json(const std::map<std::string, MotionBucket>& family) {
  Json out = Json::object();
  for (const auto& [key, bucket] : family)
    if (bucket.n() >= kMinSamples) out[key] = bucket.summarize();
  return out;
}

}  // namespace

void MotionBucket::add(const std::string& kind, const Json& limit) {
  // Counted before the limit is looked at, so a row without a limit still weighs in n and in the
  // actuated fraction.
  ++n_;
  Samples& s = by_kind_[kind];
  if (!limit.is_object()) return;
  if (const auto effort = finite_member(limit, "effort")) {
    // An effort of 0 is a sample for the median but does not count as actuated. Rows with efforts
    // 10 and 0 and one with no limit give 1/3, written as 0.333.
    if (*effort > 0) ++actuated_;
    s.effort.push_back(*effort);
  }
  if (const auto velocity = finite_member(limit, "velocity")) s.velocity.push_back(*velocity);
  if (one_of(kMotionLimitKinds, kind)) {
    const auto lo = finite_member(limit, "lower");
    const auto hi = finite_member(limit, "upper");
    // Both ends are stored together or not at all, which keeps the two lists equally long;
    // summarize relies on this when it tests only the lower one.
    if (lo && hi && *hi > *lo) {
      s.lower.push_back(*lo);
      s.upper.push_back(*hi);
    }
  }
}

Json MotionBucket::summarize() const {
  Json out = Json::object();
  out["n"] = n_;
  // The fraction is left out of an empty bucket, where it would divide by zero.
  if (n_ > 0) out["actuated_frac"] = round_half_even(static_cast<double>(actuated_) / static_cast<double>(n_), 3);
  Json limits = Json::object(), effort = Json::object(), velocity = Json::object();
  // Applied to each statistic separately: a bucket of 10 rows with only 5 efforts is written with
  // its n but without an effort.
  const auto enough = [](const std::vector<double>& v) { return static_cast<std::int64_t>(v.size()) >= kMinSamples; };
  for (const auto& [kind, s] : by_kind_) {
    if (one_of(kMotionLimitKinds, kind) && enough(s.lower)) {
      Json l = Json::object();
      l["lower"] = rounded(s.lower, 0.5, 6);
      l["upper"] = rounded(s.upper, 0.5, 6);
      // The percentiles point outward, a low one for the lower end and a high one for the upper,
      // so they span wider travel than the medians.
      l["lower_p10"] = rounded(s.lower, 0.1, 6);
      l["upper_p90"] = rounded(s.upper, 0.9, 6);
      l["n"] = static_cast<std::int64_t>(s.lower.size());
      limits[kind] = l;
    }
    if (enough(s.effort)) effort[kind] = rounded(s.effort, 0.5, 4);
    if (enough(s.velocity)) velocity[kind] = rounded(s.velocity, 0.5, 4);
  }
  if (!limits.empty()) out["limits"] = limits;
  if (!effort.empty()) out["effort"] = effort;
  if (!velocity.empty()) out["velocity"] = velocity;
  return out;
}

Json build_motion_priors(const fs::path& joints_jsonl, bool permissive_only) {
  std::map<std::string, MotionBucket> class_token, token, cls, kind_family;
  std::map<std::string, std::int64_t> origins;
  std::int64_t n_rows = 0;
  for (const Json& row : read_prior_rows(joints_jsonl)) {
    if (permissive_only && !is_permissive(row)) continue;
    const auto type = row.find("type");
    // Rows of other kinds are dropped before counting, so n_rows and the origins describe only
    // rows that reached a bucket.
    if (type == row.end() || !type->is_string() || !one_of(kMotionKinds, type->get_ref<const std::string&>())) continue;
    const std::string kind = type->get<std::string>();
    ++n_rows;
    ++origins[row_origin(row)];
    std::string robot_class = "other";
    if (const auto c = row.find("robot_class"); c != row.end() && c->is_string() && !c->get_ref<const std::string&>().empty())
      robot_class = c->get<std::string>();
    const auto limit_it = row.find("limit");
    // A missing limit becomes null, which add accepts as a row without samples.
    const Json limit = limit_it == row.end() ? Json(nullptr) : *limit_it;
    kind_family[kind].add(kind, limit);
    cls[robot_class + "\t" + kind].add(kind, limit);
    // The set keeps a repeated token from counting its row twice. Class "arm", kind "revolute" and
    // tokens "elbow", "elbow", "left" feed two token buckets and two class-token buckets, once
    // each.
    std::set<std::string> distinct;
    if (const auto t = row.find("tokens"); t != row.end() && t->is_array())
      for (const Json& tok : *t)
        if (tok.is_string() && !tok.get_ref<const std::string&>().empty()) distinct.insert(tok.get<std::string>());
    for (const std::string& tok : distinct) {
      token[tok + "\t" + kind].add(kind, limit);
      class_token[robot_class + "\t" + tok + "\t" + kind].add(kind, limit);
    }
  }
  Json table = Json::object();
  table["version"] = 1;
  table["source"] = std::string(permissive_only ? "harvested multi-format catalog (permissive)" : "catalog (all)") +
                    ": " + origins_text(origins);
  table["n_rows"] = n_rows;
  table["min_samples"] = kMinSamples;
  table["class_token"] = family_json(class_token);
  table["token"] = family_json(token);
  table["class"] = family_json(cls);
  table["kind"] = family_json(kind_family);
  return table;
}

}  // namespace kinemora::corpus
