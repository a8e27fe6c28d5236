#pragma once
// The JSON documents of the after-gate tools, written and read one way.
#include <filesystem>
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::aftergate {

// The one layout they are written in: keys in the value's order, indent 2,
// every character outside printable ASCII as a lower-case \u escape
// (surrogate pairs above U+FFFF), no line feed after the last brace.
std::string json_document_text(const Json& value);

// A whole file as strict UTF-8 JSON. Throws std::runtime_error naming the
// file when it cannot be read or is not UTF-8, JsonParseError naming it when
// the text is not JSON; a leading byte-order mark is not JSON.
Json read_json_document(const std::filesystem::path& path);

}  // namespace kinemora::aftergate
