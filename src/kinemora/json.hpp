#pragma once
// The project's one JSON layer, over nlohmann ordered_json (key order kept).
//
// Writing always gives valid JSON: a non-finite number becomes null. Reading
// tolerates the NaN / Infinity / -Infinity tokens older files may hold (they
// read as null). Four layouts: indent 2 (the default for documents), indent 1
// with keys sorted at every level, indent 1 in insertion order, and compact.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kinemora {

class KinemoraError;

using Json = nlohmann::ordered_json;

enum class JsonStyle {
  Indent2,        // documents: review, manifests, reports
  Indent1Sorted,  // prior tables, harvested catalog
  Indent1,        // retrieval indexes: keys in insertion order
  Compact,        // job manifest, preview spec
};

// Serialises `value` in `style`: UTF-8 text by default; with `ensure_ascii`,
// every character of a string or key outside printable ASCII (non-ASCII code
// points and DEL) is written as a \uXXXX escape (a surrogate pair above
// U+FFFF), so the text is pure ASCII (the form stored files were written in).
// Invalid UTF-8 in a string is replaced by U+FFFD, never thrown.
std::string dump_json(const Json& value, JsonStyle style = JsonStyle::Indent2, bool ensure_ascii = false);

// Parses text; throws JsonParseError (std::runtime_error) with the parser's
// position on malformed input, for a number past the range of a double
// ("1e400"), and for arrays and objects nested deeper than 512 levels (checked
// before the recursive parser runs). Bare NaN/Infinity tokens read as null.
Json parse_json(std::string_view text);

// Reads and parses a file; the error message names the file.
Json read_json_file(const std::filesystem::path& path);

// Writes `value` to `path` atomically (temporary file in the same folder, then
// rename), with a trailing newline.
void write_json_file(const std::filesystem::path& path, const Json& value,
                     JsonStyle style = JsonStyle::Indent2);

// A copy with every object's keys sorted, recursively.
Json sorted_keys(const Json& value);

// The truth of a value as a JSON document means it: null, false, 0, "", []
// and {} are false; everything else is true (a NaN number among them).
bool json_truthy(const Json& value) noexcept;

// An error's JSON form: {"error": code, "message": message}, in that order.
Json error_dict(const KinemoraError& error);

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kinemora
