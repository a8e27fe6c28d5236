#pragma once
// The multi-format corpus tables, kinemora-build-catalog
// (corpus/catalog_tables.hpp):
//   kinemora-build-catalog [--catalog P] [--out DIR] [--permissive-only]
// reads --catalog (default out/dataset_catalog/catalog.json), writes
// robots.jsonl, joints.jsonl and build_report.json into --out (default
// out/corpus_v2) and prints
//   [build_catalog] <robots> robots / <joints> joints -> <out>
//     formats: {'urdf': 2, ...}
//     classes: {'arm': 1, ...}
//     limits/effort/velocity present: <l>/<e>/<v>
// A missing catalog prints "[build_catalog] catalog not found: <path>" and a
// hint, writes nothing and returns 1; a failed build prints "error: <reason>"
// on the error stream and returns 1; a rejected command line returns 2.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int build_catalog_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
