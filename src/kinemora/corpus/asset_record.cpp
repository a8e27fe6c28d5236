/*
 * Turns one model file into a catalog record, or into nothing when the file is not a known
 * description or cannot be read. analyze_file settles the format first, then the relative path,
 * licence and content hash, and only then fills the counts, since the format decides which of them
 * can be had. The kind comes last because it depends on the joint count. Licence lookup runs
 * through a chain of fallbacks and stops at the first one that answers, and to_json gives the
 * finished record its catalog form.
 */
#include "kinemora/corpus/asset_record.hpp"

#include <stdexcept>

#include "kinemora/corpus/catalog_sniff.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::corpus {

namespace fs = std::filesystem;

namespace {

// `path` below `root`, lexically, with '/'; throws when it is not below.
std::string relative_below(const fs::path& path, const fs::path& root) {
  // Purely textual, with no look at the disk: repo/x/../arm.urdf below repo gives arm.urdf, while
  // other/arm.urdf gives ../other/arm.urdf and is refused. The result is empty when one path is
  // absolute and the other relative, and that is tested first because an empty path has no first
  // component to read.
  const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || rel == "." || *rel.begin() == "..")
    throw std::invalid_argument("'" + path.generic_string() + "' does not lie below '" + root.generic_string() + "'");
  return rel.generic_string();
}

// Fills the parsed counts of a URDF or xacro record.
void take_counts(AssetRecord& record, const ParsedRobot& robot) {
  record.n_links = static_cast<std::int64_t>(robot.links.size());
  record.n_joints = static_cast<std::int64_t>(robot.joints.size());
  for (const Joint& joint : robot.joints) ++record.joint_types[joint.type];
  for (const Link& link : robot.links)
    if (link.inertial) ++record.n_inertial;
}

LicenseLabel licence_of(const fs::path& path, const fs::path& repo_root, const AnalyzeOptions& options) {
  LicenseLabel label = find_license(path, repo_root);
  if (label.license_class != "unknown") return label;
  // A hint with both fields blank counts as none; with either one set it is returned as it stands
  // and ends the search.
  if (options.license_hint && !(options.license_hint->name.empty() && options.license_hint->license_class.empty())) {
    return {options.license_hint->name, options.license_hint->license_class, "manifest.json"};
  }
  if (options.dataset_root) {
    const LicenseLabel root_label = find_license(*options.dataset_root, *options.dataset_root);
    if (root_label.license_class != "unknown") return root_label;
  }
  if (const auto declared = declared_package_license(path, options.dataset_root.value_or(repo_root))) return *declared;
  return label;
}

}  // namespace

Json to_json(const AssetRecord& r) {
  Json joint_types = Json::object();
  for (const auto& [type, count] : r.joint_types) joint_types[type] = count;
  return Json{{"id", r.id},
              {"source", r.source},
              {"repo", r.repo},
              {"path", r.path},
              {"rel_path", r.rel_path},
              {"fmt", r.fmt},
              {"kind", r.kind},
              {"license", r.license},
              {"license_class", r.license_class},
              {"license_src", r.license_src},
              {"content_hash", r.content_hash},
              {"duplicate_of", r.duplicate_of ? Json(*r.duplicate_of) : Json(nullptr)},
              {"n_links", r.n_links},
              {"n_joints", r.n_joints},
              {"joint_types", joint_types},
              {"n_inertial", r.n_inertial},
              {"n_mesh_refs", r.n_mesh_refs},
              {"n_mesh_resolved", r.n_mesh_resolved},
              {"needs_xacro_expansion", r.needs_xacro_expansion},
              {"parse_error", r.parse_error}};
}

std::optional<AssetRecord> analyze_file(const fs::path& path, const std::string& source, const std::string& repo,
                                        const fs::path& repo_root, const AnalyzeOptions& options) {
  const std::string fmt = detect_format(path, sniff_root(path));
  if (fmt == "config") return std::nullopt;
  std::string bytes;
  try {
    bytes = read_text_file(path);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  AssetRecord record;
  // Comes after the early returns, so a file that gives no record does not throw here even when it
  // lies outside repo_root.
  record.rel_path = relative_below(path, repo_root);
  const LicenseLabel licence = licence_of(path, repo_root, options);
  record.id = source + "/" + repo + "/" + record.rel_path;
  record.source = source;
  record.repo = repo;
  record.path = path.generic_string();
  record.fmt = fmt;
  record.kind = "unknown";
  record.license = licence.name;
  record.license_class = licence.license_class;
  // Only the file's name is kept, so /data/arm/LICENSE is recorded as LICENSE.
  record.license_src = licence.file.empty() ? "" : fs::path(licence.file).filename().string();
  record.content_hash = sha1_hex(bytes);

  if (fmt == "urdf") {
    const ParsedRobot robot = parse_urdf_file(path);
    if (robot.ok()) {
      take_counts(record, robot);
      std::tie(record.n_mesh_refs, record.n_mesh_resolved) = resolve_meshes(robot, path.parent_path());
    } else {
      record.parse_error = std::string(utf8_prefix(robot.error.value_or(""), 120));
      record.needs_xacro_expansion = robot.error == "unexpanded-xacro";
    }
  } else if (fmt == "xacro") {
    const ParsedRobot robot = parse_urdf_file(path);
    // A xacro file that parses but shows no joints is treated as unexpanded and keeps zero counts.
    // Mesh references are not counted for xacro even when it parses, and its parser error is not
    // recorded.
    if (robot.ok() && !robot.joints.empty())
      take_counts(record, robot);
    else
      record.needs_xacro_expansion = true;
  } else {
    std::tie(record.n_links, record.n_joints) = count_sdf_mjcf(path);
  }
  record.kind = classify_kind(record.rel_path, fmt, record.n_joints);
  return record;
}

}  // namespace kinemora::corpus
