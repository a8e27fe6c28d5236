/*
 * Works out which licence covers a file or package and whether it is permissive, from licence
 * texts, package.xml declarations, a corpus manifest and assets already recorded. classify_license
 * maps a name to a class and serves both the text detection and the package lookup. find_license
 * and declared_package_license climb the folders through walk_up and take the nearest answer,
 * while the last two functions build lookup maps by folder or package name. XML and JSON files
 * that cannot be read or parsed are passed over.
 */
#include "kinemora/corpus/licence.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "kinemora/corpus/asset_record.hpp"
#include "kinemora/corpus/catalog_sniff.hpp"
#include "kinemora/corpus/description_file.hpp"
#include "kinemora/corpus/xml_tree.hpp"
#include "kinemora/json.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {

namespace fs = std::filesystem;

namespace {

// Needles must be lower case, since classify_license lowers the text before searching.
constexpr std::array<std::u32string_view, 10> kPermissive = {U"mit", U"bsd",       U"apache", U"mpl-2.0",   U"isc",
                                                             U"zlib", U"unlicense", U"cc0",    U"clear bsd", U"boost"};
// "lgpl" and "agpl" need entries of their own: "gpl" does not match inside them because a letter
// stands before it.
constexpr std::array<std::u32string_view, 12> kNonPermissive = {
    U"nc",     U"non-commercial", U"noncommercial", U"gpl",      U"lgpl",        U"agpl",
    U"nvidia", U"nasa",           U"cc-by-sa",      U"cc-by-nc", U"proprietary", U"cc-by-nd"};
// Whole file names in lower case, compared with the lowered entry name: "LICENSE.md" matches,
// "LICENSE-MIT" does not.
constexpr std::array<std::string_view, 5> kLicenseFiles = {"license", "license.txt", "license.md", "copying",
                                                           "licence"};

struct BodyRow {
  std::string_view needle;
  std::string_view name;
  std::string_view license_class;
};
// The first row whose needle occurs wins, so order matters. The LGPL text also names the GNU
// General Public License and must be tried before the GPL row; "nvidia" stands last so that a mere
// mention does not override a recognised licence text.
constexpr std::array<BodyRow, 12> kLicenseBody = {{
    {"apache license", "Apache-2.0", "permissive"},
    {"permission is hereby granted, free of charge", "MIT", "permissive"},
    {"redistribution and use in source and binary", "BSD", "permissive"},
    {"mozilla public license", "MPL-2.0", "permissive"},
    {"gnu lesser general public", "LGPL", "nonpermissive"},
    {"gnu general public license", "GPL", "nonpermissive"},
    {"gnu affero general public", "AGPL", "nonpermissive"},
    {"creative commons attribution-noncommercial", "CC-BY-NC", "nonpermissive"},
    {"creative commons attribution-sharealike", "CC-BY-SA", "nonpermissive"},
    {"creative commons attribution 4.0", "CC-BY-4.0", "permissive"},
    {"nasa open source agreement", "NASA-1.3", "nonpermissive"},
    {"nvidia", "NVIDIA", "nonpermissive"},
}};

bool is_word_char(char32_t c) { return is_unicode_letter_or_number(c); }

// Whether `needle` stands in `text` as a word of its own: nothing alphanumeric
// before it, and after it the end, a non-alphanumeric character, or a
// version written straight on ("gplv3", "apache2").
bool holds_word(std::u32string_view text, std::u32string_view needle) {
  // A rejected hit does not end the search: in "mitigated mit" the first "mit" runs on into a
  // letter, and the one at position 10 is accepted.
  for (auto pos = text.find(needle); pos != std::u32string_view::npos; pos = text.find(needle, pos + 1)) {
    if (pos > 0 && is_word_char(text[pos - 1])) continue;
    const std::size_t end = pos + needle.size();
    if (end == text.size() || !is_word_char(text[end])) return true;
    const char32_t next = text[end];
    if (next >= U'0' && next <= U'9') return true;
    // A "v" counts as a version mark only with a digit behind it, so "gplv3" matches "gpl" but
    // "gplvx" does not.
    if (next == U'v' && end + 1 < text.size() && text[end + 1] >= U'0' && text[end + 1] <= U'9') return true;
  }
  return false;
}

std::string lower(std::string_view text) { return encode_utf8(lower_unicode(decode_utf8_lossy(text))); }

// walk_up compares paths for equality, so a trailing slash left in place would keep it from
// recognising its stop folder.
fs::path normalised(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.empty() && !n.has_filename() && n != n.root_path()) n = n.parent_path();  // "a/b/" -> "a/b"
  return n;
}

// The error-code overload makes a missing or inaccessible path answer false instead of throwing;
// is_folder does the same.
bool is_regular_path(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

// The folders from the folder of `start` up to `stop` (inclusive, compared
// lexically) or the top of the path.
template <class Visit>
void walk_up(const fs::path& start, const fs::path& stop, Visit&& visit) {
  const fs::path top = normalised(stop);
  // A start that is not an existing folder is treated as a file, and the walk begins at its
  // parent.
  fs::path current = normalised(is_folder(start) ? start : start.parent_path());
  while (true) {
    if (visit(current)) return;
    // Tested after the visit, so the stop folder is visited as well. If `start` does not lie under
    // `stop`, the climb ends at the root or, for a relative path, at the empty path: "a/b" visits
    // "a/b", "a" and "".
    if (current == top || current.empty() || current.parent_path() == current) return;
    current = current.parent_path();
  }
}

std::optional<XmlTree> parse_xml_file(const fs::path& path) {
  const DescriptionText file = read_description_file(path);
  if (!file.error.empty()) return std::nullopt;
  XmlParseResult parsed = parse_xml(file.text);
  return std::move(parsed.tree);
}

}  // namespace

// Restrictive words are tried first, so a mixed statement such as "MIT and GPL" is nonpermissive.
// Blank text and text without any known word are unknown.
std::string classify_license(std::string_view text) {
  const std::u32string t = lower_unicode(strip_unicode(decode_utf8_lossy(text)));
  if (t.empty()) return "unknown";
  for (auto needle : kNonPermissive)
    if (holds_word(t, needle)) return "nonpermissive";
  for (auto needle : kPermissive)
    if (holds_word(t, needle)) return "permissive";
  return "unknown";
}

LicenseLabel detect_license_text(std::string_view text) {
  if (text.empty()) return {"", "unknown", ""};
  // Longer names precede their own prefixes in the alternation, so "BSD-3-Clause" is captured
  // whole rather than as "BSD". The pattern is compiled once, on first use.
  static const Regex kSpdx(
      "\\b(apache[- ]?2\\.0|bsd[- ]?3[- ]?clause|bsd[- ]?2[- ]?clause|bsd|mit|mpl[- ]?2\\.0|gpl[- ]?3\\.0|"
      "gpl[- ]?2\\.0|lgpl[- ]?3\\.0|agpl[- ]?3\\.0|cc0|cc[- ]?by[- ]?nc[- ]?sa|cc[- ]?by[- ]?sa|cc[- ]?by[- ]?4\\.0|"
      "isc|unlicense|nasa[- ]?1\\.3)\\b",
      RegexFlags::unicode | RegexFlags::ignore_case);
  // An identifier found anywhere in the text takes precedence over the body phrases below. The
  // name keeps the spelling of the text, so "mit" stays in lower case.
  if (const auto m = kSpdx.search(text)) {
    const std::string name(m->group(1));
    return {name, classify_license(name), ""};
  }
  const std::string lowered = lower(text);
  for (const BodyRow& row : kLicenseBody) {
    if (lowered.find(row.needle) == std::string::npos) continue;
    std::string name(row.name);
    if (name == "BSD") {
      // The three-clause text also contains the binary-form wording, so the clause found only
      // there must be tested first. With neither phrase the name stays "BSD".
      if (lowered.find("neither the name") != std::string::npos)
        name = "BSD-3-Clause";
      else if (lowered.find("redistributions in binary form") != std::string::npos)
        name = "BSD-2-Clause";
    }
    return {name, std::string(row.license_class), ""};
  }
  return {"", "unknown", ""};
}

std::string first_meaningful_line(std::string_view text) {
  const std::u32string decoded = decode_utf8_lossy(text);
  for (std::u32string_view line : split_lines_unicode(decoded)) {
    const std::u32string_view s = strip_unicode(line);
    // Skips very short lines and those opening like rulers or bullets; the size test also protects
    // front() from an empty line. The cut at 60 counts code points, so no character is split.
    if (s.size() > 3 && s.front() != U'=' && s.front() != U'-' && s.front() != U'*')
      return encode_utf8(s.substr(0, 60));
  }
  return "";
}

// Folds "\r\n" and a lone "\r" into "\n" before cutting, so a Windows line ending counts as one
// character towards max_chars. An unreadable file gives "".
std::string read_licence_text(const fs::path& path, std::size_t max_chars) {
  const DescriptionText file = read_description_file(path);
  if (!file.error.empty()) return "";
  std::string text;
  text.reserve(file.text.size());
  for (std::size_t i = 0; i < file.text.size(); ++i) {
    if (file.text[i] == '\r') {
      text += '\n';
      if (i + 1 < file.text.size() && file.text[i + 1] == '\n') ++i;
    } else {
      text += file.text[i];
    }
  }
  text.resize(utf8_prefix(text, max_chars).size());
  return text;
}

// The nearest folder holding a licence file decides, even if its text is not recognised; folders
// further up are then not consulted.
LicenseLabel find_license(const fs::path& start, const fs::path& repo_root) {
  std::optional<LicenseLabel> found;
  walk_up(start, repo_root, [&](const fs::path& folder) {
    if (!is_folder(folder.empty() ? fs::path(".") : folder)) return false;
    std::vector<fs::path> entries;
    // walk_up may hand over an empty path for the current folder. It is listed as ".", and the
    // bare file names are kept so that no "./" reaches the label.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder))
      entries.push_back(folder.empty() ? entry.path().filename() : entry.path());
    // Directory order is unspecified; sorting fixes which file wins when a folder has several.
    // Upper case sorts before lower case, and "COPYING" before "LICENSE".
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& entry : entries) {
      const std::string name = ascii_lower(entry.filename().string());
      if (std::find(kLicenseFiles.begin(), kLicenseFiles.end(), name) == kLicenseFiles.end()) continue;
      if (!is_regular_path(entry)) continue;
      const std::string text = read_licence_text(entry);
      LicenseLabel label = detect_license_text(text);
      // An unrecognised text is labelled with its first meaningful line and class "unknown"; an
      // empty or unreadable file becomes "see-file".
      if (label.name.empty()) {
        label.name = first_meaningful_line(text);
        if (label.name.empty()) label.name = "see-file";
      }
      label.file = entry.generic_string();
      found = std::move(label);
      return true;
    }
    return false;
  });
  return found ? *found : LicenseLabel{"unknown", "unknown", ""};
}

std::optional<LicenseLabel> declared_package_license(const fs::path& start, const fs::path& stop) {
  std::optional<LicenseLabel> found;
  walk_up(start, stop, [&](const fs::path& folder) {
    const fs::path package = folder / "package.xml";
    if (!is_regular_path(package)) return false;
    const auto tree = parse_xml_file(package);
    if (!tree) return false;
    const XmlElement* license = tree->first_child(tree->root(), "license");
    if (!license || !license->text) return false;
    const std::string name = strip_utf8(*license->text);
    const std::string license_class = classify_license(name);
    if (license_class == "unknown") return false;
    found = LicenseLabel{name, license_class, package.generic_string()};
    return true;
  });
  return found;
}

std::map<std::string, LicenseLabel> load_license_manifest(const fs::path& root) {
  std::map<std::string, LicenseLabel> out;
  const fs::path manifest = root / "manifest.json";
  if (!is_regular_path(manifest)) return out;
  const DescriptionText file = read_description_file(manifest);
  if (!file.error.empty()) return out;
  Json doc;
  try {
    doc = parse_json(file.text);
  } catch (const std::exception&) {
    return out;
  }
  if (!doc.is_object()) return out;
  const auto repos = doc.find("repos");
  if (repos == doc.end() || !repos->is_array()) return out;
  // Returns nothing both for a missing key and for a value that is not text; the license_class
  // check below needs contains() to tell the two apart.
  const auto text_of = [](const Json& entry, const char* key) -> std::optional<std::string> {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const Json& entry : *repos) {
    if (!entry.is_object()) continue;
    const auto dest = text_of(entry, "dest");
    const auto license = text_of(entry, "license");
    std::optional<std::string> license_class = text_of(entry, "license_class");
    if (!license_class && entry.contains("license_class")) continue;  // present but not text
    if (!license_class) license_class = "unknown";
    // A missing class was just set to "unknown", so such entries are dropped here too. When two
    // entries share a "dest", the later one replaces the earlier.
    if (!dest || dest->empty() || !license || license->empty() || *license_class == "unknown") continue;
    out[*dest] = LicenseLabel{*license, *license_class, "manifest.json"};
  }
  return out;
}

// Links package names to licences in two steps: recorded robots give the permissive licence of
// each (source, repo) pair, then every package.xml under such a pair's folder lends its package
// name to that licence.
std::map<std::string, PackageLicense> known_package_licenses(const fs::path& datasets_dir,
                                                             const std::vector<AssetRecord>& existing) {
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> verified;
  for (const AssetRecord& r : existing) {
    // try_emplace keeps the first record of a pair, so the order of `existing` decides when
    // records of one repo disagree.
    if (r.kind == "robot" && r.license_class == "permissive" && r.source != "urdf_files_dataset")
      verified.try_emplace({r.source, r.repo}, r.license, r.license_class);
  }
  std::map<std::string, PackageLicense> out;
  if (!is_folder(datasets_dir)) return out;
  std::vector<fs::path> packages;
  std::error_code ec;
  fs::recursive_directory_iterator it(datasets_dir, fs::directory_options::skip_permission_denied, ec);
  // An error while advancing ends the scan quietly, and the packages found so far are still used.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "package.xml") packages.push_back(it->path());
  }
  // Sorted so that, when two packages share a name, the first path wins on every run whatever the
  // directory order.
  std::sort(packages.begin(), packages.end());
  for (const fs::path& package : packages) {
    const fs::path rel = package.lexically_relative(datasets_dir);
    std::vector<std::string> parts;
    for (const auto& part : rel) parts.push_back(part.string());
    // The first two path parts are source and repo: "s/r/pkg/package.xml" looks up (s, r). A
    // package.xml directly in datasets_dir has only one part and is skipped.
    if (parts.size() < 2 || parts.front() == "..") continue;
    const auto hit = verified.find({parts[0], parts[1]});
    if (hit == verified.end() || !is_regular_path(package)) continue;
    const auto tree = parse_xml_file(package);
    if (!tree) continue;
    const XmlElement* name = tree->first_child(tree->root(), "name");
    if (!name || !name->text || name->text->empty()) continue;
    out.try_emplace(strip_utf8(*name->text),
                    PackageLicense{hit->second.first, hit->second.second, parts[0] + "/" + parts[1]});
  }
  return out;
}

}  // namespace kinemora::corpus
