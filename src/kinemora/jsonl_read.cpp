/*
 * Reads a whole file, cuts it into numbered lines by one of two rules, and passes every line
 * through one helper that drops blanks and parses the rest, so both rules treat broken lines
 * alike.
 */
#include "kinemora/jsonl_read.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora {
namespace {

// Appends the value of one line unless it is blank; a broken line is skipped
// or, with BadLines::Fail, reported with its place.
void take(std::string_view line, std::size_t line_no, std::vector<JsonlLine>& out, const std::filesystem::path& path,
          BadLines bad) {
  const std::string trimmed = strip_utf8(line);
  if (trimmed.empty()) return;
  try {
    out.push_back({parse_json(trimmed), line_no});
  } catch (const JsonParseError& e) {
    if (bad == BadLines::Fail)
      throw JsonParseError(path.string() + ", line " + std::to_string(line_no) + ": " + e.what());
  }
}

}  // namespace

std::vector<JsonlLine> read_jsonl(const std::filesystem::path& path, LineBreaks breaks, BadLines bad) {
  std::vector<JsonlLine> out;
  if (!std::filesystem::is_regular_file(path)) return out;
  const std::string text = read_text_file(path);
  // The whole text is decoded before any line is taken, so bad bytes throw in Basic mode too,
  // which then cuts the raw bytes.
  const auto decoded = decode_utf8(text);
  if (!decoded) throw std::runtime_error(path.string() + " is not valid UTF-8");
  if (breaks == LineBreaks::Unicode) {
    std::size_t line_no = 0;
    for (const auto line : split_lines_unicode(*decoded)) take(encode_utf8(line), ++line_no, out, path, bad);
    return out;
  }
  std::size_t start = 0;
  std::size_t line_no = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    take(std::string_view(text).substr(start, end - start), ++line_no, out, path, bad);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

}  // namespace kinemora
