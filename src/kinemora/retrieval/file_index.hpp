#pragma once
// The file-backed robot index urdf_index.json: one row per permissively
// licensed robot URDF or xacro file of the dataset catalog, with a path that
// leads back to the real file, built offline by kinemora-build-file-index
// and searched by candidates.hpp.
//
// Document: {"version": 1, "n_robots": <rows>, "robots": [row, ...]}, rows in
// catalog order. Row, keys in this order: repo, rel_path, path, license,
// license_class (copied from the catalog entry; null when absent), then
// drive_type, dof, type_hist, tokens, robot_class and dims (urdf_signature.hpp).
// Written as robot_index.hpp writes its index (index_text, write_robot_index:
// indent of one, ASCII escapes, no final newline, replaced atomically).
//
// build_file_index(catalog, repo_root, datasets_dir): every catalog entry
// with kind "robot", license_class "permissive", no duplicate_of and fmt
// "urdf" or "xacro" (exact text) is seen; the others are passed over and not
// counted. A seen entry is indexed by index_file_entry or skipped. $(find pkg)
// resolves through a package index scanned from `datasets_dir` for this call
// only (package.xml files in sorted path order, the first name wins), so two
// builds over different roots never share a map. The catalog must be a JSON
// array: an unreadable file, invalid JSON or another document throws, and so
// does a seen entry whose "path" is missing or not text; nothing is written.
//
// index_file_entry(entry, repo_root, datasets_dir, packages): the row of one
// entry, or nothing when the file is skipped: it does not exist inside its
// repository folder (file_in_repository), does not expand, is not well-formed
// XML, has a joint the joint reader refuses, has neither joints nor links, has
// a joint naming a link the file does not define, or cannot be measured.
// Mesh search paths: the file's folder, its parent, the repository folder.
//
// file_in_repository(row, root, fallback): `root` joined with the row's
// "path" (an absolute path stands for itself) when, with symbolic links
// resolved, it lies inside its repository folder: the path with "rel_path"
// taken off its end, or `fallback` when the row has no rel_path. Nothing when
// rel_path is not a relative path free of "..", does not end the path, or the
// file escapes. Throws std::invalid_argument when "path" is missing or not text.
#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/xacro/context.hpp"

namespace kinemora::retrieval {

inline constexpr int kFileIndexVersion = 1;

// The project root the catalog's relative paths start from: the folder that
// holds the data folder (data_dir()).
std::filesystem::path default_repo_root();
// <default_repo_root()>/out/dataset_catalog/catalog.json
std::filesystem::path default_catalog_path();
// <data dir>/retrieval/urdf_index.json: where the builder writes and the
// candidate search reads by default.
std::filesystem::path urdf_index_path();

struct FileIndexBuild {
  Json index;
  int seen = 0;
  int skipped = 0;  // seen = rows + skipped
};

FileIndexBuild build_file_index(const std::filesystem::path& catalog, const std::filesystem::path& repo_root,
                                const std::filesystem::path& datasets_dir);

std::optional<Json> index_file_entry(const Json& entry, const std::filesystem::path& repo_root,
                                     const std::filesystem::path& datasets_dir, const xacro::Inputs& expansion);

std::optional<std::filesystem::path> file_in_repository(const Json& row, const std::filesystem::path& root,
                                                        const std::filesystem::path& fallback);

}  // namespace kinemora::retrieval
