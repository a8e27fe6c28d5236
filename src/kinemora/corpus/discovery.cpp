/*
 * Finds URDF files below a folder, maps mesh references to files on disk, and reads robot metadata
 * from the HTML table rows of a readme. Mesh lookup works on paths split into components, so a
 * reference is vetted and its candidate locations are listed before any of them is probed on disk.
 * File-system failures surface as empty, shortened or absent results, not as messages.
 */
#include "kinemora/corpus/discovery.hpp"

#include <algorithm>
#include <system_error>

#include "kinemora/corpus/description_file.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {

namespace fs = std::filesystem;

namespace {

// The suffix of a final name component: from its last dot, when that dot is
// neither the first nor the last character.
std::string_view name_suffix(std::string_view name) {
  const auto dot = name.rfind('.');
  // "arm.v2.urdf" gives ".urdf", but ".urdf" and "arm." give nothing, so find_urdf_files passes
  // over a file named just ".urdf".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// A lexical path: absolute or not, and its components without "" and ".".
struct LexicalPath {
  bool absolute = false;
  std::vector<std::string> parts;

  static LexicalPath of(std::string_view text) {
    LexicalPath p;
    p.absolute = !text.empty() && text.front() == '/';
    p.append(text);
    return p;
  }
  void append(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto slash = std::min(text.find('/', start), text.size());
      const auto part = text.substr(start, slash - start);
      // ".." is kept as an ordinary component and never folded away, which lets resolve_mesh
      // recognise a climbing reference.
      if (!part.empty() && part != ".") parts.emplace_back(part);
      start = slash + 1;
    }
  }
  LexicalPath parent() const {
    LexicalPath p = *this;
    if (!p.parts.empty()) p.parts.pop_back();
    return p;
  }
  LexicalPath joined(const std::vector<std::string>& more) const {
    LexicalPath p = *this;
    p.parts.insert(p.parts.end(), more.begin(), more.end());
    return p;
  }
  fs::path path() const {
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "/" : "") + parts[i];
    // A relative path without components is the working folder; an empty fs::path would not name
    // it.
    return text.empty() ? fs::path(".") : fs::path(text);
  }
  // Within `root` (both absolute, lexically).
  bool below(const LexicalPath& root) const {
    // Whole components are compared, so "/data/set2" is not below "/data/set", while a path is
    // below itself. The size test must come first, since std::equal reads as many parts as the
    // root has.
    return parts.size() >= root.parts.size() && std::equal(root.parts.begin(), root.parts.end(), parts.begin());
  }
};

LexicalPath absolute_lexical(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return LexicalPath::of(ec ? path.string() : absolute.string());
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

}  // namespace

std::vector<fs::path> find_urdf_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  // Links to folders are not descended into by default, though a link to a regular file still
  // counts, because is_regular follows it.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    const fs::path& path = it->path();
    if (ascii_lower(name_suffix(path.filename().string())) == ".urdf" && is_regular(path)) found.push_back(path);
    it.increment(ec);  // unreadable folders are skipped; any other listing error ends the walk
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<fs::path> resolve_mesh(const fs::path& urdf_path, std::optional<std::string_view> mesh_file,
                                     const std::optional<fs::path>& root) {
  if (!mesh_file || mesh_file->empty()) return std::nullopt;
  std::string_view text = *mesh_file;
  std::optional<std::string> package;
  std::string_view rest = text;
  constexpr std::string_view kScheme = "package://";
  if (text.substr(0, kScheme.size()) == kScheme) {
    const auto slash = text.find('/', kScheme.size());
    if (slash != std::string_view::npos && slash > kScheme.size()) {
      package = std::string(text.substr(kScheme.size(), slash - kScheme.size()));
      rest = text.substr(slash + 1);
      rest = rest.substr(0, std::min(rest.find('\n'), rest.size()));  // '.' stops at a line break
    }
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  // Leading slashes are gone by now, so an absolute reference is also looked up relative to the
  // searched folders.
  const LexicalPath rest_path = LexicalPath::of(rest);
  std::vector<std::string> package_rest;
  if (package) {
    package_rest = LexicalPath::of(*package).parts;
    package_rest.insert(package_rest.end(), rest_path.parts.begin(), rest_path.parts.end());
  }
  // A reference that climbs out of the folders searched is refused outright.
  const auto climbs = [](const std::vector<std::string>& parts) {
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
  };
  if (climbs(rest_path.parts) || climbs(package_rest)) return std::nullopt;

  std::optional<LexicalPath> root_lexical;
  fs::path root_real;
  if (root) {
    root_lexical = absolute_lexical(*root);
    std::error_code ec;
    root_real = fs::canonical(*root, ec);
    // A root that cannot be resolved, such as a missing one, lets no mesh resolve.
    if (ec) return std::nullopt;
  }
  const auto allowed = [&](const LexicalPath& candidate) {
    if (!root_lexical) return true;
    // Two tests: the path as written must lie below the root, and so must its real location. A
    // link inside the root that points outside passes the first and fails the second.
    if (!absolute_lexical(candidate.path()).below(*root_lexical)) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(candidate.path(), ec);
    return !ec && LexicalPath::of(real.string()).below(LexicalPath::of(root_real.string()));
  };

  std::vector<LexicalPath> candidates;
  LexicalPath folder = LexicalPath::of(urdf_path.string()).parent();
  // Covers the URDF's own folder and at most five ancestors.
  for (int i = 0; i < 6; ++i) {
    candidates.push_back(folder.joined(rest_path.parts));
    if (package) {
      candidates.push_back(folder.joined(package_rest));
      candidates.push_back(folder.parent().joined(package_rest));
    }
    if (folder.parts.empty()) break;  // the working folder or '/' has no ancestor
    folder = folder.parent();
  }
  for (const LexicalPath& candidate : candidates) {
    // The cheap file test runs first, so links are resolved only for files that exist. A refused
    // candidate does not end the search, and the path returned is the one built here, with its
    // links unresolved.
    if (is_regular(candidate.path()) && allowed(candidate)) return candidate.path();
  }
  return std::nullopt;
}

std::string strip_tags(std::string_view s) {
  // At least one character is needed between the brackets, so "<>" stays; removed tags leave no
  // space behind, and "a<br>b" becomes "ab".
  static const Regex kTag("<[^>]+>");
  return strip_utf8(kTag.sub(s, ""));
}

OrderedMap<ReadmeEntry> parse_readme_metadata(const fs::path& readme) {
  OrderedMap<ReadmeEntry> out;
  const DescriptionText file = read_description_file(readme);
  if (!file.error.empty()) return out;
  std::string text;
  text.reserve(file.text.size());
  for (std::size_t i = 0; i < file.text.size(); ++i) {  // CR LF and CR read as LF
    if (file.text[i] == '\r') {
      text += '\n';
      if (i + 1 < file.text.size() && file.text[i + 1] == '\n') ++i;
    } else {
      text += file.text[i];
    }
  }
  // The cells must follow each other without whitespace or attributes in the tags, or the row is
  // not matched; dot_all lets a cell's content span lines.
  static const Regex kRow(
      "<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>",
      RegexFlags::unicode | RegexFlags::dot_all);
  static const Regex kLink("href=\"([^\"]+)\"");
  for (const RegexMatch& row : kRow.find_all(text)) {
    const ReadmeEntry entry{strip_tags(row.group(1)), strip_tags(row.group(2)), strip_tags(row.group(4)),
                            strip_tags(row.group(5))};
    // The third cell supplies the keys: each link in it gets the same entry, a row without links
    // adds nothing, and a repeated link takes the later row's entry.
    for (const RegexMatch& link : kLink.find_all(row.group(3))) {
      std::string key(link.group(1));
      std::replace(key.begin(), key.end(), '\\', '/');
      out[key] = entry;
    }
  }
  return out;
}

std::optional<std::string> mesh_format(std::optional<std::string_view> fname) {
  if (!fname || fname->empty()) return std::nullopt;
  // Cutting at the last slash keeps a dot in a folder name out of it: "v1.2/base" has no format,
  // while "meshes/Base.STL" gives "stl".
  const auto slash = fname->rfind('/');
  const std::string_view name = slash == std::string_view::npos ? *fname : fname->substr(slash + 1);
  const std::string_view suffix = name_suffix(name);
  if (suffix.empty()) return std::nullopt;
  return encode_utf8(lower_unicode(decode_utf8_lossy(suffix.substr(1))));
}

}  // namespace kinemora::corpus
