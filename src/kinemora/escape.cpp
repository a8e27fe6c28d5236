/*
 * Turns UTF-8 text into literals for XML, YAML, Python, shell and CMake, and quotes text for error
 * messages. The XML, YAML and Python writers decode first and work on code points, so bad UTF-8 is
 * refused before output is built; the shell and CMake writers copy bytes and refuse NUL alone. A
 * refusal quotes its text through quote_for_message, which itself uses python_string_literal; this
 * ends because the lossy decoding there hands on repaired text.
 */
#include "kinemora/escape.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

#include "kinemora/text.hpp"

namespace kinemora {
namespace {

std::u32string decode_or_refuse(std::string_view text, std::string_view target) {
  std::optional<std::u32string> decoded = decode_utf8(text);
  if (!decoded) {
    throw UnrepresentableTextError("cannot write " + quote_for_message(text) + " as " + std::string(target) +
                                   ": it is not valid UTF-8 text");
  }
  return std::move(*decoded);
}

[[noreturn]] void refuse_character(std::string_view text, char32_t c, std::string_view target) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  throw UnrepresentableTextError("cannot write " + quote_for_message(text) + " as " + std::string(target) +
                                 ": it holds the character " + code + ", which " + std::string(target) +
                                 " cannot represent");
}

// \x / \u / \U escape of one code point with the shortest width that fits.
void append_code_escape(std::string& out, char32_t c) {
  char buffer[16];
  if (c < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

// The backslash escapes YAML double-quoted scalars and Python literals share,
// with `quote` the literal's own quote character; false when `c` needs none.
bool append_backslash_escape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\\': out += "\\\\"; return true;
    case U'\t': out += "\\t"; return true;
    case U'\n': out += "\\n"; return true;
    case U'\r': out += "\\r"; return true;
    default: break;
  }
  // Only the enclosing quote is escaped: a ' in a YAML scalar or a " in a Python literal goes back
  // to the caller as false.
  if (c != static_cast<char32_t>(quote)) return false;
  out += '\\';
  out += quote;
  return true;
}

// The character range of XML 1.0. Surrogates, U+FFFE and U+FFFF fall in the gaps. A numeric
// reference would not make an excluded character legal, so xml_escape has to refuse it.
bool xml_char_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

std::string xml_escape(std::string_view text, bool attribute) {
  const std::string_view target = attribute ? "an XML attribute" : "XML text";
  const std::u32string decoded = decode_or_refuse(text, target);
  std::string out;
  out.reserve(text.size() + 16);
  for (const char32_t c : decoded) {
    if (!xml_char_allowed(c)) refuse_character(text, c, target);
    // Each continue goes on with the next character, past the plain copy at the end of the loop.
    // Escaping > as well keeps the sequence ]]> out of element content, where XML forbids it.
    switch (c) {
      case U'&': out += "&amp;"; continue;
      case U'<': out += "&lt;"; continue;
      case U'>': out += "&gt;"; continue;
      case U'\r': out += "&#13;"; continue;
      default: break;
    }
    if (attribute) {
      switch (c) {
        case U'"': out += "&quot;"; continue;
        case U'\'': out += "&apos;"; continue;
        case U'\t': out += "&#9;"; continue;
        case U'\n': out += "&#10;"; continue;
        default: break;
      }
    }
    if (c >= 0x7F && c <= 0x9F) {
      // Legal but invisible and easily mangled: written as references.
      out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
      continue;
    }
    out += encode_utf8(std::u32string_view(&c, 1));
  }
  return out;
}

}  // namespace

std::string xml_escape_text(std::string_view text) { return xml_escape(text, false); }

std::string xml_escape_attribute(std::string_view text) { return xml_escape(text, true); }

std::string yaml_quote(std::string_view text) {
  const std::u32string decoded = decode_or_refuse(text, "a YAML scalar");
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char32_t c : decoded) {
    // The short escapes come first: the range test below would write a tab as \x09 and let a
    // backslash or the closing quote through bare.
    if (append_backslash_escape(out, c, '"')) continue;
    // Everything a YAML stream may not hold literally, plus the characters
    // YAML reads as line breaks (NEL, LS, PS) or strips (BOM).
    const bool escape = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
                        c == 0xFFFE || c == 0xFFFF;
    if (escape) {
      append_code_escape(out, c);
    } else {
      out += encode_utf8(std::u32string_view(&c, 1));
    }
  }
  out += '"';
  return out;
}

std::string python_string_literal(std::string_view text) {
  const std::u32string decoded = decode_or_refuse(text, "a Python string");
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (const char32_t c : decoded) {
    if (append_backslash_escape(out, c, '\'')) continue;
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      append_code_escape(out, c);
    }
  }
  out += '\'';
  return out;
}

std::string shell_quote(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) refuse_character(text, 0, "a shell word");
  if (text.empty()) return "''";
  // Tests bytes, so the bytes of a non-ASCII character fall outside the set and put the whole word
  // in quotes.
  const auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(static_cast<char>(c)) != std::string_view::npos;
  };
  bool all_safe = true;
  for (const char c : text) all_safe = all_safe && safe(static_cast<unsigned char>(c));
  if (all_safe) return std::string(text);
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the single quotes, adds the ' inside double quotes and opens them again: it's
      // becomes 'it'"'"'s'.
      out += "'\"'\"'";
    } else {
      out.push_back(c);
    }
  }
  out += '\'';
  return out;
}

std::string cmake_quote(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) refuse_character(text, 0, "a CMake argument");
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  out += '"';
  return out;
}

std::string quote_for_message(std::string_view text, std::size_t max_chars) {
  std::u32string decoded = decode_utf8_lossy(text);
  // The limit counts code points before escaping, so the result can be longer than max_chars: 100
  // newlines at the default of 80 give 80 two-character escapes, the quotes and the dots.
  const bool cut = decoded.size() > max_chars;
  if (cut) decoded.resize(max_chars);
  return python_string_literal(encode_utf8(decoded)) + (cut ? "..." : "");
}

// Words a YAML 1.1 reader turns into booleans or null, in any letter case.
static bool is_yaml_word(std::string_view text) {
  static constexpr std::array<std::string_view, 9> words = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(words.begin(), words.end(), lower) != words.end();
}

std::string yaml_name(std::string_view text) {
  // The first character rules out number-like text such as 1e5, and the word test rules out No or
  // TRUE, which pass the character rules: base_link stays plain, No comes out in double quotes.
  const auto start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  const auto inner = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/'; };
  const bool plain = !text.empty() && start(text.front()) && std::all_of(text.begin(), text.end(), inner) &&
                     !is_yaml_word(text);
  return plain ? std::string(text) : yaml_quote(text);
}

std::string yaml_name_key(std::string_view key, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string text = yaml_name(key);
  // Counts the bytes of the finished text, quotes and escapes included. A non-ASCII character
  // takes several bytes, so the explicit form may start below 1024 characters but not later. Both
  // forms end in a colon, so the value is appended alike.
  if (text.size() > 1024) return pad + "? " + text + "\n" + pad + ":";
  return pad + text + ":";
}

}  // namespace kinemora
