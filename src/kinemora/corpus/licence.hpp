#pragma once
// Open-source licence labels for the dataset catalog: a licence name and a
// class, "permissive", "nonpermissive" or "unknown", from a licence name or
// text, from the licence file that governs a model file, from a dataset
// root's download manifest, from the `<license>` a ROS package.xml declares,
// and the licences that permissive robot records already established for ROS
// packages (to cross-verify the files a compiled flat dataset bundles).
//
// Nothing here writes, prints or keeps state. Texts are UTF-8; lengths and
// cuts count code points.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::corpus {

struct AssetRecord;

struct LicenseLabel {
  std::string name;
  std::string license_class;
  std::string file;  // the file that said so (path text with '/'), or empty

  bool operator==(const LicenseLabel&) const = default;
};

// The class of a licence name or expression: the trimmed, lower-cased text
// is "nonpermissive" when it holds a non-permissive needle (nc,
// non-commercial, gpl, nvidia, nasa, cc-by-sa, proprietary, ...), else
// "permissive" when it holds a permissive one (mit, bsd, apache, mpl-2.0,
// isc, zlib, unlicense, cc0, boost, ...), else "unknown". A needle counts
// only as a whole word: no letter or digit before it, and after it none but
// a version ("GPLv3", "Apache2", "BSD-3"): 'MIT licence' is permissive
// (the "nc" inside 'licence' is no word) and 'submit' names no licence.
std::string classify_license(std::string_view text);

// (name, class) of a licence text: the leftmost SPDX-like identifier found
// case-insensitively between word boundaries, as written, with its class;
// else the first characteristic sentence of a known licence ("Apache-2.0",
// "MIT", "BSD" refined to "BSD-3-Clause" or "BSD-2-Clause", "MPL-2.0",
// "LGPL", "GPL", ...); else ("", "unknown").
LicenseLabel detect_license_text(std::string_view text);

// The first line that, stripped, is longer than three characters and does
// not begin with '=', '-' or '*', cut to 60 characters; "" when none.
std::string first_meaningful_line(std::string_view text);

// The licence file ("license", "license.txt", "license.md", "copying",
// "licence", compared lower-cased; regular files, links followed) nearest to
// `start`, searched from its folder (or `start` itself when a folder) upward,
// names in code-point order within a folder, up to and including
// `repo_root` (paths compared after lexical normalisation). An unrecognised
// text is named by its first meaningful line, or "see-file". None found:
// ("unknown", "unknown", ""). A folder that cannot be listed throws.
LicenseLabel find_license(const std::filesystem::path& start, const std::filesystem::path& repo_root);

// The licence the nearest package.xml declares (the first `<license>` child
// of its root, trimmed) when that declaration's class is known, searched
// from the folder of `start` upward up to and including `stop`; `file` is
// the package.xml's path. A package.xml that cannot be read or parsed is
// passed over. Absent when none declares a known licence.
std::optional<LicenseLabel> declared_package_license(const std::filesystem::path& start,
                                                     const std::filesystem::path& stop);

// The per-repository licences of `root`/manifest.json: "dest" -> ("license",
// "license_class") of the entries of its "repos" array whose dest and
// licence are non-empty texts and whose class is not "unknown" (a later
// entry of one dest wins). A missing, unreadable or malformed manifest, and
// entries of other shapes, give nothing.
std::map<std::string, LicenseLabel> load_license_manifest(const std::filesystem::path& root);

struct PackageLicense {
  std::string name;
  std::string license_class;
  std::string provenance;  // "<source>/<repo>" of the record that verified it
};

// ROS package name -> the licence a permissive robot record (of any source
// but "urdf_files_dataset") established for the package's repository: every
// package.xml below `datasets_dir` (sorted walk) whose first two path
// components name such a record's (source, repo) maps its `name` to that
// record's licence; the first package.xml of a name wins. Package files
// that cannot be read or parsed, or name no package, are skipped.
std::map<std::string, PackageLicense> known_package_licenses(const std::filesystem::path& datasets_dir,
                                                             const std::vector<AssetRecord>& existing);

// The file's text read as the licence readers do: UTF-8 with undecodable
// bytes dropped, CR LF and CR as LF, its first `max_chars` characters; ""
// when it cannot be read.
std::string read_licence_text(const std::filesystem::path& path, std::size_t max_chars = 6000);

}  // namespace kinemora::corpus
