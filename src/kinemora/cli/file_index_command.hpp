#pragma once
// The file-backed robot index builder, kinemora-build-file-index: builds
// urdf_index.json (retrieval/file_index.hpp) from the dataset catalog and
// writes it where candidate retrieval looks for it by default.
//
// build_file_index_main(argv): options --catalog (default
// retrieval::default_catalog_path()), --repo-root (the root the catalog's
// relative paths start from; default retrieval::default_repo_root()),
// --datasets (the harvested repositories, whose package.xml files $(find)
// resolves against; default <repo-root>/datasets) and --out (default
// retrieval::urdf_index_path()). Relative paths are relative to the working
// directory. -h/--help prints the help and returns 0; a rejected command
// line prints the usage and returns 2.
//   Catalog missing: "[build_file_index] catalog not found: <catalog> --
//   run corpus.catalog first" on standard output, 1, nothing written.
//   A catalog that cannot be read or is not a JSON array, or an entry
//   without a path: "error: <reason>" on the error stream, 1, nothing
//   written (an existing index stays as it was).
//   Otherwise "[build_file_index] <seen> permissive candidates, <indexed>
//   indexed, <skipped> skipped (parse/xacro failure or empty)", the file
//   replaced atomically (parent folders created), "[build_file_index] <n>
//   robots -> <out>"; 0.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int build_file_index_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
