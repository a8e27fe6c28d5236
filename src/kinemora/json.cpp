#include "kinemora/json.hpp"
#include "kinemora/json_pieces.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json_non_finite.hpp"

namespace kinemora {
namespace {

// Replaces bare NaN, Infinity and -Infinity tokens outside strings by null so
// nlohmann's strict parser accepts files written by tools that emit them.
// With `nulls`, every null of the result is listed in document order: the
// number a token stood for, or nothing for a null of the text itself.
std::string replace_non_finite_tokens(std::string_view text, std::vector<std::optional<double>>* nulls = nullptr) {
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
    auto token = [&](std::size_t size, double value) {
      out += "null";
      i += size;
      if (nulls) nulls->push_back(value);
    };
    if (starts("NaN")) {
      token(3, std::numeric_limits<double>::quiet_NaN());
    } else if (starts("-Infinity")) {
      token(9, -std::numeric_limits<double>::infinity());
    } else if (starts("Infinity")) {
      token(8, std::numeric_limits<double>::infinity());
    } else if (nulls && starts("null")) {
      out += "null";
      i += 4;
      nulls->push_back(std::nullopt);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The document builder with the nulls that stood for numbers put back.
class NonFiniteDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  NonFiniteDomBuilder(Json& root, const std::vector<std::optional<double>>& nulls)
      : json_sax_dom_parser(root, true), nulls_(nulls) {}
  bool null() {
    const std::size_t at = next_++;
    if (at < nulls_.size() && nulls_[at]) return number_float(*nulls_[at], {});
    return json_sax_dom_parser::null();
  }

 private:
  const std::vector<std::optional<double>>& nulls_;
  std::size_t next_ = 0;
};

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

namespace {

// Gathers the serializer's characters (it writes them one or a few at a
// time) into pieces of kPiece bytes for `put`, the last one at flush.
class PieceWriter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  PieceWriter(const std::function<void(std::string_view)>& put, bool escape_del) : put_(put), escape_del_(escape_del) {
    buffer_.reserve(kPiece);
  }
  void write_character(char c) override {
    if (escape_del_ && c == '\x7f') {
      write_characters("\\u007f", 6);
      return;
    }
    buffer_.push_back(c);
    if (buffer_.size() >= kPiece) flush();
  }
  void write_characters(const char* s, std::size_t length) override {
    for (std::size_t i = 0; i < length;) {
      if (escape_del_ && s[i] == '\x7f') {
        buffer_.append("\\u007f");
        ++i;
      } else {
        std::size_t run = i;
        while (run < length && !(escape_del_ && s[run] == '\x7f')) ++run;
        buffer_.append(s + i, run - i);
        i = run;
      }
      if (buffer_.size() >= kPiece) flush();
    }
  }
  void flush() {
    if (!buffer_.empty()) put_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  const std::function<void(std::string_view)>& put_;
  const bool escape_del_;
  std::string buffer_;
};

}  // namespace

void dump_json_in_pieces(const Json& value, const std::function<void(std::string_view)>& put, JsonStyle style,
                         bool ensure_ascii) {
  // As dump_json: non-finite numbers as null, invalid UTF-8 replaced, DEL
  // escaped in ASCII mode.
  constexpr auto handler = Json::error_handler_t::replace;
  const auto writer = std::make_shared<PieceWriter>(put, ensure_ascii);
  nlohmann::detail::serializer<Json> serializer(writer, ' ', handler);
  switch (style) {
    case JsonStyle::Indent2:
      serializer.dump(value, true, ensure_ascii, 2);
      break;
    case JsonStyle::Indent1Sorted:
      serializer.dump(sorted_keys(value), true, ensure_ascii, 1);
      break;
    case JsonStyle::Indent1:
      serializer.dump(value, true, ensure_ascii, 1);
      break;
    case JsonStyle::Compact:
      serializer.dump(value, false, ensure_ascii, 0);
      break;
  }
  writer->flush();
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

// The parser's description without its internal tag
// ("[json.exception.parse_error.101] "): what a person reads is the position
// and the fault ("invalid JSON: parse error at line 3, column 7: syntax error
// while parsing value - ...").
namespace {

std::string parser_reason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

}  // namespace

Json parse_json(std::string_view text) {
  check_nesting(text);
  try {
    if (has_non_finite_token(text)) return Json::parse(replace_non_finite_tokens(text));
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Syntax, and a number past the range of a double ("1e400") and the like.
    throw JsonParseError("invalid JSON: " + parser_reason(e));
  }
}

Json parse_json_non_finite(std::string_view text) {
  check_nesting(text);
  std::vector<std::optional<double>> nulls;
  const std::string replaced = replace_non_finite_tokens(text, &nulls);
  Json root;
  NonFiniteDomBuilder builder(root, nulls);
  try {
    Json::sax_parse(replaced, &builder);
  } catch (const nlohmann::json::exception& e) {
    throw JsonParseError("invalid JSON: " + parser_reason(e));
  }
  return root;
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
