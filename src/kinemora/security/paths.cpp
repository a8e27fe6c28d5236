#include "kinemora/security/paths.hpp"

#include <stdexcept>

namespace kinemora::security {
namespace {

namespace fs = std::filesystem;

// The component as the client's message shows it, quoted the way a Python
// programmer reads a text value.
std::string quoted(const std::string& text) {
  const bool single = text.find('\'') != std::string::npos;
  const bool dbl = text.find('"') != std::string::npos;
  const char quote = single && !dbl ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  return out + quote;
}

// Absolute against the working folder, links followed in the part that
// exists, ".." applied to what is resolved so far, the rest as written.
fs::path resolve(const fs::path& path) {
  fs::path out = fs::weakly_canonical(fs::absolute(path));
  // An empty or "." last component leaves a trailing separator.
  while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Whether `inner` is `outer` or lies below it, by whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

fs::path safe_join(const fs::path& base, const std::vector<std::optional<std::string>>& parts) {
  const fs::path base_resolved = resolve(base);
  fs::path candidate = base_resolved;
  for (const auto& part : parts) {
    if (!part) continue;
    const fs::path p(*part);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
      throw std::invalid_argument("absolute path component not allowed: " + quoted(*part));
    candidate /= p;
  }
  candidate = resolve(candidate);
  if (!is_within(candidate, base_resolved)) throw std::invalid_argument("path escapes the base directory");
  return candidate;
}

}  // namespace kinemora::security
