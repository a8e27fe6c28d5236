#pragma once
// File helpers shared by every writer: whole-file reads and atomic writes.
#include <filesystem>
#include <string>
#include <string_view>

namespace kinemora {

// Reads a whole file as bytes; throws std::runtime_error naming the path when
// it cannot be opened or read.
std::string read_text_file(const std::filesystem::path& path);

// Writes `content` to `path` so that readers see either the old file or the
// whole new one: a temporary file in the same folder is written, flushed and
// renamed over the target. The folder must exist. Throws std::runtime_error
// naming the path on failure and leaves no temporary file behind.
void write_text_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace kinemora
