#pragma once
// File helpers shared by every writer: whole-file reads, atomic writes and
// the one rule that turns a name into a file-name stem.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kinemora {

// Reads a whole file as bytes; throws std::runtime_error naming the path when
// it cannot be opened or read, or is a folder.
std::string read_text_file(const std::filesystem::path& path);

// Writes `content` to `path` so that readers see either the old file or the
// whole new one: a temporary file in the same folder (a short name of its
// own, so a target name of up to 255 bytes can be written) is written,
// flushed and renamed over the target; a symbolic link at the target is
// replaced, never written through. The folder must exist. Below a guarded
// folder (GuardedFolder, safe_path.hpp) the path is resolved inside that
// folder and a sub-folder linked out of it is refused with UnsafePathError.
// Throws std::runtime_error naming the path on failure and leaves no
// temporary file behind.
void write_text_atomic(const std::filesystem::path& path, std::string_view content);
// The same for content produced in pieces (safe_path.hpp ByteSink): the
// sink appends to the temporary file, so large files are never held whole.
void write_atomic_in_pieces(const std::filesystem::path& path,
                            const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// Creates the folder `path` and its missing parents. Below a guarded folder
// they are created and entered inside it (make_directories_under), so a
// planted link out of it is refused with UnsafePathError naming the entry.
void make_directories(const std::filesystem::path& path);

// A name made safe as one file-name component, used for every mesh file a part
// gives (visual and collision alike): Unicode letters and numbers, '_' and '-'
// stay; every other code point (path separators, dots, spaces, controls) and
// every invalid UTF-8 byte becomes '_'; an empty result is "part". Names made
// only of kept characters are unchanged, and the result can never name a
// parent or sibling folder.
std::string safe_file_stem(std::string_view name);

}  // namespace kinemora
