#pragma once
// The flat-URDF corpus build, kinemora-corpus (corpus/corpus_build.hpp):
//   kinemora-corpus --datasets DIR [--out DIR]
// writes robots.jsonl, links.jsonl, joints.jsonl, analysis_report.json and
// analysis_report.md in --out (default out/corpus) and prints:
//   [OK] Parsed <parsed>/<files> URDFs. Wrote dataset + report to <out as given>
//        joint types: {'revolute': 12, ...}
//        parse errors: {...}
// A rejected command line prints the usage and returns 2; a failure while
// building prints "error: <reason>" on the error stream and returns 1.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int corpus_build_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
