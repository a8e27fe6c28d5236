/*
 * Turns raw part names into short labels, labels into ASCII slugs, and slugs into names unique
 * within one part list. summarize_part_names drives the chain: summarize_name either keeps a name
 * or hands it to fastener_label or general_label, slug reduces the result, and later passes number
 * the slugs that repeat and rename the parts. The patterns run on UTF-8 strings, while case
 * mapping, word splitting and length limits work on decoded code points, so text crosses between
 * the two forms on the way. clean_declared_name stands apart from this chain and only replaces
 * characters.
 */
#include "kinemora/ingest/naming.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <locale.h>
#include <map>
#include <set>
#include <wctype.h>

#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::ingest {

namespace {

constexpr RegexFlags kUnicode = RegexFlags::unicode;
constexpr RegexFlags kIgnoreCase = RegexFlags::unicode | RegexFlags::ignore_case;

constexpr std::size_t kCleanMaxChars = 24;
constexpr std::size_t kMaxWords = 4;
constexpr std::size_t kMaxChars = 28;

// Looked up with a whole lower-cased word, so an entry must be lower case and hold no space, "_",
// "-", "," or "/": general_label has turned those separators into word breaks by then.
const std::set<std::u32string> kNoiseTokens = {
    U"alu",    U"aluminium", U"aluminum", U"b",       U"black",   U"brass",     U"bronze", U"class", U"grade",
    U"m",      U"nylon",     U"plain",    U"plastic", U"plated",  U"stainless", U"steel",  U"u",     U"zinc"};

struct Patterns {
  // A supplier catalogue number at the start ("4410T12_"), with an optional
  // lower-case "part_" before it. Case-sensitive.
  Regex mcmaster{"^(?:part[_\\-])?\\d[0-9A-Za-z]{3,}[_\\-]", kUnicode};
  Regex part_prefix{"^part[_\\-]+", kIgnoreCase};
  // Needs at least one "v" tag: "Cover_v2_v3_1" loses "_v2_v3_1", while the bare "_1" of "Cover_1"
  // stays.
  Regex version_suffix{"(?:[_\\-]v\\d+)+(?:[_\\-]\\d+)?$", kIgnoreCase};
  // The trailing class takes the standard's number along with its designation, so "JIS B 1180
  // Cover" comes down to "Cover".
  Regex std_code{"\\b(?:UNI\\s*EN|ISO|DIN|JIS\\s*B?|ANSI|ASME|GB|GOST)\\b[\\s\\d._/-]*", kIgnoreCase};
  Regex metric_spec{"M\\d{1,2}\\s*[x\u00d7]\\s*[\\d.]+(?:\\s*[x\u00d7]\\s*\\d+)?", kIgnoreCase};
  // The fastener keywords; nut, stud and pin count only where no ASCII letter
  // touches them, the rule of the hardware vocabulary (no "Pin" in "Pinion").
  Regex fastener_kw{"bolt|screw|washer|rivet|dowel|(?<![a-z])(?:nut|stud|pin)(?![a-z])", kIgnoreCase};
  Regex already_clean{"^[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)*$", kUnicode};
  Regex dash_underscore{"[_\\-]+", kUnicode};
  Regex comma_slash{"[,/]+", kUnicode};
  Regex white_space{"\\s+", kUnicode};
  Regex number_word{"[\\d.]+", kUnicode};
  Regex non_slug{"[^0-9A-Za-z]+", kUnicode};
};

// Compiled on the first call; a local static is initialised once even when several threads arrive
// together.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Unicode case mapping through the C library's UTF-8 locale, opened once and
// used only through the *_l functions (no global locale change).
locale_t unicode_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without C.UTF-8 the "C" locale still maps the case of ASCII letters. The handle is never
    // freed, as it serves the whole process.
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t to_lower(char32_t c) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode_locale())); }
char32_t to_upper(char32_t c) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode_locale())); }
bool is_upper(char32_t c) { return iswupper_l(static_cast<wint_t>(c), unicode_locale()) != 0; }
bool is_lower(char32_t c) { return iswlower_l(static_cast<wint_t>(c), unicode_locale()) != 0; }

// Title case differs from upper case only for the Latin digraph letters.
char32_t to_title(char32_t c) {
  // U+01C6, for example, gives U+01C5 here, where to_upper would give U+01C4.
  switch (c) {
    case 0x01C4: case 0x01C5: case 0x01C6: return 0x01C5;
    case 0x01C7: case 0x01C8: case 0x01C9: return 0x01C8;
    case 0x01CA: case 0x01CB: case 0x01CC: return 0x01CB;
    case 0x01F1: case 0x01F2: case 0x01F3: return 0x01F2;
    default: return to_upper(c);
  }
}

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decode(std::string_view bytes) { return decode_utf8_lossy(bytes); }

std::string encode(std::u32string_view text) { return encode_utf8(text); }

std::size_t char_count(std::string_view utf8) { return decode(utf8).size(); }

std::string strip(std::string_view utf8) { return encode(strip_unicode(decode(utf8))); }

// Maps one code point to one, so the length never changes; capitalize relies on this when it
// writes index 0.
std::u32string lower(std::u32string_view word) {
  std::u32string out(word);
  for (auto& c : out) c = to_lower(c);
  return out;
}

// First character to title case, the rest to lower case.
std::u32string capitalize(std::u32string_view word) {
  std::u32string out = lower(word);
  if (!out.empty()) out[0] = to_title(word[0]);
  return out;
}

std::vector<std::u32string> split_words(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string current;
  for (char32_t c : text) {
    if (is_unicode_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // starts.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string fastener_label(const std::string& s, const RegexMatch& keyword) {
  const auto& p = patterns();
  std::string kind;
  const std::u32string kw = lower(decode(keyword.group()));
  if (kw == U"screw" || kw == U"bolt") kind = "Bolt";
  else kind = encode(capitalize(kw));
  std::string size;
  if (auto spec = p.metric_spec.search(s)) {
    // Spaces go and the multiplication sign becomes an ASCII "x", so "M4 × 12 nut" yields the size
    // "M4x12" and the label "M4x12 Nut".
    for (char32_t c : decode(spec->group())) {
      if (c == U' ') continue;
      size += c == U'\u00d7' ? std::string("x") : encode(std::u32string(1, c));
    }
  }
  return strip(size + " " + kind);
}

// The prefix and version patterns look for "_" or "-", so they must run before separators become
// spaces. "part_4410T12_Steel_Cover_v2" goes to "Steel_Cover_v2", "Steel_Cover", "Steel Cover",
// and last "Cover", once the noise word is dropped.
std::string general_label(std::string s) {
  const auto& p = patterns();
  s = p.mcmaster.sub(s, "", 1);
  s = p.part_prefix.sub(s, "", 1);
  s = p.version_suffix.sub(s, "");
  s = p.std_code.sub(s, " ");
  s = p.dash_underscore.sub(s, " ");
  s = p.comma_slash.sub(s, " ");
  s = strip(p.white_space.sub(s, " "));

  std::vector<std::u32string> words;
  for (auto& w : split_words(decode(s))) {
    if (kNoiseTokens.count(lower(w))) continue;
    if (p.number_word.full_match(encode(w))) continue;
    words.push_back(std::move(w));
  }
  std::u32string out;
  for (std::size_t i = 0; i < words.size() && i < kMaxWords; ++i) out += (i ? U" " : U"") + words[i];
  // The cut counts code points and may fall inside a word: "Mounting Bracket Assembly Lower" has
  // 31 and ends as "Mounting Bracket Assembly Lo". A cut just after a space would leave that space
  // at the end, hence the trim.
  if (out.size() > kMaxChars) {
    out.resize(kMaxChars);
    while (!out.empty() && is_unicode_space(out.back())) out.pop_back();
  }
  // Reached when each word was noise or a number, as in "Steel 12".
  if (out.empty()) return "Part";

  std::u32string result;
  for (const auto& w : split_words(out)) {
    const bool mixed = std::any_of(w.begin(), w.end(), is_upper) && std::any_of(w.begin(), w.end(), is_lower);
    result += (result.empty() ? U"" : U" ") + (mixed ? w : capitalize(w));
  }
  return encode(result);
}

// Lexicographic order on exact values; NaN sorts after every number so the
// order stays strict and weak.
bool centroid_less(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  for (int k = 0; k < 3; ++k) {
    const bool an = std::isnan(a[k]), bn = std::isnan(b[k]);
    if (an != bn) return bn;
    // Two NaNs count as equal on this axis, and the next axis decides.
    if (an) continue;
    if (a[k] != b[k]) return a[k] < b[k];
  }
  return false;
}

std::array<double, 3> centroid_of(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return {0.0, 0.0, 0.0};
  const Eigen::RowVector3d m = v.colwise().mean();
  return {m(0), m(1), m(2)};
}

}  // namespace

std::string summarize_name(std::string_view raw) {
  const auto& p = patterns();
  const std::string s = strip(raw);
  if (s.empty()) return "Part";
  const auto keyword = p.fastener_kw.search(s);
  // The shape alone is not enough: "part_4410T12_Lid" and "Lid_v2" both have it, yet go on and
  // become "Lid". A plain "part_lid" passes every test and is kept.
  if (char_count(s) <= kCleanMaxChars && p.already_clean.full_match(s) && !p.mcmaster.match(s) &&
      !p.version_suffix.search(s) && !keyword)
    return s;
  if (keyword) return fastener_label(s, *keyword);
  return general_label(s);
}

std::string slug(std::string_view label) {
  std::string s = patterns().non_slug.sub(label, "_");
  // Finds nothing for an empty label or one without any ASCII letter or digit. Otherwise "2nd
  // Stage!" becomes "2nd_Stage_", is trimmed to "2nd_Stage", and ends as "_2nd_Stage".
  const auto first = s.find_first_not_of('_');
  if (first == std::string::npos) return "part";
  s = s.substr(first, s.find_last_not_of('_') - first + 1);
  if (s[0] >= '0' && s[0] <= '9') s.insert(0, "_");
  return s;
}

std::string clean_declared_name(std::string_view raw) {
  std::u32string out;
  for (const char32_t c : decode_utf8_lossy(raw)) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    out += (control || c == 0xFFFE || c == 0xFFFF) ? U'_' : c;
  }
  return encode_utf8(out);
}

NameMap summarize_part_names(std::vector<AssemblyPart>& parts) {
  const std::size_t n = parts.size();
  std::vector<std::string> finals(n);
  std::map<std::string, std::vector<std::size_t>> groups;
  std::vector<std::string> group_order;  // slugs by first position
  for (std::size_t i = 0; i < n; ++i) {
    finals[i] = slug(summarize_name(parts[i].mesh.name));
    auto& g = groups[finals[i]];
    // An empty group marks the first sight of a slug, so this test must come before the push.
    if (g.empty()) group_order.push_back(finals[i]);
    g.push_back(i);
  }

  // Unique slugs keep their text and are reserved first; shared slugs are
  // numbered from 1 in centroid order, skipping any number whose name another
  // final name already holds.
  UniqueNames taken(1);
  // Reserving before any number is issued protects the unique names: with slugs "Lid", "Lid" and
  // "Lid_1", the last keeps its text and the other two become "Lid_2" and "Lid_3".
  for (const auto& [s, members] : groups)
    if (members.size() == 1) taken.reserve(s);
  for (const auto& s : group_order) {
    const auto& members = groups[s];
    if (members.size() < 2) continue;
    // Each centroid computed once, only for parts whose slug repeats.
    std::vector<std::pair<std::array<double, 3>, std::size_t>> order;
    for (auto i : members) order.emplace_back(centroid_of(parts[i]), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return centroid_less(a.first, b.first); });
    for (const auto& [centroid, i] : order) finals[i] = taken.issue_numbered(s);
  }

  NameMap renamed;
  std::map<std::string, std::size_t> position;  // old name -> entry of `renamed`
  for (std::size_t i = 0; i < n; ++i) {
    // A reference into the part itself, so the rename must stay the last step of the loop body;
    // done earlier, the lookup would use the new name.
    const std::string& old = parts[i].mesh.name;
    if (auto it = position.find(old); it != position.end()) {
      renamed[it->second].second = finals[i];
    } else {
      position.emplace(old, renamed.size());
      renamed.emplace_back(old, finals[i]);
    }
    parts[i].mesh.name = finals[i];
  }
  return renamed;
}

}  // namespace kinemora::ingest
