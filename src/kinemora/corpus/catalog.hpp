#pragma once
// The dataset catalog: every model file found under the dataset roots
// becomes an AssetRecord (asset_record.hpp); exact-content duplicates are
// marked, statistics aggregated, and the catalog is written as
// catalog.json, catalog_stats.json and the acknowledgement document
// CATALOG.md. Only build writes files; everything else reads.
//
// Layouts: a dataset root holds one folder per repository (files directly in
// a root belong to no repository); a compiled flat dataset holds its robot
// descriptions below "urdf_files", one folder per upstream project.
// Walks are sorted component by component, so a catalog is the same on
// every machine and every run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/corpus/asset_record.hpp"
#include "kinemora/json.hpp"

namespace kinemora::corpus {

// A candidate model file: a regular file (links followed) whose lower-cased
// final extension is a model extension and whose '/' path holds no "/.git/".
bool is_model_file(const std::filesystem::path& path);

// The records of every root in the given order: roots that are missing or
// not folders are skipped; the source is the root's folder name; each
// repository folder (immediate sub-folders, links to folders included, in
// name order) is walked in sorted order and every model file analysed with
// the root manifest's entry for the repository as hint and the root as
// dataset root. Files whose analysis throws or gives nothing are left out.
std::vector<AssetRecord> discover(const std::vector<std::filesystem::path>& roots);

// The robot files of a compiled flat dataset (`dataset_root`/urdf_files, in
// path order) as records of source "urdf_files_dataset", repository the
// first folder below urdf_files. The dataset's own licence is never trusted
// for them: a permissive licence named in a file's first 6000 characters
// ("embedded header"), else the licence known_package_licenses verified for
// the first folder of its path that holds a package.xml and whose name is a
// known package ("cross-verified via <source>/<repo>"), else "unknown".
std::vector<AssetRecord> discover_verified_flat_dataset(const std::filesystem::path& dataset_root,
                                                        const std::filesystem::path& datasets_dir,
                                                        const std::vector<AssetRecord>& existing);

// Marks exact-content duplicates in place without reordering: within each
// content hash the canonical record is the first by permissive class, robot
// kind, most resolved meshes, most joints, then sequence order; the others
// get its id in duplicate_of.
void dedup(std::vector<AssetRecord>& records);

// The statistics map, 13 keys in fixed order: total_model_files,
// unique_after_dedup, duplicates_collapsed, by_kind, by_format,
// by_license_class, by_source, robots, objects, total_joints_unique_robots,
// joint_type_mix, xacro_needs_expansion, permissive_robots. Histograms count
// unique records, by descending count with ties in first-seen order.
Json aggregate(const std::vector<AssetRecord>& records);

// The text of CATALOG.md: summary, one table row per (source, repo) of the
// unique records with its most frequent licence and class, usage guidance.
// Names in the table and summary are Markdown-escaped, so a repository or
// licence name cannot break the table.
std::string acknowledgement_markdown(const std::vector<AssetRecord>& records, const Json& stats);

// Writes CATALOG.md into the existing folder `out` (atomically); returns its path.
std::filesystem::path write_acknowledgement_md(const std::vector<AssetRecord>& records, const Json& stats,
                                               const std::filesystem::path& out);

// The catalog.json text: the records as a JSON array, indent 1, ASCII only,
// no line feed at the end.
std::string catalog_json(const std::vector<AssetRecord>& records);

// Discover, append the flat dataset's records when `verified_flat_dataset`
// is an existing folder (its datasets folder is the first root's parent),
// dedup, aggregate, and write catalog.json, catalog_stats.json (indent 2)
// and CATALOG.md into `out` (created with its parents), each atomically.
// Returns the statistics map. File-system errors propagate.
Json build(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& out,
           const std::optional<std::filesystem::path>& verified_flat_dataset);

// {'urdf': 2, 'xacro': 1}: a counting map as the summary lines show it.
std::string counts_text(const Json& map);

}  // namespace kinemora::corpus
