/*
 * Loads a JSON library of archetypes and ranks its entries against free text. Reading is strict: a
 * helper that meets a wrong shape throws Malformed, and read_library turns that into one warning
 * and an empty library. load_archetypes keeps the last result in a one-slot cache guarded by a
 * mutex, and lookup, listing and ranking all go through it. Ranking scores each phrase of each
 * archetype by token overlap plus a character-level similarity, then keeps the best phrase per
 * archetype. The to_json overloads write the same keys the readers accept.
 */
#include "kinemora/schema/match.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "kinemora/data_dir.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"
#include "kinemora/warn_once.hpp"

namespace kinemora::schema {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- records

std::vector<std::string> Archetype::all_phrases() const {
  // The id comes first with underscores as blanks, so "robot_arm" is compared as "robot arm". The
  // order matters: ranking keeps the earliest phrase among equal scores, so the id beats a name,
  // and a name beats an alias.
  std::vector<std::string> out;
  std::string spaced = id;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  out.push_back(std::move(spaced));
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), aliases.begin(), aliases.end());
  return out;
}

namespace {

// An empty optional is written as null rather than left out. For "type" and "topology" the reader
// treats the two differently: a missing key takes a default, while null stays without a value.
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const RoleSpec& r) {
  Json j = Json::object();
  j["role"] = r.role;
  j["tokens"] = r.tokens;
  j["type"] = opt_json(r.type);
  j["axis_hint"] = opt_json(r.axis_hint);
  j["limits"] = r.limits ? Json::array({r.limits->first, r.limits->second}) : Json(nullptr);
  j["actuated"] = opt_json(r.actuated);
  j["group"] = opt_json(r.group);
  j["order"] = opt_json(r.order);
  j["lateral"] = r.lateral;
  return j;
}

Json to_json(const Archetype& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["names"] = a.names;
  j["aliases"] = a.aliases;
  j["topology"] = opt_json(a.topology);
  Json dof = Json::object();
  for (const auto& [key, range] : a.dof) dof[key] = Json::array({range.first, range.second});
  j["dof"] = std::move(dof);
  Json roles = Json::array();
  for (const auto& r : a.roles) roles.push_back(to_json(r));
  j["roles"] = std::move(roles);
  j["part_hints"] = a.part_hints;
  j["notes"] = opt_json(a.notes);
  return j;
}

Json to_json(const ArchetypeMatch& m) {
  Json j = Json::object();
  j["id"] = m.archetype.id;
  // Rounding affects only the serialised score; sorting and confident() use the full value.
  j["score"] = round_half_even(m.score, 4);
  j["tier"] = m.tier;
  j["matched_phrase"] = m.matched_phrase;
  j["confident"] = m.confident();
  return j;
}

// ---------------------------------------------------------------- loading

namespace {

// A malformed library: the message says what and where.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string where_of(const std::string& where, const char* key) { return where + " \"" + key + "\""; }

// A missing key gives an empty list, but a present null is not an array and throws.
std::vector<std::string> text_list(const Json& obj, const char* key, const std::string& where) {
  std::vector<std::string> out;
  const auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) throw Malformed(where_of(where, key) + " is not a list");
  for (const auto& v : *it) {
    if (!v.is_string()) throw Malformed(where_of(where, key) + " holds a value that is not text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Text field: the default when missing, no value when null.
std::optional<std::string> opt_text(const Json& obj, const char* key, std::optional<std::string> missing,
                                    const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end()) return missing;
  if (it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Malformed(where_of(where, key) + " is not text");
  return it->get<std::string>();
}

// Returns a reference into `obj`, or to a shared empty array when the key is missing, so the
// result must not outlive `obj`.
const Json& list_of(const Json& obj, const char* key, const std::string& where) {
  static const Json empty = Json::array();
  const auto it = obj.find(key);
  if (it == obj.end()) return empty;
  if (!it->is_array()) throw Malformed(where_of(where, key) + " is not a list");
  return *it;
}

// Accepts integers and floats without a fractional part: 3.0 reads as 3, while 3.5 throws.
long long whole_number(const Json& v, const std::string& what) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
  }
  throw Malformed(what + " is not a whole number");
}

RoleSpec read_role(const Json& obj, const std::string& where) {
  if (!obj.is_object()) throw Malformed(where + " is not an object");
  const auto name = obj.find("role");
  if (name == obj.end()) throw Malformed(where + " has no \"role\"");
  if (!name->is_string()) throw Malformed(where_of(where, "role") + " is not text");
  RoleSpec r;
  r.role = name->get<std::string>();
  // Once the role's name is known, later messages carry it beside its position, as in: archetype
  // "x" role 2 (hip).
  const std::string at = where + " (" + r.role + ")";
  r.tokens = text_list(obj, "tokens", at);
  r.type = opt_text(obj, "type", std::string("fixed"), at);
  r.axis_hint = opt_text(obj, "axis_hint", std::nullopt, at);
  r.group = opt_text(obj, "group", std::nullopt, at);
  // Only false-like values count as absent. The pair [0, 0] is a non-empty array, so it is kept as
  // real limits of zero.
  if (const auto it = obj.find("limits"); it != obj.end() && json_truthy(*it)) {
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
      throw Malformed(where_of(at, "limits") + " is not a pair of numbers");
    r.limits = std::pair{(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
  if (const auto it = obj.find("actuated"); it != obj.end() && !it->is_null()) {
    if (!it->is_boolean()) throw Malformed(where_of(at, "actuated") + " is not true or false");
    r.actuated = it->get<bool>();
  }
  if (const auto it = obj.find("order"); it != obj.end() && !it->is_null())
    r.order = whole_number(*it, where_of(at, "order"));
  if (const auto it = obj.find("lateral"); it != obj.end()) r.lateral = json_truthy(*it);
  return r;
}

Archetype read_archetype(const Json& obj, const std::string& where) {
  if (!obj.is_object()) throw Malformed(where + " is not an object");
  const auto id = obj.find("id");
  if (id == obj.end()) throw Malformed(where + " has no \"id\"");
  if (!id->is_string()) throw Malformed(where_of(where, "id") + " is not text");
  Archetype a;
  a.id = id->get<std::string>();
  // From here on messages name the id instead of the position in the list.
  const std::string at = "archetype \"" + a.id + "\"";
  // Roles first, then the archetype's own fields.
  const Json& roles = list_of(obj, "roles", at);
  for (std::size_t i = 0; i < roles.size(); ++i)
    a.roles.push_back(read_role(roles[i], at + " role " + std::to_string(i + 1)));
  a.names = text_list(obj, "names", at);
  a.aliases = text_list(obj, "aliases", at);
  a.topology = opt_text(obj, "topology", std::string("tree"), at);
  if (const auto it = obj.find("dof"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) throw Malformed(where_of(at, "dof") + " is not an object");
    for (const auto& [key, v] : it->items()) {
      if (!json_truthy(v)) continue;  // no expectation for this kind
      if (!v.is_array() || v.size() != 2) throw Malformed(at + " dof \"" + key + "\" is not a pair [min, max]");
      // Both ends pass through whole_number, so [2, 3.0] is stored as {2, 3}, and [2, 3.5] makes
      // the whole library malformed.
      a.dof[key] = {whole_number(v[0], at + " dof \"" + key + "\" min"),
                    whole_number(v[1], at + " dof \"" + key + "\" max")};
    }
  }
  a.part_hints = text_list(obj, "part_hints", at);
  a.notes = opt_text(obj, "notes", std::string(), at);
  return a;
}

std::vector<Archetype> parse_library(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte-order mark is harmless here
  // Checked before parsing so that a wrong encoding gets its own message instead of a JSON syntax
  // error.
  if (!decode_utf8(text)) throw Malformed("the file is not UTF-8 text");
  Json top;
  try {
    top = parse_json(text);
  } catch (const std::exception& e) {
    throw Malformed(std::string("not JSON: ") + e.what());
  }
  if (!top.is_object()) throw Malformed("the top level is not an object");
  std::vector<Archetype> out;
  // A top-level object without "archetypes" is a valid, empty library and causes no warning.
  const Json& list = list_of(top, "archetypes", "top-level");
  for (std::size_t i = 0; i < list.size(); ++i)
    out.push_back(read_archetype(list[i], "archetype " + std::to_string(i + 1)));
  return out;
}

std::vector<Archetype> read_library(const fs::path& path) {
  std::error_code ec;
  // The overload taking an error code does not throw on a file system error; a failed check reads
  // as a missing file.
  if (!fs::exists(path, ec)) return {};  // no library: the schema stage matches nothing
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Malformed("cannot be opened");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw Malformed("cannot be read");
    // Entries are collected only inside the parser, so an exception at the last role discards the
    // archetypes already read, and no partial library gets out.
    return parse_library(buf.str());
  } catch (const std::exception& e) {
    warn_once("warning: archetype library " + path.string() + " is not usable (" + e.what() +
              "); no archetype will match");
    return {};
  }
}

// One slot: `key` is the file that `value` was read from, and the two change together under
// `mutex`. Before the first load and after a clear both are empty.
struct Cache {
  std::mutex mutex;
  std::optional<fs::path> key;
  Archetypes value;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

fs::path archetypes_path() { return data_file("schema/archetypes.json"); }

Archetypes load_archetypes(const OptPath& path) {
  const fs::path file = (path && !path->empty()) ? *path : archetypes_path();
  Cache& c = cache();
  {
    // The lock covers only the lookup and is released before the file is read, so a slow read does
    // not hold up callers that hit the cache. Two threads that miss together may both read the
    // file; the later one fills the slot, and each returns the sequence it read itself.
    std::lock_guard lock(c.mutex);
    if (c.value && c.key == file) return c.value;
  }
  // An empty result is cached like any other. A file that was missing or malformed is therefore
  // not tried again until the cache is cleared or another path takes the slot.
  auto fresh = std::make_shared<const std::vector<Archetype>>(read_library(file));
  std::lock_guard lock(c.mutex);
  c.key = file;
  c.value = fresh;
  return fresh;
}

void cache_clear_archetypes() {
  Cache& c = cache();
  // Clearing drops only the cache's own reference; a caller that holds the shared pointer keeps
  // its sequence alive.
  std::lock_guard lock(c.mutex);
  c.key.reset();
  c.value.reset();
}

std::optional<Archetype> get_archetype(std::string_view archetype_id, const OptPath& path) {
  const Archetypes lib = load_archetypes(path);
  // The match is returned as a copy, so it does not depend on the library staying loaded.
  for (const auto& a : *lib)
    if (a.id == archetype_id) return a;
  return std::nullopt;
}

Json list_archetypes(const OptPath& path) {
  Json out = Json::array();
  for (const auto& a : *load_archetypes(path)) out.push_back(to_json(a));
  return out;
}

// ---------------------------------------------------------------- retrieval

namespace {

// Words left out of the token sets, so that sharing "robot" or "model" does not count as overlap.
// They do stay in the text that the similarity ratio compares.
const std::set<std::string>& retrieval_stopwords() {
  static const std::set<std::string> words = {
      "a",       "an",     "and",  "assembly", "cad",  "design", "draft", "final", "for",
      "mesh",    "model",  "my",   "of",       "part", "parts",  "project", "robot", "robotic",
      "step",    "stp",    "test", "the",      "urdf", "version", "with"};
  return words;
}

// Shared tokens over distinct tokens of both sets: {six, axis, arm} against {arm, gripper} shares
// 1 of 3 + 2 - 1 = 4, giving 0.25. The early return also keeps two empty sets from dividing zero
// by zero.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t both = 0;
  for (const auto& t : a) both += b.count(t);
  return static_cast<double>(both) / static_cast<double>(a.size() + b.size() - both);
}

// A run of `k` equal code points starting at `i` in the first text and `j` in the second; `k` of 0
// means no match.
struct Block {
  std::size_t i, j, k;
};

// The gestalt matcher over code points, b indexed once.
class Matcher {
 public:
  // Keeps views, not copies, so both texts must outlive the matcher. Positions are appended in
  // ascending order, which lets longest() stop at the first one past its window.
  Matcher(std::u32string_view a, std::u32string_view b) : a_(a), b_(b) {
    for (std::size_t j = 0; j < b.size(); ++j) index_[b[j]].push_back(j);
    // In a long second text, frequent characters are removed from the index. With 200 code points
    // `ntest` is 3, so a character that occurs four times is dropped. It can no longer seed a run,
    // though the extension loops in longest() can still take it in.
    if (b.size() >= 200) {
      const std::size_t ntest = b.size() / 100 + 1;
      for (auto it = index_.begin(); it != index_.end();) {
        if (it->second.size() > ntest) it = index_.erase(it);
        else ++it;
      }
    }
  }

  // Finds the longest common run within a[alo, ahi) and b[blo, bhi). `prev` maps a position in b
  // to the length of the run ending there at the previous character of a. For "arm" and "warm" the
  // runs grow 1, 2, 3 at b positions 1, 2, 3, giving block {0, 1, 3}.
  Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestk = 0;
    std::unordered_map<std::size_t, std::size_t> prev, cur;
    for (std::size_t i = alo; i < ahi; ++i) {
      cur.clear();
      const auto found = index_.find(a_[i]);
      if (found != index_.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t run = 1;
          // The test on `j` prevents the unsigned index from wrapping. As `prev` starts empty and
          // holds only positions from `blo` on, a run cannot reach back outside the window.
          if (j > 0)
            if (const auto p = prev.find(j - 1); p != prev.end()) run = p->second + 1;
          cur[j] = run;
          // The strict comparison keeps the earliest run in a, and then the earliest in b, among
          // equal lengths.
          if (run > bestk) {
            besti = i - run + 1;
            bestj = j - run + 1;
            bestk = run;
          }
        }
      }
      std::swap(prev, cur);
    }
    // Extends the block over neighbours missing from the index because they were too frequent. If
    // no run was found, the block is empty at the window's start, and only the forward loop can
    // still give it a length.
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestk;
    }
    while (besti + bestk < ahi && bestj + bestk < bhi && a_[besti + bestk] == b_[bestj + bestk]) ++bestk;
    return {besti, bestj, bestk};
  }

  // Takes the longest block, then treats what lies left and right of it as separate windows. A
  // stack replaces recursion; the order of the windows does not matter, since only the lengths are
  // summed.
  std::size_t matched_total() const {
    std::size_t total = 0;
    std::vector<std::array<std::size_t, 4>> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      const auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const Block m = longest(alo, ahi, blo, bhi);
      if (m.k == 0) continue;
      total += m.k;
      // A window is worth queueing only when both texts still have characters on that side.
      if (alo < m.i && blo < m.j) queue.push_back({alo, m.i, blo, m.j});
      if (m.i + m.k < ahi && m.j + m.k < bhi) queue.push_back({m.i + m.k, ahi, m.j + m.k, bhi});
    }
    return total;
  }

 private:
  std::u32string_view a_, b_;
  std::map<char32_t, std::vector<std::size_t>> index_;
};

}  // namespace

std::u32string lower_for_matching(std::string_view text) {
  const std::u32string lowered = lower_unicode(decode_utf8_lossy(text));
  return std::u32string(strip_unicode(lowered));
}

// "My 6 axis Robot" gives {axis}: "my" and "robot" are stop words and "6" is too short. Anything
// outside a-z and 0-9 ends a run, accented letters included.
std::set<std::string> retrieval_tokens(std::string_view text) {
  std::set<std::string> out;
  const std::u32string lowered = lower_unicode(decode_utf8_lossy(text));
  std::string run;
  auto flush = [&] {
    if (run.size() >= 2 && !retrieval_stopwords().count(run)) out.insert(run);
    run.clear();
  };
  for (char32_t c : lowered) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) run.push_back(static_cast<char>(c));
    else flush();
  }
  // The last run has no separator after it, so it must be flushed by hand.
  flush();
  return out;
}

// "arm" against "warm" matches 3 code points, so the ratio is 2 * 3 / 7, about 0.857.
double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  const std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(Matcher(a, b).matched_total()) / static_cast<double>(total);
}

// `q_tokens` must be the tokens of `query`; they are passed in so that ranking computes them once.
// Query "six axis arm" against phrase "robot arm" leaves {arm} for the phrase: jaccard 1/3,
// containment 1, so 0.15 + 0.35 = 0.5 before the ratio adds up to 0.2.
double phrase_score(std::string_view query, const std::set<std::string>& q_tokens, std::string_view phrase) {
  const std::set<std::string> p_tokens = retrieval_tokens(phrase);
  const double jacc = jaccard(q_tokens, p_tokens);
  double contain = 0.0;
  if (!p_tokens.empty()) {
    std::size_t both = 0;
    for (const auto& t : p_tokens) both += q_tokens.count(t);
    // The share of the phrase's tokens found in the query, so extra words in a long query do not
    // lower it as they lower jaccard.
    contain = static_cast<double>(both) / static_cast<double>(p_tokens.size());
  }
  const double ratio = similarity_ratio(lower_for_matching(query), lower_for_matching(phrase));
  return (0.45 * jacc + 0.35 * contain) + 0.2 * ratio;
}

std::vector<ArchetypeMatch> rank_archetypes(std::string_view text, const OptPath& path, int top_k) {
  const std::string query = strip_utf8(text);
  if (query.empty()) return {};
  const std::set<std::string> q_tokens = retrieval_tokens(query);
  std::vector<ArchetypeMatch> hits;
  for (const auto& a : *load_archetypes(path)) {
    double best = 0.0;
    std::string phrase;
    for (const auto& p : a.all_phrases()) {
      const double s = phrase_score(query, q_tokens, p);
      // The strict comparison keeps the earliest phrase on a tie and leaves `best` at 0 when no
      // phrase scores.
      if (s > best) {
        best = s;
        phrase = p;
      }
    }
    if (best > 0.0) hits.push_back({a, best, "lexical", phrase});
  }
  // Stability keeps archetypes with equal scores in library order, which makes the ranking
  // repeatable.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ArchetypeMatch& x, const ArchetypeMatch& y) { return x.score > y.score; });
  // A negative `top_k` means no limit, and 0 gives an empty list.
  if (top_k >= 0 && hits.size() > static_cast<std::size_t>(top_k)) hits.resize(static_cast<std::size_t>(top_k));
  return hits;
}

std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(std::string_view text,
                                                                                      const OptPath& path) {
  auto ranked = rank_archetypes(text, path, 5);
  std::optional<ArchetypeMatch> best;
  // The best hit is copied out before the list is moved into the result, so it also remains the
  // list's first entry.
  if (!ranked.empty()) best = ranked.front();
  return {std::move(best), std::move(ranked)};
}

}  // namespace kinemora::schema
