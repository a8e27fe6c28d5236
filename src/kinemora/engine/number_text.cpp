/*
 * Converts doubles to text and back without regard to the locale, using to_chars and from_chars.
 * parse_number_list splits on white space and passes each token to parse_number, so one bad token
 * rejects the whole list.
 */
#include "kinemora/engine/number_text.hpp"

#include <cctype>

#include <array>
#include <charconv>
#include <cmath>

namespace kinemora::engine {

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Also true for negative zero, which to_chars would write as "-0".
  if (value == 0.0) return "0";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room.
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), result.ptr);
}

std::optional<double> parse_number(std::string_view token) {
  // from_chars takes neither a leading '+' nor a bare leading '.'.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+') return std::nullopt;
  std::string text(token);
  if (text.front() == '.') text.insert(text.begin(), '0');
  else if (text.size() > 1 && text[0] == '-' && text[1] == '.') text.insert(text.begin() + 1, '0');
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the whole token to be used: "1.5x" stops at the x and is refused, as is "1e999",
  // which is out of range.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<double>> parse_number_list(std::string_view text) {
  std::vector<double> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    // Only trailing white space was left.
    if (j == i) break;
    const auto value = parse_number(text.substr(i, j - i));
    if (!value) return std::nullopt;
    out.push_back(*value);
    i = j;
  }
  return out;
}

}  // namespace kinemora::engine
