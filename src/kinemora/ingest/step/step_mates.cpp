/*
 * Turns STEP exchange text into a list of kinematic pairs, each with an optional origin in metres
 * and an optional unit axis. The file is read whole, stripped of invalid UTF-8 and indexed by
 * instance id; the length unit is then worked out from the complex instances, and each recognised
 * pair is followed through its references to an axis placement. The indexed parameter texts are
 * views into the scanned string, so that string must stay alive and unchanged while the map is in
 * use. Unreadable values become empty optionals, and file errors an empty list.
 */
#include "kinemora/ingest/step/step_mates.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ingest::step {
namespace {

bool is_space(char c) {
  // ASCII white space and the information separators, as a Unicode-aware
  // "\s" sees them; exchange text holds nothing else.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || (c >= '\x1c' && c <= '\x1f');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}


// The result may equal s.size(), so a caller has to check the bound before it reads the character
// there.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Ids and references longer than this are no instance of any real file.
constexpr std::size_t kMaxIdDigits = 18;

// Eighteen digits end at 999,999,999,999,999,999, which fits a signed 64-bit integer, so the
// conversion needs no overflow check. Leading zeros do not count: "007" and "7" are the same id.
std::optional<std::int64_t> parse_id(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxIdDigits) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// One number of a triple at s[i]: -?\d+\.?\d*([eE][-+]?\d+)? ; returns the end.
std::optional<std::size_t> scan_number(std::string_view s, std::size_t i) {
  std::size_t k = i;
  if (k < s.size() && s[k] == '-') ++k;
  const std::size_t digits = k;
  while (k < s.size() && is_digit(s[k])) ++k;
  // A digit is required before the point: "5." passes and ".5" does not.
  if (k == digits) return std::nullopt;
  if (k < s.size() && s[k] == '.') ++k;
  while (k < s.size() && is_digit(s[k])) ++k;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < s.size() && (s[e] == '-' || s[e] == '+')) ++e;
    const std::size_t exp_digits = e;
    while (e < s.size() && is_digit(s[e])) ++e;
    // An exponent without digits is left out of the number: "1e+" ends after the "1", and the
    // callers then reject the leftover characters.
    if (e > exp_digits) k = e;
  }
  return k;
}

// Expects text that scan_number has accepted, so never an empty one. from_chars leaves the value
// untouched when it is out of range, so the limit is picked from the signs: "1e-400" gives 0 and
// "-1e400" gives minus infinity.
double to_double(std::string_view number) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const bool negative = number.front() == '-';
    const auto e = number.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return negative ? -magnitude : magnitude;
  }
  return value;
}

// Drops every byte that does not start a well-formed UTF-8 sequence.
std::string drop_invalid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    // The range lo..hi applies to the second byte only. E0 and F0 narrow it to refuse overlong
    // forms, ED to refuse surrogates, and F4 to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = s[i + k];
      ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      // Only the one byte is dropped and the next is tried as a new start: E2 41 loses E2 but
      // keeps the "A".
      ++i;
    }
  }
  return out;
}

// Text of the parenthesised argument list that follows `keyword` in `text`
// (case-insensitive keyword), up to its matching ")".
std::optional<std::string_view> arguments_after(std::string_view text, std::string_view keyword) {
  const std::string upper_keyword = [&] {
    std::string k(keyword);
    for (char& c : k)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  }();
  // The search runs on an upper-cased copy, but the result is cut from `text`. Positions agree
  // because the change is byte for byte, and the returned view depends on the caller's text, not
  // on this local copy.
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto at = upper.find(upper_keyword);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = skip_space(text, at + keyword.size());
  if (i >= text.size() || text[i] != '(') return std::nullopt;
  // Counting depth keeps nested lists whole: for "A(B(1),2)" it runs 1, 2, 1, 0 and the arguments
  // of A are "B(1),2". A list that never closes gives nullopt.
  int depth = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] == '(') ++depth;
    else if (text[k] == ')' && --depth == 0) return text.substr(i + 1, k - i - 1);
  }
  return std::nullopt;
}

// Expects a trimmed, upper-case name with its dots. "$", the mark of an omitted value, means the
// plain metre, and an unknown name gives nullopt rather than a factor of 1.
std::optional<double> si_prefix(std::string_view prefix) {
  static const std::pair<std::string_view, double> kPrefixes[] = {
      {"$", 1.0},       {".EXA.", 1e18},   {".PETA.", 1e15}, {".TERA.", 1e12},  {".GIGA.", 1e9},
      {".MEGA.", 1e6},  {".KILO.", 1e3},   {".HECTO.", 1e2}, {".DECA.", 1e1},   {".DECI.", 1e-1},
      {".CENTI.", 1e-2}, {".MILLI.", 1e-3}, {".MICRO.", 1e-6}, {".NANO.", 1e-9}, {".PICO.", 1e-12},
      {".FEMTO.", 1e-15}, {".ATTO.", 1e-18}};
  for (const auto& [name, factor] : kPrefixes)
    if (prefix == name) return factor;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  std::size_t b = skip_space(s, 0), e = s.size();
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Metres per unit of the length-unit instance `id`; nullopt when it is not
// one this reader can resolve. `hops` bounds conversion chains. Each (unit,
// hops) pair is resolved once and remembered, so a unit whose conversion
// lists many references (or refers back to itself) costs time linear in the
// references, not their number to the power of the hops.
using UnitMemo = std::map<std::pair<std::int64_t, int>, std::optional<double>>;

// Declared ahead because the two functions call each other: this one limits the depth and keeps
// the memo, while unit_metres_once reads the instance and comes back here for the base unit of a
// conversion.
std::optional<double> unit_metres(std::int64_t id, const EntityMap& entities, int hops, UnitMemo& memo);

std::optional<double> unit_metres_once(std::int64_t id, const EntityMap& entities, int hops, UnitMemo& memo) {
  const StepEntity* unit = entities.find_complex(id);
  if (!unit) return std::nullopt;
  const std::string upper = [&] {
    std::string u(unit->params);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  // Angle units listed in the same context end here, which lets length_unit_m go on to its next
  // reference.
  if (upper.find("LENGTH_UNIT") == std::string::npos) return std::nullopt;
  if (const auto si = arguments_after(upper, "SI_UNIT")) {
    const auto comma = si->find(',');
    // "SI_UNIT(.MILLI.,.METRE.)" splits at the comma into ".MILLI." and ".METRE." and yields
    // 0.001.
    if (comma == std::string_view::npos || trim(si->substr(comma + 1)) != ".METRE.") return std::nullopt;
    return si_prefix(trim(si->substr(0, comma)));
  }
  // Take "CONVERSION_BASED_UNIT('INCH',#12)", where #12 is
  // LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#13) and #13 is the millimetre. The first
  // parameter holds the number 25.4, the last reference is 13, and the result is 25.4 * 0.001 =
  // 0.0254.
  if (const auto conversion = arguments_after(upper, "CONVERSION_BASED_UNIT")) {
    std::set<std::int64_t> tried;
    for (std::int64_t ref : references(*conversion)) {
      if (!tried.insert(ref).second) continue;  // a repeated reference gives the same answer
      const StepEntity* measure = entities.find(ref);
      if (!measure || measure->type.find("measure_with_unit") == std::string::npos) continue;
      // The value is written bare ("25.4") or typed ("LENGTH_MEASURE(25.4)").
      const auto refs = references(measure->params);
      const std::string_view first = trim(measure->params.substr(0, measure->params.find(',')));
      const auto typed = arguments_after(first, "LENGTH_MEASURE");
      if (refs.empty()) continue;
      const std::string_view number = typed ? trim(*typed) : first;
      const auto end = scan_number(number, 0);
      // The number must fill the whole text; with anything left over, the next reference is tried
      // instead.
      if (!end || *end != number.size()) continue;
      if (const auto base = unit_metres(refs.back(), entities, hops - 1, memo)) return to_double(number) * *base;
    }
    // The names count only after no listed measure could be resolved, so a factor given in the
    // file takes precedence over them.
    if (conversion->find("'INCH'") != std::string_view::npos) return 0.0254;
    if (conversion->find("'FOOT'") != std::string_view::npos) return 0.3048;
  }
  return std::nullopt;
}

std::optional<double> unit_metres(std::int64_t id, const EntityMap& entities, int hops, UnitMemo& memo) {
  if (hops <= 0) return std::nullopt;
  // The hops belong in the key because the answer depends on them: a chain that runs out of depth
  // with one hop left may resolve when the same unit is met with three.
  const auto key = std::make_pair(id, hops);
  if (const auto it = memo.find(key); it != memo.end()) return it->second;
  // Remembered before the work, so a cycle at the same depth ends at once
  // (each level down has fewer hops, so it cannot meet this entry half-made).
  memo[key] = std::nullopt;
  const auto metres = unit_metres_once(id, entities, hops, memo);
  memo[key] = metres;
  return metres;
}

}  // namespace

// The pointer leads into the `simple` vector and would dangle if that vector grew; parse_entities
// makes all its insertions before it returns the map.
const StepEntity* EntityMap::find(std::int64_t id) const {
  const auto it = simple_index.find(id);
  return it == simple_index.end() ? nullptr : &simple[it->second].second;
}

const StepEntity* EntityMap::find_complex(std::int64_t id) const {
  const auto it = complex_index.find(id);
  return it == complex_index.end() ? nullptr : &complex[it->second].second;
}

// Lists the possible instance ends first, then walks the "#" marks from left to right. The opening
// parenthesis under study only moves forward, so next_terminator does too, and no stretch of text
// is searched twice for an end.
EntityMap parse_entities(std::string_view text) {
  const std::size_t n = text.size();
  // Every ")" followed by optional white space and ";": (close paren, semicolon).
  std::vector<std::pair<std::size_t, std::size_t>> terminators;
  for (std::size_t p = text.find(')'); p != std::string_view::npos; p = text.find(')', p + 1)) {
    const std::size_t k = skip_space(text, p + 1);
    if (k < n && text[k] == ';') terminators.emplace_back(p, k);
  }

  EntityMap map;
  // The index stores positions in the list, so entries must not be removed or reordered. Ids 5, 6,
  // 5 leave the list as 5, 6, with the third instance's content in the first place.
  auto record = [](auto& list, auto& index, std::int64_t id, StepEntity entity) {
    const auto [it, inserted] = index.emplace(id, list.size());
    if (inserted) list.emplace_back(id, std::move(entity));
    else list[it->second].second = std::move(entity);
  };
  std::size_t next_terminator = 0;
  std::size_t complex_until = 0;  // end of the last complex instance recorded
  std::size_t i = 0;
  while ((i = text.find('#', i)) != std::string_view::npos) {
    std::size_t k = i + 1;
    while (k < n && is_digit(text[k])) ++k;
    const std::string_view digits = text.substr(i + 1, k - i - 1);
    if (digits.empty()) {
      i = k;
      continue;
    }
    k = skip_space(text, k);
    // A plain reference such as "#5," stops here. The scan resumes at the character that did not
    // match, so a "#" standing there is still examined.
    if (k >= n || text[k] != '=') {
      i = k;
      continue;
    }
    k = skip_space(text, k + 1);
    const std::size_t name_start = k;
    while (k < n && is_name_char(text[k])) ++k;
    const std::size_t name_end = k;
    // A definition with no type name before its "(" is a complex instance.
    const bool complex = name_end == name_start;
    if (!complex) k = skip_space(text, k);
    if (k >= n || text[k] != '(') {
      i = k;
      continue;
    }
    while (next_terminator < terminators.size() && terminators[next_terminator].first <= k) ++next_terminator;
    if (next_terminator == terminators.size()) break;  // no later instance can close either
    // For "#10 = REVOLUTE_PAIR('a',#11);" the digits are "10" and the parameters "'a',#11",
    // without the outer parentheses.
    const auto [close, semicolon] = terminators[next_terminator];
    const std::string_view params = text.substr(k + 1, close - k - 1);
    const auto id = parse_id(digits);
    if (complex) {
      // Complex instances never overlap one another, so their texts add up to
      // at most the file; simple instances inside one are still scanned.
      if (id && k >= complex_until) {
        record(map.complex, map.complex_index, *id, StepEntity{"", params});
        complex_until = close;
      }
      // In "#1=( A(1) #2=X(3);" the complex instance has no end of its own and runs to that of X;
      // resuming just inside its "(" still records #2.
      i = k + 1;
      continue;
    }
    if (id)
      record(map.simple, map.simple_index, *id,
             StepEntity{kinemora::ascii_lower(text.substr(name_start, name_end - name_start)), params});
    // Jumping past the semicolon keeps the references within a simple instance from being examined
    // as definitions.
    i = semicolon + 1;
  }
  return map;
}

std::vector<std::int64_t> references(std::string_view params) {
  std::vector<std::int64_t> refs;
  std::size_t i = 0;
  while ((i = params.find('#', i)) != std::string_view::npos) {
    std::size_t k = i + 1;
    while (k < params.size() && is_digit(params[k])) ++k;
    // A "#" with no digits, or with more than kMaxIdDigits, yields no entry. k is at least i + 1
    // either way, so the loop moves on.
    if (const auto id = parse_id(params.substr(i + 1, k - i - 1))) refs.push_back(*id);
    i = k;
  }
  return refs;
}

// For "'',(10.,0.,5.)" the first "(" is followed by three numbers, two commas and a ")", giving
// 10, 0, 5. Lists of two or four numbers fail on the separator check.
std::optional<Triple> triple(std::string_view params) {
  std::size_t i = 0;
  while ((i = params.find('(', i)) != std::string_view::npos) {
    std::size_t k = i + 1;
    Triple values{};
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
      k = skip_space(params, k);
      const auto end = scan_number(params, k);
      if (!end) {
        ok = false;
        break;
      }
      values[c] = to_double(params.substr(k, *end - k));
      k = skip_space(params, *end);
      const char expected = c < 2 ? ',' : ')';
      if (k >= params.size() || params[k] != expected) ok = false;
      else ++k;
    }
    if (ok) return values;
    // The characters passed over were numbers, commas or spaces, so no "(" is missed. In
    // "((1,2,3))" the first try stops at the second "(", which starts the next one.
    i = std::max(k, i + 1);
  }
  return std::nullopt;
}

// Walks the complex instances in order of first appearance up to the first unit context, and
// returns the first of its units that resolves to a length.
double length_unit_m(const EntityMap& entities) {
  for (const auto& [id, entity] : entities.complex) {
    const auto units = arguments_after(entity.params, "GLOBAL_UNIT_ASSIGNED_CONTEXT");
    if (!units) continue;
    UnitMemo memo;
    for (std::int64_t ref : references(*units))
      if (const auto metres = unit_metres(ref, entities, 4, memo)) return *metres;
    break;  // the first unit context decides
  }
  return MM_TO_M;
}

// An id that is unknown or names another type gives an empty pair. The point is scaled and the
// direction is not: with unit_m 0.001, (10, 0, 5) becomes (0.01, 0, 0.005), while an axis needs
// only its direction.
Placement resolve_placement(std::int64_t id, const EntityMap& entities, double unit_m) {
  const StepEntity* placement = entities.find(id);
  if (!placement || placement->type.find("axis2_placement") == std::string::npos) return {};
  Placement result;
  for (std::int64_t ref : references(placement->params)) {
    const StepEntity* item = entities.find(ref);
    if (!item) continue;
    if (item->type.find("cartesian_point") != std::string::npos) {
      if (!result.first)
        if (const auto t = triple(item->params)) result.first = Triple{(*t)[0] * unit_m, (*t)[1] * unit_m, (*t)[2] * unit_m};
    } else if (item->type.find("direction") != std::string::npos && !result.second) {
      result.second = triple(item->params);
    }
  }
  return result;
}

// Searches breadth first, so a placement named by the pair itself is found before one named by its
// references. With depth 2 the first round tests `refs` and the second what they refer to; a depth
// below 1 still tests `refs`.
Placement find_placement(const std::vector<std::int64_t>& refs, const EntityMap& entities, int depth,
                         double unit_m) {
  std::unordered_map<std::int64_t, bool> seen;
  std::vector<std::int64_t> frontier = refs;
  for (int hop = 0; hop < std::max(1, depth); ++hop) {
    std::vector<std::int64_t> next;
    for (std::int64_t id : frontier) {
      // Instances may refer to each other in circles or share references, so each id is tested
      // once.
      if (!seen.emplace(id, true).second) continue;
      Placement found = resolve_placement(id, entities, unit_m);
      // A placement that yields neither point nor axis counts as not found, and the search
      // continues through its references.
      if (found.first || found.second) return found;
      if (const StepEntity* entity = entities.find(id)) {
        const auto more = references(entity->params);
        next.insert(next.end(), more.begin(), more.end());
      }
    }
    frontier = std::move(next);
  }
  return {};
}

std::vector<joints::NativeMate> mates_from_text(std::string_view text) {
  // This cheap test spares files without pairs the whole indexing step.
  if (kinemora::ascii_lower(text).find("_pair") == std::string::npos) return {};
  const EntityMap entities = parse_entities(text);
  const double unit_m = length_unit_m(entities);
  std::vector<joints::NativeMate> mates;
  for (const auto& [id, entity] : entities.simple) {
    const auto kind = joints::native_mate_kind(entity.type);
    if (!kind) continue;
    auto [origin, axis] = find_placement(references(entity.params), entities, 2, unit_m);
    std::optional<Triple> unit_axis;
    if (axis) {
      const double norm = std::sqrt((*axis)[0] * (*axis)[0] + (*axis)[1] * (*axis)[1] + (*axis)[2] * (*axis)[2]);
      // Dividing by a length near zero would give a meaningless axis, so it stays absent. (0, 0,
      // 2) has norm 2 and becomes (0, 0, 1).
      if (norm > 1e-9) unit_axis = Triple{(*axis)[0] / norm, (*axis)[1] / norm, (*axis)[2] / norm};
    }
    mates.push_back(joints::NativeMate{*kind, origin, unit_axis, entity.type});
  }
  return mates;
}

std::vector<joints::NativeMate> scan_step_mates(const std::filesystem::path& path) {
  const std::string suffix = lower_suffix(path);
  if (file_kind_of_suffix(suffix) != FileKind::Step) return {};
  try {
    // With an error code, a failing file query reports false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    // `text` owns the characters that the entity views point to, so it has to outlive the call
    // below.
    const std::string text = drop_invalid_utf8(bytes);
    return mates_from_text(text);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace kinemora::ingest::step
