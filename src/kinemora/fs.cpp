/*
 * Whole-file reads, atomic writes and folder creation. The writers and make_directories first ask
 * guarded_location whether the path lies below a guarded folder; if so the work goes on with a
 * root and a path relative to it, otherwise with the path as given. write_text_atomic passes its
 * text as a single piece to write_atomic_in_pieces, so both kinds of write share the same steps.
 */
#include "kinemora/fs.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"


#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kinemora {

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  // A folder opens like a file but reads as nothing: it would pass for an empty file.
  std::error_code ec;
  // With `ec` a failed lookup does not throw; it counts as "no folder" and the read goes on.
  if (std::filesystem::is_directory(path, ec))
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(EISDIR));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return buffer.str();
}

void write_text_atomic(const std::filesystem::path& path, std::string_view content) {
  write_atomic_in_pieces(path, [&](const std::function<void(std::string_view)>& put) { put(content); });
}

void write_atomic_in_pieces(const std::filesystem::path& path,
                            const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
  if (const auto at = guarded_location(path)) {
    write_file_in_pieces_under(at->root, at->relative, produce);
    return;
  }
  // A bare name such as "plan.json" has no parent path, so the current folder is used.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  write_file_in_pieces_under(dir, path.filename().string(), produce);
}

void make_directories(const std::filesystem::path& path) {
  if (const auto at = guarded_location(path)) {
    make_directories_under(at->root, at->relative);
    return;
  }
  std::filesystem::create_directories(path);
}

std::string safe_file_stem(std::string_view name) {
  std::string out = replace_non_word_chars(name);
  return out.empty() ? "part" : out;
}

}  // namespace kinemora
