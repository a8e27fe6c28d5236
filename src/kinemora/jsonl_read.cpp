#include "kinemora/jsonl_read.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora {
namespace {

// Appends the value of one line when it is neither blank nor broken.
void take(std::string_view line, std::size_t line_no, std::vector<JsonlLine>& out) {
  const std::string trimmed = strip_utf8(line);
  if (trimmed.empty()) return;
  try {
    out.push_back({parse_json(trimmed), line_no});
  } catch (const JsonParseError&) {
  }
}

}  // namespace

std::vector<JsonlLine> read_jsonl(const std::filesystem::path& path, LineBreaks breaks) {
  std::vector<JsonlLine> out;
  if (!std::filesystem::is_regular_file(path)) return out;
  const std::string text = read_text_file(path);
  const auto decoded = decode_utf8(text);
  if (!decoded) throw std::runtime_error(path.string() + " is not valid UTF-8");
  if (breaks == LineBreaks::Unicode) {
    std::size_t line_no = 0;
    for (const auto line : split_lines_unicode(*decoded)) take(encode_utf8(line), ++line_no, out);
    return out;
  }
  std::size_t start = 0;
  std::size_t line_no = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    take(std::string_view(text).substr(start, end - start), ++line_no, out);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

}  // namespace kinemora
