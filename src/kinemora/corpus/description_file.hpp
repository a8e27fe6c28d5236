#pragma once
// Reading one harvested robot-description file as text, the way every corpus
// reader does: the whole file as UTF-8, every byte that is not part of a
// valid UTF-8 sequence dropped (never replaced), so a stray Latin-1 byte in a
// comment or name cannot make a file unreadable.
//
// Only regular files are read (a FIFO or device is refused without blocking)
// and never more than kMaxDescriptionBytes: harvested corpora are untrusted,
// and a description file is text of at most a few megabytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kinemora::corpus {

inline constexpr std::uintmax_t kMaxDescriptionBytes = 64u * 1024u * 1024u;

struct DescriptionText {
  std::string text;   // valid UTF-8 when `error` is empty
  std::string error;  // why the file could not be read; empty on success
};

// Reads `path`. A failure to open or read gives `error` in the form
// "[Errno <n>] <description>: '<path>'" (as Python's OSError prints), or
// "not a regular file: '<path>'" / "larger than <cap> bytes: '<path>'".
DescriptionText read_description_file(const std::filesystem::path& path,
                                      std::uintmax_t max_bytes = kMaxDescriptionBytes);

// `bytes` with every byte that starts no valid UTF-8 sequence dropped
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::string drop_invalid_utf8(std::string_view bytes);

}  // namespace kinemora::corpus
