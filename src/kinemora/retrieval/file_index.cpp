/*
 * Builds the robot index by taking catalog entries one at a time from file path to finished row.
 * build_file_index scans the packages once and hands the same expansion inputs to index_file_entry
 * for each accepted entry; that function locates, expands, parses, checks and measures the file.
 * Trouble with a single robot file comes back as an empty optional and is counted as skipped,
 * while a broken catalog or an entry without a text path throws and ends the build.
 * file_in_repository applies the same location check to a row on its own.
 */
#include "kinemora/retrieval/file_index.hpp"

#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kinemora/data_dir.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/retrieval/urdf_signature.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/package_index.hpp"

namespace kinemora::retrieval {
namespace fs = std::filesystem;
namespace {

// Deep enough for <datasets>/<source>/<repository>/<nested packages>.
constexpr int kPackageScanDepth = 16;

// The value under `key`, or null.
Json field(const Json& entry, const char* key) {
  // Returns a copy, and makes an absent key look like an explicit null. The duplicate_of test
  // relies on this: either form means that the entry is no duplicate.
  const auto it = entry.find(key);
  return it == entry.end() ? Json() : *it;
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool is_seen(const Json& entry) {
  const Json fmt = field(entry, "fmt");
  return field(entry, "kind") == "robot" && field(entry, "license_class") == "permissive" &&
         field(entry, "duplicate_of").is_null() && (fmt == "urdf" || fmt == "xacro");
}

// `inner` equals `outer` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, so "/data/arms2" does not lie within "/data/arms" although the
  // text begins the same.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing empty component of "dir/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// `file` with the components of `rel_path` taken off its end, or nothing when
// they are not its last components (or rel_path holds "..").
std::optional<fs::path> strip_relative_tail(const fs::path& file, const std::string& rel_path) {
  // Normalising first folds "urdf/../a.urdf" into "a.urdf", so a ".." that is still there leads
  // out of the start folder and is refused below. With the file "/d/lab/arm/urdf/a.urdf" and
  // rel_path "urdf/a.urdf" the result is "/d/lab/arm".
  const fs::path rel = fs::path(rel_path).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return std::nullopt;
  std::vector<fs::path> tail;
  for (const fs::path& part : rel) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") tail.push_back(part);
  }
  std::vector<fs::path> parts(file.begin(), file.end());
  // At least one component must remain for the folder; this also keeps the unsigned subtraction in
  // the loop below from wrapping.
  if (tail.empty() || tail.size() >= parts.size()) return std::nullopt;
  for (std::size_t k = 0; k < tail.size(); ++k)
    if (parts[parts.size() - tail.size() + k] != tail[k]) return std::nullopt;
  fs::path folder;
  for (std::size_t k = 0; k + tail.size() < parts.size(); ++k) folder /= parts[k];
  return folder;
}

// Link names of the document element's <link> children.
std::set<std::string> link_names(const formats::XmlElement& root, bool& any_link) {
  std::set<std::string> names;
  for (const formats::XmlElement& child : root.children) {
    if (child.name != "link") continue;
    // Set for a link without a name too, so "has links" and "has named links" stay separate
    // questions for the caller.
    any_link = true;
    if (const std::string* name = child.attribute("name")) names.insert(*name);
  }
  return names;
}

// The parsed document element and its joints, or nothing when the file
// does not expand, parse or read as joints.
struct Description {
  formats::XmlElement root;
  std::vector<JointPrediction> joints;
};

// An error reported in the expansion result and an exception from any of the steps give the same
// empty result, so the caller has one case to handle.
std::optional<Description> read_description(const fs::path& file, const xacro::Inputs& expansion) {
  try {
    const xacro::ExpansionResult expanded = xacro::expand_xacro_if_needed(file, expansion);
    if (expanded.error) return std::nullopt;
    Description d;
    d.root = formats::parse_xml(expanded.urdf_text, file.string());
    d.joints = ros2::joints_from_urdf(d.root, /*infer_intent=*/false);
    return d;
  } catch (const std::exception&) {
    // Undecodable text, malformed XML, refused joint types and unreadable
    // numbers all make the file unusable for the index; the build goes on.
    return std::nullopt;
  }
}

// The file a row names and the repository folder it must stay in.
struct Located {
  // The joined, normalised path with its symbolic links left in place; the resolved forms serve
  // only for the check in locate.
  fs::path file;
  fs::path folder;
};

std::optional<Located> locate(const Json& row, const fs::path& root, const fs::path& fallback) {
  const Json path = field(row, "path");
  if (!path.is_string()) throw std::invalid_argument("index row without a text \"path\": " + row.dump());
  const fs::path file = (root / path.get<std::string>()).lexically_normal();
  const Json rel = field(row, "rel_path");
  std::optional<fs::path> folder = fallback;
  // A rel_path that is present but not text turns into "", which strip_relative_tail refuses. The
  // fallback is therefore used only when rel_path is absent or null.
  if (!rel.is_null()) folder = strip_relative_tail(file, text_or_empty(rel));
  if (!folder) return std::nullopt;
  std::error_code ec;
  // Accepts a path whose last parts do not exist, so passing this check does not prove that there
  // is a file; index_file_entry tests that itself.
  const fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return std::nullopt;
  const fs::path real_folder = fs::weakly_canonical(*folder, ec);
  // lies_within also accepts equal paths, so the folder itself has to be ruled out separately.
  if (ec || !lies_within(real_file, real_folder) || real_file == real_folder) return std::nullopt;
  return Located{file, *folder};
}

}  // namespace

fs::path default_repo_root() { return data_dir().parent_path(); }

fs::path default_catalog_path() { return default_repo_root() / "out" / "dataset_catalog" / "catalog.json"; }

fs::path urdf_index_path() { return data_file("retrieval/urdf_index.json"); }

std::optional<fs::path> file_in_repository(const Json& row, const fs::path& root, const fs::path& fallback) {
  const auto located = locate(row, root, fallback);
  return located ? std::optional<fs::path>(located->file) : std::nullopt;
}

std::optional<Json> index_file_entry(const Json& entry, const fs::path& repo_root, const fs::path& datasets_dir,
                                     const xacro::Inputs& expansion) {
  const auto located = locate(entry, repo_root, datasets_dir);
  std::error_code ec;
  if (!located || !fs::is_regular_file(located->file, ec)) return std::nullopt;
  const fs::path& file = located->file;
  auto description = read_description(file, expansion);
  if (!description) return std::nullopt;
  const formats::XmlElement& root = description->root;
  const std::vector<JointPrediction>& joints = description->joints;
  bool any_link = false;
  const std::set<std::string> links = link_names(root, any_link);
  if (joints.empty() && !any_link) return std::nullopt;
  // A file with joints but no links gets past the test above and fails here, because the set of
  // names is empty.
  for (const JointPrediction& j : joints)
    if (!links.count(j.parent) || !links.count(j.child)) return std::nullopt;

  const std::string repo = text_or_empty(field(entry, "repo"));
  const ros2::SearchPaths search_paths = {file.parent_path(), file.parent_path().parent_path(), located->folder};
  Json row = Json::object();
  for (const char* key : {"repo", "rel_path", "path", "license", "license_class"}) row[key] = field(entry, key);
  try {
    Json signature = urdf_signature(root, joints, repo);
    // Copied out before the loop below moves the value away. The order is a chain: the class
    // decides the drive type, and the drive type is an input of the measured dims.
    const std::string robot_class = signature.at("robot_class").get<std::string>();
    const std::string drive = classify_drive_type(root, joints, robot_class);
    row["drive_type"] = drive;
    for (const char* key : {"dof", "type_hist", "tokens", "robot_class"}) row[key] = std::move(signature[key]);
    row["dims"] = measured_dims(root, joints, drive, search_paths);
  } catch (const std::exception&) {
    // A size or radius that does not read as a number: one unusable file.
    return std::nullopt;
  }
  return row;
}

FileIndexBuild build_file_index(const fs::path& catalog, const fs::path& repo_root, const fs::path& datasets_dir) {
  xacro::Inputs expansion;
  std::error_code ec;
  // Without a datasets folder the packages and roots stay empty and the build still runs; the
  // error code form keeps a failed test from throwing.
  if (fs::is_directory(datasets_dir, ec)) {
    const fs::path datasets = fs::absolute(datasets_dir).lexically_normal();
    expansion.packages = xacro::scan_package_index({datasets}, kPackageScanDepth);
    expansion.roots = {datasets};
  }
  const Json entries = parse_json(read_text_file(catalog));
  if (!entries.is_array())
    throw std::invalid_argument(catalog.string() + ": the catalog must be a JSON array, not " + entries.type_name());
  FileIndexBuild build;
  Json rows = Json::array();
  for (const Json& entry : entries) {
    // The object test comes first because is_seen looks up keys in the entry.
    if (!entry.is_object() || !is_seen(entry)) continue;
    ++build.seen;
    if (auto row = index_file_entry(entry, repo_root, datasets_dir, expansion))
      rows.push_back(std::move(*row));
    else
      ++build.skipped;
  }
  build.index = Json::object();
  build.index["version"] = kFileIndexVersion;
  // The count must be taken before the rows are moved on the next line.
  build.index["n_robots"] = rows.size();
  build.index["robots"] = std::move(rows);
  return build;
}

}  // namespace kinemora::retrieval
