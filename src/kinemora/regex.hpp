#pragma once
// Regular expressions with Python `re` syntax and semantics, over PCRE2.
//
// In:  a pattern in Python syntax (look-behind, non-capturing and named
//      groups `(?P<name>...)`, `(?P=name)`, `\b`, `\A`, `\Z`, `{,n}`,
//      `\uXXXX`, inline flags) and flags. With RegexFlags::unicode (the
//      default, as for Python str patterns) the pattern and subjects are
//      UTF-8, `\w`, `\d`, `\s`, `\b` and case-insensitive matching follow
//      Unicode properties, and a subject holding invalid UTF-8 is still
//      searched: no match can include an invalid sequence.
// Out: matches as byte offsets into the subject (not code-point indices).
//      Iteration (find_all, sub, split) follows Python 3.7+: matches never
//      overlap, and an empty match is allowed right after a non-empty one
//      but never twice at one position.
// Fails: RegexError (std::invalid_argument) when the pattern does not
//      compile (PCRE2's message and the byte offset) or a replacement
//      template is invalid; std::runtime_error when matching itself fails
//      (for instance PCRE2's backtracking limit).
// A Regex is compiled once and immutable: copies share the compiled code and
// any number of threads may match with it at once (each call has its own
// match data). A RegexMatch refers to the subject it was found in, which
// must outlive it.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora {

enum class RegexFlags : unsigned {
  none = 0,
  ignore_case = 1u << 0,  // re.IGNORECASE
  unicode = 1u << 1,      // UTF-8 with Unicode properties (Python's default for str)
  multiline = 1u << 2,    // re.MULTILINE: ^ and $ at line boundaries
  dot_all = 1u << 3,      // re.DOTALL: . matches a newline too
  verbose = 1u << 4,      // re.VERBOSE: white space and # comments ignored
};

constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
  return static_cast<RegexFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(RegexFlags set, RegexFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

class RegexError : public std::invalid_argument {
 public:
  RegexError(const std::string& message, std::size_t offset)
      : std::invalid_argument(message), offset_(offset) {}
  // Byte offset in the pattern or template where the error was found.
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

class RegexMatch {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Number of groups including group 0 (the whole match).
  std::size_t size() const noexcept { return spans_.size(); }
  // Whether group `g` took part in the match.
  bool matched(std::size_t g) const;
  // The text of group `g`; empty when it did not take part.
  std::string_view group(std::size_t g = 0) const;
  std::string_view group(std::string_view name) const;
  // Byte offsets of group `g` in the subject; npos when it did not take part.
  std::size_t start(std::size_t g = 0) const;
  std::size_t end(std::size_t g = 0) const;
  // Index of a named group; throws std::out_of_range for an unknown name.
  std::size_t group_index(std::string_view name) const;

 private:
  friend class Regex;
  using Names = std::map<std::string, std::size_t, std::less<>>;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const Names> names_;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexFlags flags = RegexFlags::unicode);

  const std::string& pattern() const noexcept;
  // Capturing groups, not counting group 0.
  std::size_t group_count() const noexcept;

  // First match at or after byte `pos` (re.search; look-behind sees the
  // text before `pos`).
  std::optional<RegexMatch> search(std::string_view subject, std::size_t pos = 0) const;
  // A match starting exactly at `pos` (re.match).
  std::optional<RegexMatch> match(std::string_view subject, std::size_t pos = 0) const;
  // A match of the whole subject (re.fullmatch).
  std::optional<RegexMatch> full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right (re.finditer).
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // re.sub with a Python replacement template: \1 .. \99, \g<n>, \g<name>,
  // \n \t \r \f \v \a \b \\ and octal escapes; a group that did not take
  // part gives empty text. `count` 0 replaces every match.
  std::string sub(std::string_view subject, std::string_view replacement, std::size_t count = 0) const;
  // re.sub with a function computing each replacement.
  std::string sub(std::string_view subject, const std::function<std::string(const RegexMatch&)>& replace,
                  std::size_t count = 0) const;

  // re.split: the pieces between matches, each followed by the texts of the
  // capturing groups of the match that ended it (a group that did not take
  // part gives an empty string, where Python gives None). `maxsplit` 0
  // splits at every match.
  std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

 private:
  struct Impl;
  std::optional<RegexMatch> run(std::string_view subject, std::size_t pos, unsigned options) const;
  template <typename Visit>
  void for_each_match(std::string_view subject, std::size_t limit, Visit&& visit) const;
  std::shared_ptr<const Impl> impl_;
};

// re.escape: a backslash before every character that has a meaning in a
// pattern, so the result matches `text` literally.
std::string regex_escape(std::string_view text);

}  // namespace kinemora
