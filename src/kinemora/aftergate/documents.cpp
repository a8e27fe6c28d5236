#include "kinemora/aftergate/documents.hpp"

#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora::aftergate {

std::string json_document_text(const Json& value) { return dump_json(value, JsonStyle::Indent2, true); }

Json read_json_document(const std::filesystem::path& path) {
  const std::string bytes = read_text_file(path);
  if (!decode_utf8(bytes)) throw std::runtime_error(path.string() + ": not valid UTF-8");
  // The parser would step over a byte-order mark; a JSON text has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw JsonParseError(path.string() + ": starts with a byte-order mark");
  try {
    return parse_json(bytes);
  } catch (const JsonParseError& e) {
    throw JsonParseError(path.string() + ": " + e.what());
  }
}

}  // namespace kinemora::aftergate
