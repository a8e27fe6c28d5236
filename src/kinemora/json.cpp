#include "kinemora/json.hpp"
#include "kinemora/json_non_finite.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/fs.hpp"

namespace kinemora {
namespace {

// Replaces bare NaN, Infinity and -Infinity tokens outside strings by null so
// nlohmann's strict parser accepts files written by tools that emit them.
// With `literals`, records every null the parser will then see, in text
// order: the value of a replaced token, or none for a null of the text.
std::string replace_non_finite_tokens(std::string_view text,
                                      std::vector<std::optional<double>>* literals = nullptr) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    auto starts = [&](std::string_view token) { return text.substr(i, token.size()) == token; };
    std::optional<double> value;
    std::size_t length = 0;
    if (starts("NaN")) {
      value = std::numeric_limits<double>::quiet_NaN(), length = 3;
    } else if (starts("-Infinity")) {
      value = -kInf, length = 9;
    } else if (starts("Infinity")) {
      value = kInf, length = 8;
    } else if (literals && starts("null")) {
      length = 4;
    }
    if (length == 0) {
      out += c;
      ++i;
      continue;
    }
    if (literals) literals->push_back(value);
    out += "null";
    i += length;
  }
  return out;
}

bool has_non_finite_token(std::string_view text) {
  return text.find("NaN") != std::string_view::npos ||
         text.find("Infinity") != std::string_view::npos;
}

}  // namespace

Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  return value;
}

std::string dump_json(const Json& value, JsonStyle style, bool ensure_ascii) {
  // nlohmann writes non-finite numbers as null; replace invalid UTF-8 rather
  // than throwing, so a stray byte in a CAD part name cannot lose a document.
  constexpr auto handler = Json::error_handler_t::replace;
  std::string text;
  switch (style) {
    case JsonStyle::Indent2:
      text = value.dump(2, ' ', ensure_ascii, handler);
      break;
    case JsonStyle::Indent1Sorted:
      text = sorted_keys(value).dump(1, ' ', ensure_ascii, handler);
      break;
    case JsonStyle::Indent1:
      text = value.dump(1, ' ', ensure_ascii, handler);
      break;
    case JsonStyle::Compact:
      text = value.dump(-1, ' ', ensure_ascii, handler);
      break;
  }
  if (!ensure_ascii || text.find('\x7f') == std::string::npos) return text;
  // The writer leaves DEL raw even in ASCII mode; it can only stand inside a
  // string, where its escape is what a reader expects.
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\x7f')
      out += "\\u007f";
    else
      out += c;
  }
  return out;
}

// The parser recurses once per nesting level; a document nested deeper than
// this is refused before it runs (as are the copies and walks that would
// recurse on it afterwards).
constexpr std::size_t kMaxJsonDepth = 512;

void check_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        throw JsonParseError("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

Json parse_json(std::string_view text) {
  check_nesting(text);
  try {
    if (has_non_finite_token(text)) return Json::parse(replace_non_finite_tokens(text));
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonParseError(std::string("invalid JSON: ") + e.what());
  } catch (const nlohmann::json::exception& e) {
    // A number past the range of a double ("1e400") and the like.
    throw JsonParseError(std::string("invalid JSON: ") + e.what());
  }
}

Json parse_json_keeping_non_finite(std::string_view text) {
  Json strict = parse_json(text);  // syntax and depth
  if (!has_non_finite_token(text)) return strict;
  std::vector<std::optional<double>> literals;
  const std::string replaced = replace_non_finite_tokens(text, &literals);
  std::size_t next = 0;
  // Outside strings every null value the parser meets is one of the
  // literals, met in text order.
  return Json::parse(replaced, [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::value && parsed.is_null() && next < literals.size()) {
      if (const auto& v = literals[next]) parsed = *v;
      ++next;
    }
    return true;
  });
}

Json read_json_file(const std::filesystem::path& path) {
  const std::string text = read_text_file(path);
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    throw JsonParseError(path.string() + ": " + e.what());
  }
}

void write_json_file(const std::filesystem::path& path, const Json& value, JsonStyle style) {
  write_text_atomic(path, dump_json(value, style) + "\n");
}

bool json_truthy(const Json& value) noexcept {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // nlohmann's empty() is false for every string, so a text is measured itself.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

Json error_dict(const KinemoraError& error) {
  Json out = Json::object();
  out["error"] = std::string(error.code());
  out["message"] = error.message();
  return out;
}

}  // namespace kinemora
