#pragma once
// The dataset catalog builder, kinemora-catalog (corpus/catalog.hpp):
//   kinemora-catalog --roots DIR [DIR ...] [--out DIR] [--verified-flat-dataset DIR]
// builds catalog.json, catalog_stats.json and CATALOG.md in --out (default
// out/dataset_catalog) and prints six summary lines:
//   [catalog] <total> model files -> <unique> unique (<dups> dups collapsed)
//   [catalog] robots=<n> objects=<n> permissive_robots=<n>
//   [catalog] formats={'urdf': 2, ...}
//   [catalog] licenses={'permissive': 3, ...}
//   [catalog] joint mix={'revolute': 12, ...}
//   [catalog] wrote catalog.json / CATALOG.md / catalog_stats.json -> <out>
// Roots that are missing or not folders, and a flat dataset that is not an
// existing folder, are skipped silently. A rejected command line prints the
// usage and returns 2; -h/--help prints the help and returns 0; an error
// while writing prints "error: <reason>" on the error stream and returns 1
// with no summary.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int catalog_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
