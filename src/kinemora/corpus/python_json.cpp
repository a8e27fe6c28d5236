/*
 * Turns a Json value into text in two Python styles by walking it recursively and, for the JSON
 * form, appending to one shared output string. python_json starts dump at level 0; dump passes
 * texts and object keys to append_string and reals to real_text, and calls itself for members.
 * python_display is a separate walk that returns a string per value and uses Python literals
 * instead of JSON tokens. Neither walk sorts: members come out in the order the value iterates
 * them.
 */
#include "kinemora/corpus/python_json.hpp"

#include <cmath>
#include <cstdio>

#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::corpus {
namespace {

void append_u(std::string& out, unsigned unit) {
  char buf[16];  // room for any unsigned, though a unit is at most 0xffff
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void append_string(std::string& out, const std::string& text) {
  const std::u32string cps = decode_utf8_lossy(text);
  out += '"';
  for (char32_t c : cps) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (c >= 0x20 && c <= 0x7e) {
          out += static_cast<char>(c);
        } else if (c > 0xffff) {
          const char32_t v = c - 0x10000;
          append_u(out, 0xd800 + static_cast<unsigned>(v >> 10));
          append_u(out, 0xdc00 + static_cast<unsigned>(v & 0x3ff));
        } else {
          append_u(out, static_cast<unsigned>(c));
        }
    }
  }
  out += '"';
}

std::string real_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  return shortest_repr(x);
}

void dump(std::string& out, const Json& v, int indent, int level) {
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += real_text(v.get<double>()); return;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool obj = v.is_object();
      // An empty container returns before any line break is added, so it stays {} or [] on one
      // line even when indenting.
      if (v.empty()) {
        out += obj ? "{}" : "[]";
        return;
      }
      out += obj ? '{' : '[';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += indent < 0 ? ", " : ",";
        first = false;
        if (indent >= 0) newline(level + 1);
        if (obj) {
          append_string(out, it.key());
          out += ": ";
        }
        dump(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out += obj ? '}' : ']';
      return;
    }
    // Kinds without a JSON text form, such as binary values, are written as null so the output
    // still parses.
    default: out += "null"; return;
  }
}

}  // namespace

std::string python_json(const Json& value, int indent) {
  std::string out;
  dump(out, value, indent, 0);
  return out;
}

// A text at the top level is quoted too, so a caller that wants it bare must handle strings first,
// as report_text does.
std::string python_display(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return shortest_repr(v.get<double>());
    case Json::value_t::string: return xacro::py_string_repr(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool obj = v.is_object();
      std::string out(1, obj ? '{' : '[');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        if (obj) out += xacro::py_string_repr(it.key()) + ": ";
        out += python_display(it.value());
      }
      return out + (obj ? '}' : ']');
    }
    default: return "None";
  }
}

}  // namespace kinemora::corpus
