/*
 * Fills in joint ranges and the actuated flag from a table of motion statistics keyed by robot
 * class, name token and joint kind. suggest_motion looks a joint up from the narrowest tier to the
 * broadest, and apply_motion_priors decides which parts of the answer the joint may take.
 * motion_prior_pass runs that on a copy, so a bad table costs only the suggestions. The table
 * cache and the class memo are shared by the whole process.
 */
#include "kinemora/priors/motion_prior.hpp"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "kinemora/data_dir.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/limits.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"

namespace kinemora::priors {
namespace {

TableCache& table_cache() {
  static TableCache c;
  return c;
}

// Least-recently-used memo of canonical classes.
class ClassMemo {
 public:
  // Upper bound on the entries kept; storing one more drops the entry unused for longest.
  static constexpr std::size_t kSize = 256;
  // A hit changes the order too, so lookups need the lock as much as stores do. The value is
  // returned as a copy and stays valid after an eviction.
  std::optional<std::string> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // splice moves the node without copying it, so the iterator held in index_ remains valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  void store(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    // find and store lock separately, so two threads can work out the same key. Without this test
    // the list would hold the key twice, and evicting the older node would erase the index entry
    // of the newer one.
    if (index_.contains(key)) return;  // another thread computed it meanwhile
    order_.emplace_front(key, value);
    index_[key] = order_.begin();
    if (order_.size() > kSize) {
      // Must come before pop_back, since the key is read from the node about to go.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    std::lock_guard lock(mutex_);
    order_.clear();
    index_.clear();
  }

 private:
  std::mutex mutex_;
  // Most recently used first. It holds the same keys as index_, whose iterators point into it, so
  // both change together under the mutex.
  std::list<std::pair<std::string, std::string>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
};

ClassMemo& class_memo() {
  static ClassMemo m;
  return m;
}

bool is_corpus_class(std::string_view c) {
  return std::find(kCorpusClasses.begin(), kCorpusClasses.end(), c) != kCorpusClasses.end();
}

// Null when the value is not an object or lacks the key. The pointer refers into the table and is
// good only while the table lives.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Throws with the name of the place in the table, which motion_prior_pass passes on in its
// warning.
double as_number(const Json& v, const std::string& what) {
  if (!v.is_number()) throw std::invalid_argument("motion prior table: " + what + " is not a number");
  return v.get<double>();
}

// The kind's entry of a per-kind object member ("limits", "effort",
// "velocity"); a missing, null or empty member counts as empty.
const Json* per_kind(const Json& bucket, std::string_view field, std::string_view kind) {
  const Json* m = member(bucket, field);
  if (!m || !m->is_object()) return nullptr;
  return member(*m, kind);
}

// Returns nothing for a missing or empty bucket, so that the caller tries the next one, but throws
// on malformed numbers or half a range.
std::optional<MotionSuggestion> pick(const Json* bucket, std::string_view tier, std::string_view kind,
                                     const std::string& key) {
  if (!bucket || !bucket->is_object() || bucket->empty()) return std::nullopt;
  const std::string where = std::string(tier) + " bucket \"" + key + "\"";
  MotionSuggestion s;
  s.tier = std::string(tier);
  if (const Json* n = member(*bucket, "n")) s.support = static_cast<std::int64_t>(as_number(*n, where + " \"n\""));
  // A null or empty range counts as no range. One that has content must hold both ends.
  if (const Json* range = per_kind(*bucket, "limits", kind); range && !range->is_null() && !range->empty()) {
    const Json* lo = member(*range, "lower");
    const Json* hi = member(*range, "upper");
    if (!lo || !hi)
      throw std::invalid_argument("motion prior table: " + where + " has a range without lower and upper");
    s.limits = std::pair{as_number(*lo, where + " lower"), as_number(*hi, where + " upper")};
  }
  if (const Json* e = per_kind(*bucket, "effort", kind); e && !e->is_null())
    s.effort = as_number(*e, where + " effort");
  if (const Json* v = per_kind(*bucket, "velocity", kind); v && !v->is_null())
    s.velocity = as_number(*v, where + " velocity");
  if (const Json* f = member(*bucket, "actuated_frac")) s.actuated_frac = as_number(*f, where + " actuated_frac");
  // A bucket that has only a count says nothing about motion. Returning it would stop the search
  // before a broader tier that does.
  if (!s.limits && !s.effort && !s.velocity && !s.actuated_frac) return std::nullopt;
  return s;
}

const Json& tier_of(const Json& table, std::string_view tier) {
  // Static, so the returned reference outlives the call; lookups in a missing tier then simply
  // find nothing.
  static const Json kEmpty = Json::object();
  const Json* t = member(table, tier);
  return t && t->is_object() ? *t : kEmpty;
}

}  // namespace

bool motion_priors_enabled() {
  const char* v = std::getenv("KINEMORA_NO_MOTION_PRIORS");
  // Only the exact text "1" switches the priors off; "0", "true" or an empty value leave them on.
  return !(v && std::string_view(v) == "1");
}

std::filesystem::path motion_priors_path() { return data_file("joints/motion_priors.json"); }

TablePtr load_motion_priors(const std::optional<std::filesystem::path>& path) {
  // No path and an empty path share one cache key. The default location is worked out inside the
  // loader.
  std::optional<std::filesystem::path> key = path && !path->empty() ? path : std::nullopt;
  return table_cache().get(key, [&]() -> TablePtr {
    return read_prior_table(key ? *key : motion_priors_path(), "kind");
  });
}

void clear_motion_caches() {
  table_cache().clear();
  class_memo().clear();
}

// These texts are the kind part of the table's keys. Kinds without an entry have no priors at all.
std::optional<std::string_view> kind_key(JointKind kind) {
  switch (kind) {
    case JointKind::REVOLUTE: return "revolute";
    case JointKind::PRISMATIC: return "prismatic";
    case JointKind::CONTINUOUS: return "continuous";
    default: return std::nullopt;
  }
}

std::string canonical_robot_class(const std::optional<std::string>& robot_class) {
  const std::string arg = robot_class.value_or("");
  // The memo is keyed by the argument as given, before trimming and lowering, so "Arm" and "arm"
  // take two entries with the same answer. No class and an empty one share an entry.
  if (auto hit = class_memo().find(arg)) return *hit;
  const std::string raw = ascii_lower(strip_ascii_whitespace(arg));
  // Stays for a blank class and for a vote that names a class outside the corpus list.
  std::string result = "other";
  if (!raw.empty()) {
    std::string joined = raw;
    // Lets a spaced spelling match a corpus name directly: "Mobile Base" is looked up as
    // "mobile_base". The vote over its words comes only if that fails.
    std::replace(joined.begin(), joined.end(), ' ', '_');
    if (is_corpus_class(joined)) {
      result = joined;
    } else {
      const std::string voted = schema::classify_robot(names::tokenize(raw)).name;
      if (is_corpus_class(voted)) result = voted;
    }
  }
  class_memo().store(arg, result);
  return result;
}

std::string auto_class(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  std::vector<std::string> tokens;
  auto add = [&](std::string_view name) {
    for (auto& t : names::tokenize(name)) tokens.push_back(std::move(t));
  };
  for (const auto& p : parts) add(p.mesh.name);
  for (const auto& j : joints) add(j.child);
  schema::DofSignature dof{{"movable", 0}, {"revolute", 0}, {"prismatic", 0}, {"continuous", 0}};
  for (const auto& j : joints) {
    // kind_key is dereferenced below without a test, so every kind that passes here must have an
    // entry in kind_key. A new single-axis kind has to be added there too.
    if (!is_single_axis(j.kind)) continue;
    ++dof["movable"];
    ++dof[std::string(*kind_key(j.kind))];
  }
  return schema::classify_robot(tokens, {}, dof).name;
}

Json to_json(const MotionSuggestion& s) {
  Json j = Json::object();
  j["tier"] = s.tier;
  j["support"] = s.support;
  if (s.limits) j["limits"] = Json::array({s.limits->first, s.limits->second});
  if (s.effort) j["effort"] = *s.effort;
  if (s.velocity) j["velocity"] = *s.velocity;
  if (s.actuated_frac) j["actuated_frac"] = *s.actuated_frac;
  return j;
}

std::optional<MotionSuggestion> suggest_motion(const std::optional<std::string>& robot_class, std::string_view name,
                                               JointKind kind, const Json* table,
                                               const std::optional<std::string>& role) {
  // Keeps a table loaded here alive for the whole call, as `table` is only a raw pointer into it.
  TablePtr hold;
  if (!table) {
    hold = load_motion_priors();
    table = hold.get();
  }
  if (!table->is_object() || table->empty()) return std::nullopt;
  const auto k = kind_key(kind);
  if (!k) return std::nullopt;
  const std::string cls = canonical_robot_class(robot_class);
  std::vector<std::string> pool = names::tokenize(name);
  if (role && !role->empty()) {
    // A snapshot of the name's own tokens, because pool grows in the loop. A role token the name
    // already has is not added again.
    const std::vector<std::string> own = pool;
    for (auto& t : names::tokenize(*role))
      if (std::find(own.begin(), own.end(), t) == own.end()) pool.push_back(std::move(t));
  }
  const std::string kind_text(*k);
  // Looks up one tier for each token and keeps the answer with the largest support. With supports
  // 12, 40 and 40 the second token wins, as a tie keeps the earlier one, and name tokens come
  // before role tokens.
  auto walk = [&](std::string_view tier, auto key_of) -> std::optional<MotionSuggestion> {
    const Json& buckets = tier_of(*table, tier);
    std::optional<MotionSuggestion> best;
    for (const auto& token : pool) {
      const std::string key = key_of(token);
      auto s = pick(member(buckets, key), tier, kind_text, key);
      if (s && (!best || s->support > best->support)) best = std::move(s);
    }
    return best;
  };
  // The first tier with an answer wins, even if a broader one has more support. Answers are not
  // merged: a class_token bucket that holds only an effort hides the range a later tier could
  // give. Key parts are joined by tabs in the order class, token, kind.
  if (auto s = walk("class_token", [&](const std::string& t) { return cls + "\t" + t + "\t" + kind_text; })) return s;
  if (auto s = walk("token", [&](const std::string& t) { return t + "\t" + kind_text; })) return s;
  const std::string class_key = cls + "\t" + kind_text;
  if (auto s = pick(member(tier_of(*table, "class"), class_key), "class", kind_text, class_key)) return s;
  return pick(member(tier_of(*table, "kind"), kind_text), "kind", kind_text, kind_text);
}

Json apply_motion_priors(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                         const MotionPriorSettings& settings) {
  int limits_filled = 0, intent_filled = 0, weak_filled = 0;
  Json events = Json::array();
  Json robot_class = settings.robot_class ? Json(*settings.robot_class) : Json(nullptr);
  // Captures by reference, so each return reports the counts reached so far; the early returns
  // give zeros and no events.
  auto report = [&] {
    Json r = Json::object();
    r["limits_filled"] = limits_filled;
    r["intent_filled"] = intent_filled;
    r["weak_filled"] = weak_filled;
    r["robot_class"] = robot_class;
    r["events"] = events;
    return r;
  };
  if (!settings.enabled) return report();
  TablePtr hold;
  const Json* table = settings.priors;
  if (!table) {
    hold = load_motion_priors();
    table = hold.get();
  }
  if (!table->is_object() || table->empty()) return report();
  const std::string given = settings.robot_class.value_or("");
  // An empty class is treated like a missing one and voted from the part and joint names.
  const std::string cls = canonical_robot_class(given.empty() ? auto_class(parts, joints) : given);
  robot_class = cls;

  for (auto& j : joints) {
    // A mimic joint follows another joint, so it gets neither a range nor a flag of its own.
    if (!is_single_axis(j.kind) || j.mimic) continue;
    if (settings.only_children && !settings.only_children->count(j.child)) continue;
    const std::string& src = j.source;
    const std::string lim_src = j.limits_source.value_or("");
    const auto role = settings.roles.find(j.child);
    const auto s = suggest_motion(cls, j.child, j.kind, table,
                                  role == settings.roles.end() ? std::nullopt : std::optional(role->second));
    if (!s) continue;
    const bool specific = std::find(kSpecificTiers.begin(), kSpecificTiers.end(), s->tier) != kSpecificTiers.end();
    // A range from an authoritative source, or a joint from one, is not overwritten. The second
    // test also keeps a specific range set by an earlier pass; the weak mark "corpus:motion-weak"
    // lacks the parenthesis, so that test does not protect it.
    const bool authoritative = model::source_has_prefix(lim_src, model::kMotionAuthoritySources) ||
                               lim_src.starts_with("corpus:motion(") ||
                               model::source_has_prefix(src, model::kMotionAuthoritySources);
    bool eligible = !authoritative && s->limits.has_value();
    // A slide takes a range only in place of placeholder limits, whereas a hinge may have other
    // non-authoritative limits replaced.
    if (eligible && j.kind == JointKind::PRISMATIC) eligible = joints::is_placeholder_limits(j);
    // A continuous joint turns without end stops, so a range would contradict its kind. It can
    // still get the actuated flag below.
    if (eligible && j.kind == JointKind::CONTINUOUS) eligible = false;
    // A joint's zero is the pose the assembly was drawn in; the table's
    // ranges are about the zeros of the robots it was learned from (a crank
    // drawn at -1.5 rad). A range that leaves zero out would start the robot
    // outside its limits, so the joint keeps what it has.
    if (eligible && !(s->limits->first <= 0.0 && s->limits->second >= 0.0)) eligible = false;
    // So [-0.5, 1.4] and [0, 1.4] are taken, while [0.2, 1.4] is not.
    if (eligible) {
      j.limits = *s->limits;
      if (specific) {
        j.limits_source = "corpus:motion(" + s->tier + ")";
        ++limits_filled;
        events.push_back({{"child", j.child},
                          {"set", "limits"},
                          {"tier", s->tier},
                          {"limits", Json::array({s->limits->first, s->limits->second})}});
      } else {
        // A range from a broader tier is written and counted but adds no event, so the report
        // shows it only in weak_filled.
        j.limits_source = "corpus:motion-weak";
        ++weak_filled;
      }
    }
    // Judged apart from the range: a joint whose range was refused can still be filled here.
    if (!j.actuated && s->actuated_frac && !model::source_has_prefix(src, model::kMotionAuthoritySources)) {
      const double frac = *s->actuated_frac;
      std::optional<bool> value;
      // The threshold is used from both ends. Were it 0.9, a fraction of 0.95 would give true,
      // 0.05 false, and 0.5 would leave the joint as it is.
      if (frac >= kActuatedDecisive) value = true;
      else if (frac <= 1.0 - kActuatedDecisive) value = false;
      if (value) {
        j.actuated = *value;
        ++intent_filled;
        events.push_back(
            {{"child", j.child}, {"set", "actuated"}, {"value", *value}, {"frac", round_half_even(frac, 3)}});
      }
    }
  }
  return report();
}

std::vector<JointPrediction> motion_prior_pass(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction> joints,
                                               const std::optional<std::string>& robot_class,
                                               const std::map<std::string, std::string>& roles,
                                               const std::set<std::string>* only_children) {
  // apply_motion_priors edits in place and can throw halfway through the list. Working on a copy
  // lets the failure path return the joints exactly as they came in.
  std::vector<JointPrediction> work = joints;
  try {
    apply_motion_priors(parts, work, {.robot_class = robot_class, .roles = roles, .only_children = only_children});
  } catch (const std::exception& e) {
    warn_once(std::string("warning: the motion priors were skipped: ") + e.what());
    return joints;
  }
  return work;
}

std::optional<bool> actuated_prior(std::string_view name, const std::optional<JointKind>& kind) {
  // Without a class the lookup uses "other", and a missing kind is read as revolute. Errors of a
  // malformed table are not caught here, so they reach the caller.
  const auto s = suggest_motion(std::nullopt, name, kind.value_or(JointKind::REVOLUTE));
  if (!s || !s->actuated_frac) return std::nullopt;
  if (*s->actuated_frac >= kActuatedDecisive) return true;
  if (*s->actuated_frac <= 1.0 - kActuatedDecisive) return false;
  return std::nullopt;
}

}  // namespace kinemora::priors
