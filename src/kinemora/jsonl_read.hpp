#pragma once
// The one reader of the JSON Lines logs and corpora (conversion, correction,
// upload logs): fail-soft about lines, strict about the file.
//
// read_jsonl(path, breaks): a path that names no regular file (absent, a
// folder) reads as no lines. Otherwise the file is read whole and must be
// valid UTF-8 (else std::runtime_error naming the file; an unreadable file
// throws too). It is split into lines (Basic: LF, CR and CR LF; Unicode:
// also VT, FF, FS, GS, RS, NEL, U+2028 and U+2029), each line is stripped of
// Unicode white space, and blank lines and lines that do not parse as JSON
// (a half-written last line of a log being appended to, say) are skipped
// without a message. Every other line gives its value, whatever its JSON
// type, with its 1-based line number. Bare NaN / Infinity tokens read as null.
// Reads only, takes no lock: writers may append meanwhile.
//
// With BadLines::Fail (tables built offline, where a broken line is a fault
// of the table rather than a write in progress) a line that does not parse
// throws JsonParseError naming the file and the line number instead.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora {

enum class LineBreaks { Basic, Unicode };
enum class BadLines { Skip, Fail };

struct JsonlLine {
  Json value;
  std::size_t line_no = 0;
};

std::vector<JsonlLine> read_jsonl(const std::filesystem::path& path, LineBreaks breaks = LineBreaks::Basic,
                                  BadLines bad = BadLines::Skip);

}  // namespace kinemora
