#pragma once
// The dataset catalog's unit: one record per model file with its provenance
// (source, repository, paths), description format, content kind, licence,
// content hash and light counts; and analyze_file, which makes one.
//
// analyze_file(path, source, repo, repo_root, options):
// - no record for a file that is no description the catalog knows (its
//   root element is not robot, mujoco or sdf, or unreadable) and for a file
//   whose bytes cannot be read;
// - throws std::invalid_argument when `path` does not lie below `repo_root`
//   (both written the same way, compared lexically);
// - licence: the nearest licence file from the file's folder up to
//   `repo_root`; while the class is still "unknown", the repository's
//   manifest hint (source "manifest.json"), then a licence file directly in
//   `dataset_root` (a dataset root that is itself one upstream repository
//   covers all its folders), then the licence the nearest package.xml
//   declares up to `dataset_root` (or `repo_root`), source "package.xml";
// - urdf: parsed links, joints by type, inertials and mesh references, or
//   the parser's error cut to 120 characters (a ".urdf" file the parser
//   finds unexpanded xacro in also gets needs_xacro_expansion); xacro: the same counts when it
//   parses with joints, else needs_xacro_expansion; sdf and mjcf: tag counts;
// - kind from classify_kind on `rel_path`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/corpus/licence.hpp"
#include "kinemora/corpus/ordered_map.hpp"
#include "kinemora/json.hpp"

namespace kinemora::corpus {

struct AssetRecord {
  std::string id;        // source "/" repo "/" rel_path
  std::string source;
  std::string repo;
  std::string path;      // as handed in, with '/'
  std::string rel_path;  // below the repository folder, with '/'
  std::string fmt;       // "urdf", "xacro", "mjcf" or "sdf"
  std::string kind;      // "robot", "object" or "world"
  std::string license = "unknown";
  std::string license_class = "unknown";
  std::string license_src;
  std::string content_hash;  // SHA-1 of the bytes, lower-case hex
  std::optional<std::string> duplicate_of;
  std::int64_t n_links = 0;
  std::int64_t n_joints = 0;
  OrderedMap<std::int64_t> joint_types;
  std::int64_t n_inertial = 0;
  std::int64_t n_mesh_refs = 0;
  std::int64_t n_mesh_resolved = 0;
  bool needs_xacro_expansion = false;  // xacro that does not parse, or a URDF holding live xacro
  std::string parse_error;

  bool is_unique() const noexcept { return !duplicate_of.has_value(); }
};

// The record's JSON object: all twenty fields in declaration order.
Json to_json(const AssetRecord& record);

struct AnalyzeOptions {
  std::optional<LicenseLabel> license_hint;       // the repository's manifest entry
  std::optional<std::filesystem::path> dataset_root;  // the root the repository folder lies in
};

std::optional<AssetRecord> analyze_file(const std::filesystem::path& path, const std::string& source,
                                        const std::string& repo, const std::filesystem::path& repo_root,
                                        const AnalyzeOptions& options = {});

}  // namespace kinemora::corpus
