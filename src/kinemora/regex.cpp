/*
 * Runs Python-style regular expressions on PCRE2. The constructor rewrites the pattern, compiles
 * it and reads the group names into an Impl. Searches go through run, which turns PCRE2's offsets
 * into a RegexMatch; find_all, sub and split reach it through for_each_match, which sets the order
 * of matches and the treatment of empty ones. A replacement string is first parsed into pieces and
 * then handled by the callback form of sub.
 */
#include "kinemora/regex.hpp"

// Must be defined before pcre2.h is included; 8 makes the generic PCRE2 names stand for the
// byte-based functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <variant>

#include "kinemora/text.hpp"

namespace kinemora {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Rewrites the few Python constructs PCRE2 spells differently:
//   \Z (end of subject only)   -> \z
//   \uXXXX, \UXXXXXXXX         -> \x{...}
//   {,n} (zero to n)           -> {0,n}
// Everything else is passed through unchanged.
std::string translate_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // Escapes are consumed two characters at a time, so \[ does not open a class, and in \\Z the Z
    // after an escaped backslash is not taken for \Z.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      // PCRE2's own \Z would also match before a final newline.
      if (e == 'Z' && !in_class) {
        out += "\\z";
        ++i;
        continue;
      }
      const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
      if (digits != 0 && i + 2 + digits <= p.size()) {
        const std::string_view hex = p.substr(i + 2, digits);
        bool all_hex = true;
        for (char h : hex) all_hex = all_hex && is_hex(h);
        if (all_hex) {
          out += "\\x{";
          out += hex;
          out += '}';
          i += 1 + digits;
          continue;
        }
      }
      out += c;
      out += e;
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      // Without this, []a] would be taken to close at its first bracket, and the rest would be
      // rewritten as if outside a class.
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
      std::size_t j = i + 2;
      while (j < p.size() && is_digit(p[j])) ++j;
      // A digit is required, so {,} stays as written. For a{,3} only {0 is written here, and the
      // loop copies ,3} behind it.
      if (j > i + 2 && j < p.size() && p[j] == '}') {
        out += "{0";
        continue;  // the ',' and digits follow unchanged
      }
    }
    out += c;
  }
  return out;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer));
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One piece of a parsed replacement template: literal text or a group.
using TemplatePiece = std::variant<std::string, std::size_t>;

}  // namespace

struct Regex::Impl {
  std::string pattern;
  RegexFlags flags = RegexFlags::none;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::size_t groups = 0;
  std::shared_ptr<const RegexMatch::Names> names;

  std::vector<TemplatePiece> parse_template(std::string_view t) const;
};

// ---- RegexMatch -------------------------------------------------------------

bool RegexMatch::matched(std::size_t g) const { return spans_.at(g).first != npos; }

// Gives an empty view for a group that took no part, the same as for one that matched empty text;
// matched() tells them apart. An index past the last group throws std::out_of_range from at().
std::string_view RegexMatch::group(std::size_t g) const {
  const auto& [b, e] = spans_.at(g);
  return b == npos ? std::string_view() : subject_.substr(b, e - b);
}

std::string_view RegexMatch::group(std::string_view name) const { return group(group_index(name)); }

std::size_t RegexMatch::start(std::size_t g) const { return spans_.at(g).first; }
std::size_t RegexMatch::end(std::size_t g) const { return spans_.at(g).second; }

std::size_t RegexMatch::group_index(std::string_view name) const {
  if (names_) {
    const auto it = names_->find(name);
    if (it != names_->end()) return it->second;
  }
  throw std::out_of_range("no group named '" + std::string(name) + "'");
}

// ---- Regex ------------------------------------------------------------------

Regex::Regex(std::string_view pattern, RegexFlags flags) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->flags = flags;
  std::uint32_t options = 0;
  if (has_flag(flags, RegexFlags::ignore_case)) options |= PCRE2_CASELESS;
  // UCP makes classes such as \w and \d follow Unicode properties, and MATCH_INVALID_UTF lets a
  // subject with broken UTF-8 be searched instead of failing with an error.
  if (has_flag(flags, RegexFlags::unicode)) options |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (has_flag(flags, RegexFlags::multiline)) options |= PCRE2_MULTILINE;
  if (has_flag(flags, RegexFlags::dot_all)) options |= PCRE2_DOTALL;
  if (has_flag(flags, RegexFlags::verbose)) options |= PCRE2_EXTENDED;

  const std::string translated = translate_pattern(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   options, &error, &offset, nullptr);
  if (code == nullptr) {
    throw RegexError("invalid regular expression '" + impl->pattern + "': " + pcre2_message(error) +
                         " at offset " + std::to_string(offset),
                     offset);
  }
  // Ownership passes to the Impl before anything else can throw, so the compiled code is freed on
  // every path.
  impl->code.reset(code);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; the interpreter is the fallback

  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl->groups = captures;
  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  auto names = std::make_shared<RegexMatch::Names>();
  for (std::uint32_t i = 0; i < name_count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each table entry holds the group number in two bytes, high byte first, then the name ending
    // in NUL: bytes 0 and 3 mean group 3.
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    names->emplace(std::string(reinterpret_cast<const char*>(entry + 2)), number);
  }
  impl->names = std::move(names);
  impl_ = std::move(impl);
}

const std::string& Regex::pattern() const noexcept { return impl_->pattern; }
std::size_t Regex::group_count() const noexcept { return impl_->groups; }

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t pos, unsigned options) const {
  if (pos > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) throw std::bad_alloc();
  // Passes the whole subject with an offset rather than a substring, so look-behind, \b and ^
  // still see the text before pos.
  const int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             pos, options, data.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Other failures, such as reaching a match limit, throw, so they are not mistaken for the
  // absence of a match.
  if (rc < 0) throw std::runtime_error("regular expression '" + impl_->pattern + "': " + pcre2_message(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  RegexMatch m;
  m.subject_ = subject;
  m.names_ = impl_->names;
  m.spans_.resize(impl_->groups + 1, {RegexMatch::npos, RegexMatch::npos});
  // rc counts the groups up to the highest that matched; later ones stay unset.
  for (std::size_t g = 0; g < static_cast<std::size_t>(rc) && g <= impl_->groups; ++g) {
    // A group below the highest can be unset as well: (a)|(b) on b gives rc = 3 with group 1
    // unset, while on a it gives rc = 2 and group 2 keeps its npos.
    if (ovector[2 * g] != PCRE2_UNSET) m.spans_[g] = {ovector[2 * g], ovector[2 * g + 1]};
  }
  return m;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
  // Anchoring the end inside the engine makes it try other alternatives: a|ab fully matches ab,
  // although a plain match would stop after a.
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Calls visit(match) for each match of the Python iteration order, at most
// `limit` of them (0: no limit).
template <typename Visit>
void Regex::for_each_match(std::string_view subject, std::size_t limit, Visit&& visit) const {
  // Trace of x* on axb: an empty match at 0, then x from 1 to 2, an empty match at 2 and one at 3.
  // The last retry at 3 must not be empty, finds nothing and ends the loop.
  std::size_t pos = 0;
  bool after_empty = false;
  for (std::size_t n = 0; limit == 0 || n < limit; ++n) {
    // After an empty match the next one may start at the same place only if
    // it is not empty; PCRE2 then moves on by a whole character.
    std::optional<RegexMatch> m = run(subject, pos, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
    if (!m) break;
    visit(*m);
    after_empty = m->start() == m->end();
    pos = m->end();
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  for_each_match(subject, 0, [&](const RegexMatch& m) { out.push_back(m); });
  return out;
}

// Splits the replacement into literals and group numbers, and checks each group reference against
// this pattern. Errors carry the offset of the backslash that began the escape.
std::vector<TemplatePiece> Regex::Impl::parse_template(std::string_view t) const {
  std::vector<TemplatePiece> pieces;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces.emplace_back(std::move(literal));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    literal.clear();
  };
  auto add_group = [&](std::size_t g, std::size_t at) {
    if (g > groups) throw RegexError("invalid group reference " + std::to_string(g) + " in replacement", at);
    flush();
    pieces.emplace_back(g);
  };
  auto add_code_point = [&](unsigned value) {
    // In Unicode mode \351, value 233, becomes the two UTF-8 bytes of U+00E9; otherwise it is the
    // single byte 233.
    if (has_flag(flags, RegexFlags::unicode)) {
      literal += encode_utf8(std::u32string(1, static_cast<char32_t>(value)));
    } else {
      literal += static_cast<char>(value);
    }
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      literal += t[i];
      continue;
    }
    const std::size_t at = i;
    if (i + 1 >= t.size()) throw RegexError("bad escape (end of replacement)", at);
    const char c = t[++i];
    if (c == 'g') {
      if (i + 1 >= t.size() || t[i + 1] != '<') throw RegexError("missing < in \\g of replacement", at);
      const std::size_t close = t.find('>', i + 2);
      if (close == std::string_view::npos) throw RegexError("missing > in \\g of replacement", at);
      const std::string_view name = t.substr(i + 2, close - i - 2);
      if (name.empty()) throw RegexError("missing group name in replacement", at);
      bool numeric = true;
      for (char d : name) numeric = numeric && is_digit(d);
      if (numeric) {
        // Longer numbers skip stoul, which could overflow, and pass groups + 1, which add_group
        // rejects.
        add_group(name.size() > 9 ? groups + 1 : std::stoul(std::string(name)), at);
      } else {
        const auto it = names->find(name);
        if (it == names->end()) throw RegexError("unknown group name '" + std::string(name) + "'", at);
        add_group(it->second, at);
      }
      i = close;
    } else if (c == '0') {
      unsigned value = 0;
      // Takes at most two more octal digits, so \012 is a newline and \0123 is a newline followed
      // by 3.
      for (int k = 0; k < 2 && i + 1 < t.size() && is_octal(t[i + 1]); ++k) value = value * 8 + (t[++i] - '0');
      add_code_point(value);
    } else if (is_digit(c)) {
      if (i + 1 < t.size() && is_digit(t[i + 1])) {
        // Three octal digits make a character: \123 is 64 + 16 + 3 = 83, the letter S. Otherwise
        // the first two digits are a group number, so \129 is group 12 followed by a literal 9.
        if (is_octal(c) && is_octal(t[i + 1]) && i + 2 < t.size() && is_octal(t[i + 2])) {
          const unsigned value = (c - '0') * 64u + (t[i + 1] - '0') * 8u + (t[i + 2] - '0');
          if (value > 0377) throw RegexError("octal escape outside of range 0-0o377", at);
          add_code_point(value);
          i += 2;
        } else {
          add_group(static_cast<std::size_t>((c - '0') * 10 + (t[i + 1] - '0')), at);
          ++i;
        }
      } else {
        add_group(static_cast<std::size_t>(c - '0'), at);
      }
    } else {
      switch (c) {
        case 'n': literal += '\n'; break;
        case 't': literal += '\t'; break;
        case 'r': literal += '\r'; break;
        case 'f': literal += '\f'; break;
        case 'v': literal += '\v'; break;
        case 'a': literal += '\a'; break;
        case 'b': literal += '\b'; break;
        case '\\': literal += '\\'; break;
        default:
          // Unknown letters are refused, while other characters keep their backslash, so \. puts
          // both characters into the result.
          if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
            throw RegexError(std::string("bad escape \\") + c + " in replacement", at);
          }
          literal += '\\';
          literal += c;
      }
    }
  }
  flush();
  return pieces;
}

std::string Regex::sub(std::string_view subject, std::string_view replacement, std::size_t count) const {
  // Parsed once, before any search, so a bad template throws even when nothing matches.
  const std::vector<TemplatePiece> pieces = impl_->parse_template(replacement);
  return sub(
      subject,
      [&pieces](const RegexMatch& m) {
        std::string out;
        for (const auto& piece : pieces) {
          if (const auto* text = std::get_if<std::string>(&piece)) {
            out += *text;
          } else {
            out += m.group(std::get<std::size_t>(piece));
          }
        }
        return out;
      },
      count);
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const RegexMatch&)>& replace,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0;
  for_each_match(subject, count, [&](const RegexMatch& m) {
    // Copies the text between matches, and the tail is added after the loop: replacing b by X in
    // abcb with count 1 gives aXcb.
    out.append(subject.substr(last, m.start() - last));
    out += replace(m);
    last = m.end();
  });
  out.append(subject.substr(last));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  // Captured groups go between the pieces: splitting a,b on (,) gives a, the comma and b. Empty
  // matches split too, and with no match the whole subject is the one element.
  for_each_match(subject, maxsplit, [&](const RegexMatch& m) {
    out.emplace_back(subject.substr(last, m.start() - last));
    for (std::size_t g = 1; g < m.size(); ++g) out.emplace_back(m.group(g));
    last = m.end();
  });
  out.emplace_back(subject.substr(last));
  return out;
}

std::string regex_escape(std::string_view text) {
  // Blanks and # are included so that the escaped text also stays literal in a verbose pattern.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace kinemora
