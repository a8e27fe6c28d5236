#include "kinemora/number_lists.hpp"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "kinemora/text.hpp"

namespace kinemora {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Appends the digits of a run like '1_000' to `out`; returns how many digits
// were read (0 when `s[i]` is no digit). An underscore counts only between
// two digits; a trailing or doubled one ends the run and makes the caller
// see leftover text.
std::size_t read_digits(std::u32string_view s, std::size_t& i, std::string& out) {
  std::size_t count = 0;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out.push_back(static_cast<char>(s[i]));
      ++count;
      ++i;
    } else if (s[i] == U'_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return count;
}

bool equals_ascii_nocase(std::u32string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    char32_t c = s[k];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<char32_t>(word[k])) return false;
  }
  return true;
}

// Decimal text to double, correctly rounded and independent of the process
// locale (the text is already checked to be [+-]digits[.digits][e[+-]digits]).
double decimal_to_double(const std::string& text) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtod_l(text.c_str(), nullptr, c_locale);
}

// One number in the syntax of the header, white space already removed.
std::optional<double> parse_number(std::u32string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
    negative = s[i] == U'-';
    ++i;
  }
  const std::u32string_view rest = s.substr(i);
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_nocase(rest, "inf") || equals_ascii_nocase(rest, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ascii_nocase(rest, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  std::string text = negative ? "-" : "";
  const std::size_t whole = read_digits(s, i, text);
  std::size_t fraction = 0;
  if (i < s.size() && s[i] == U'.') {
    text.push_back('.');
    ++i;
    fraction = read_digits(s, i, text);
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
    text.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) text.push_back(static_cast<char>(s[i++]));
    if (read_digits(s, i, text) == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return decimal_to_double(text);
}

}  // namespace

std::vector<double> parse_floats(std::optional<std::string_view> text, int n, double fallback) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<double> out;
  out.reserve(count);
  if (text && !text->empty()) {
    const std::u32string decoded = decode_utf8_lossy(*text);
    const std::u32string_view all = decoded;
    const auto is_separator = [](char32_t c) { return c == U',' || is_unicode_space(c); };
    std::size_t i = 0;
    while (i < all.size() && out.size() < count) {
      while (i < all.size() && is_separator(all[i])) ++i;
      if (i == all.size()) break;
      const std::size_t start = i;
      while (i < all.size() && !is_separator(all[i])) ++i;
      out.push_back(parse_number(all.substr(start, i - start)).value_or(fallback));
    }
  }
  out.resize(count, fallback);
  return out;
}

std::optional<double> optional_float(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // Text that is not valid UTF-8 is no number; decoding strictly keeps a
  // stray byte from vanishing into a valid-looking value.
  const auto decoded = decode_utf8(*text);
  if (!decoded) return std::nullopt;
  return parse_number(strip_unicode(*decoded));
}

}  // namespace kinemora
