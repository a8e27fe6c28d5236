#pragma once
// The statistics robot index builder, kinemora-build-index: builds
// robot_index.json (retrieval/robot_index.hpp) from the corpus tables and
// writes it where nearest-robot search looks for it by default.
//
// build_index_main(argv): options --robots (default
// out/corpus_v2/robots.jsonl), --joints (default out/corpus_v2/joints.jsonl),
// --out (default retrieval::index_path()), --permissive-only (the default)
// and --all-licenses (every licence class); of those two the later on the
// command line wins. Relative paths are relative to the working directory.
// -h/--help prints the help and returns 0; a rejected command line prints the
// usage and returns 2.
//   Robots table missing: "[build_index] robots not found: <path> — run
//   corpus.build_catalog first" on standard output, 1, nothing written.
//   A table that cannot be read or holds a line that is not a JSON record:
//   "error: <reason>" on the error stream, 1, nothing written (the index is
//   built whole in memory first, so an existing file stays as it was).
//   Otherwise the file is replaced atomically (parent folders created) and
//   "[build_index] <n> robots -> <out>" is printed; 0.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int build_index_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
