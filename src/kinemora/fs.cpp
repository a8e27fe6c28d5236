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
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return buffer.str();
}

void write_text_atomic(const std::filesystem::path& path, std::string_view content) {
  if (const auto at = guarded_location(path)) {
    write_file_under(at->root, at->relative, content);
    return;
  }
  // Outside a guarded folder the target's own folder is trusted: the write is
  // resolved below it.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  write_file_under(dir, path.filename().string(), content);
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
