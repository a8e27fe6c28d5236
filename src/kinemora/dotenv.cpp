/*
 * Finds the nearest settings file, parses it and copies its entries into the process environment.
 * load_dotenv_keys runs the whole sequence under one mutex: search, read, decode, parse, check,
 * then set. The flag beside the mutex records that a load was tried, and both are shared by all
 * callers in the process.
 */
#include "kinemora/dotenv.hpp"

#include <cstdlib>
#include <mutex>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora {
namespace {

std::mutex g_load_mutex;
bool g_loaded = false;

// Matches in any ASCII letter case, but needs a plain space straight after the word.
bool starts_with_export(std::u32string_view line) {
  constexpr std::u32string_view word = U"export ";
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char32_t c = line[i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != word[i]) return false;
  }
  return true;
}

std::u32string_view unquote(std::u32string_view value) {
  // The length test keeps a lone quote from counting as its own pair. Only one outer pair is
  // removed.
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == U'\'' || value.front() == U'"')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<std::filesystem::path> find_dotenv(const std::optional<std::filesystem::path>& start) {
  std::filesystem::path dir = std::filesystem::weakly_canonical(
      std::filesystem::absolute(start ? *start : std::filesystem::current_path()));
  while (true) {
    const std::filesystem::path candidate = dir / ".env";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The root is its own parent, which ends the climb.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::u32string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::u32string_view line : split_lines_unicode(text)) {
    line = strip_unicode(line);
    if (line.empty() || line.front() == U'#') continue;
    // 7 is the length of "export " with its space.
    if (starts_with_export(line)) line = lstrip_unicode(line.substr(7));
    // The first equals sign splits the line, so A=b=c gives key A and value b=c.
    const std::size_t eq = line.find(U'=');
    if (eq == std::u32string_view::npos) continue;
    const std::u32string_view key = strip_unicode(line.substr(0, eq));
    const std::u32string_view value = unquote(strip_unicode(line.substr(eq + 1)));
    if (key.empty()) continue;
    std::string key8 = encode_utf8(key);
    std::string value8 = encode_utf8(value);
    bool replaced = false;
    // A repeated key overwrites its entry in place: A=1, B=2, A=3 yields A=3, B=2.
    for (auto& entry : entries) {
      if (entry.first == key8) {
        entry.second = std::move(value8);
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(std::move(key8), std::move(value8));
  }
  return entries;
}

// The nullptr becomes an empty function, which the load takes as no filter.
void load_dotenv(bool override) { load_dotenv_keys(nullptr, override); }

void load_dotenv_keys(const std::function<bool(std::string_view key)>& allowed, bool override) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_loaded && !override) return;
  // Set before the search, so a missing or unreadable file also uses up the one load, and later
  // calls without `override` return at once.
  g_loaded = true;

  std::optional<std::filesystem::path> path;
  std::string bytes;
  try {
    path = find_dotenv();
    if (!path) return;
    bytes = read_text_file(*path);
  } catch (...) {
    return;  // a vanished working directory or an unreadable file: nothing to load
  }
  const std::optional<std::u32string> text = decode_utf8(bytes);
  if (!text) return;

  const auto entries = parse_dotenv(*text);
  // This pass is kept apart from the setting loop so that a bad entry throws while the environment
  // is still untouched. It also covers keys that `allowed` would refuse.
  for (const auto& [key, value] : entries) {
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      throw DotenvError(path->string() + ": the setting '" + key.substr(0, key.find('\0')) +
                        "' contains a NUL byte; remove it from the file");
    }
  }
  for (const auto& [key, value] : entries) {
    if (allowed && !allowed(key)) continue;
    if (!override && std::getenv(key.c_str()) != nullptr) continue;
    // The platform refuses names with '='; that ends the load like any failure.
    if (::setenv(key.c_str(), value.c_str(), 1) != 0) return;
  }
}

void reset_dotenv_for_tests() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  g_loaded = false;
}

}  // namespace kinemora
