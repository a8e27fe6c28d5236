/*
 * Checks values against the vocabularies and renders values for the error messages. `check_enum`
 * asks `is_member` and only on a mismatch builds its text through the `literal` overloads, which
 * call one another for nested values and end in `append_escaped` for each character of a text.
 * `to_real` and `object_or_empty` serve the reading side and throw their own error types, so a
 * caller can tell unreadable input from a broken rule. The one static object here is the constant
 * empty object of `object_or_empty`.
 */
#include "kinemora/ros2/contract.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2 {
namespace {

void append_escaped(std::string& out, char32_t c, char quote) {
  char buffer[16];
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
    // The code point is written in two hex digits, so 0x07 gives \x07 and 0x85 gives \x85; the
    // line separators below need four.
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
    out += buffer;
  } else if (c == 0x2028 || c == 0x2029) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    out += buffer;
  } else {
    out += encode_utf8(std::u32string_view(&c, 1));
  }
}

}  // namespace

void require(bool cond, std::string_view msg) {
  if (!cond) throw SchemaValidationError(std::string(msg));
}

bool is_member(const Json& value, Vocabulary allowed) noexcept {
  for (const VocabularyMember& member : allowed) {
    // An empty optional matches null only. The type test must come before `get_ref`, which throws
    // on another type and would end the program from this noexcept function.
    if (!member) {
      if (value.is_null()) return true;
    } else if (value.is_string() && value.get_ref<const std::string&>() == *member) {
      return true;
    }
  }
  return false;
}

const Json& check_enum(const Json& value, Vocabulary allowed, std::string_view field_name) {
  // Membership is tested first so that the message, which renders the whole vocabulary, is built
  // only when it is thrown.
  if (!is_member(value, allowed)) {
    require(false, std::string(field_name) + "=" + literal(value) + " is not one of " + literal(allowed));
  }
  return value;
}

std::string literal(std::string_view text) {
  const std::u32string points = decode_utf8_lossy(text);
  const bool has_single = points.find(U'\'') != std::u32string::npos;
  const bool has_double = points.find(U'"') != std::u32string::npos;
  // it's becomes "it's" unescaped; a text holding both kinds of quote stays in single quotes, and
  // its single quotes get a backslash.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char32_t c : points) append_escaped(out, c, quote);
  out += quote;
  return out;
}

std::string literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return shortest_repr(value.get<double>());
    case Json::value_t::string:
      // The explicit `string_view` picks the text overload; a plain `std::string` converts equally
      // well to `Json`, and the call would be ambiguous.
      return literal(std::string_view(value.get_ref<const std::string&>()));
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += literal(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += literal(std::string_view(it.key())) + ": " + literal(it.value());
      }
      return out + "}";
    }
    default:
      return "None";
  }
}

std::string literal(Vocabulary allowed) {
  std::string out = "(";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) out += ", ";
    out += allowed[i] ? literal(*allowed[i]) : std::string("None");
  }
  if (allowed.size() == 1) out += ",";
  return out + ")";
}

bool is_number(const Json& value) noexcept { return value.is_number(); }

double number_value(const Json& value) {
  // `is_number_integer` is also true for unsigned values, and reading one above the signed 64-bit
  // maximum as `int64_t` would turn it negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  return value.get<double>();
}

double to_real(const Json& value, std::string_view label) {
  const auto fail = [&]() -> double {
    throw ConversionError(std::string(label) + ": could not convert " + literal(value) +
                          " to a real number");
  };
  if (is_number(value)) {
    const double x = number_value(value);
    return std::isfinite(x) ? x : fail();
  }
  if (!value.is_string()) return fail();
  std::string text = strip_ascii_whitespace(value.get_ref<const std::string&>());
  // `from_chars` takes a leading minus but no plus, so "+1.5" is parsed as "1.5".
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double x = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, x, std::chars_format::general);
  // `ptr != end` refuses trailing text such as "1.5m"; the finite test is needed because
  // `from_chars` accepts "inf" and "nan".
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(x)) return fail();
  return x;
}

const Json& object_or_empty(const Json& d, std::string_view record) {
  // Static because a reference to it is returned; in the other case the result refers to `d` and
  // lives no longer than it.
  static const Json empty = Json::object();
  if (d.is_object()) return d;
  if (!json_truthy(d)) return empty;
  throw ArgumentError(std::string(record) + " must be read from a JSON object, got " + literal(d));
}

bool is_blank(std::string_view text) {
  const std::u32string points = decode_utf8_lossy(text);
  return strip_unicode(points).empty();
}

}  // namespace kinemora::ros2
