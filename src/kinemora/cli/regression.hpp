#pragma once
// The real-file regression harness: converts the files of a committed
// manifest and compares each conversion's signature (conversion_signature.hpp)
// with a committed golden baseline, so that a change made for one assembly
// cannot silently break another.
//
// Both files sit under an explicit checkout root:
//   <root>/benchmark/regression_manifest.json
//     {"_doc": "...", "entries": [{"name": "<safe folder name>",
//                                  "path": "<relative to root>"}, ...]}
//   <root>/benchmark/regression_golden.json
//     {"<name>": <signature>, ...}: indent 2, keys sorted at every level,
//     ASCII with \u escapes, one line feed at the end.
// Large real files need not be present: an entry whose file is missing is
// skipped. A run that checked nothing is a failure of its own ("nothing
// checked"), never a pass, so a gate cannot go green on an empty manifest or
// a checkout without its fixtures.
//
// run_regression, per entry in manifest order: skipped when nothing exists
// at the path; a conversion that throws is "[<name>] conversion FAILED:
// <type>: <message>"; else checked, and then either recorded (update mode,
// "[<name>] golden updated: <L>L/<J>J (<M> movable)"), a failure "[<name>]
// no golden baseline (run --update to record it)", a failure "[<name>]
// REGRESSION:\n<drift lines>", or "[<name>] OK: ...". Update mode rewrites
// the baseline atomically with the previous entries plus this run's, and
// prints "Wrote golden baseline -> <path>" after an empty line.
// Errors: an unreadable or malformed manifest or baseline, an entry name that
// is not a safe path component, a path that is not relative text
// (std::runtime_error); nothing is converted then.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"

namespace kinemora::cli {

inline constexpr const char* kRegressionManifestFile = "benchmark/regression_manifest.json";
inline constexpr const char* kRegressionGoldenFile = "benchmark/regression_golden.json";
inline constexpr const char* kNothingChecked = "nothing checked";

struct RegressionEntry {
  std::string name;
  std::string path;  // relative to the checkout root, as written
};

std::vector<RegressionEntry> read_regression_manifest(const std::filesystem::path& manifest_path);

// The baseline form: sorted keys, indent 2, ASCII, one final line feed.
std::string golden_text(const Json& baseline);

struct RegressionRun {
  std::filesystem::path root;       // the checkout root
  std::string only;                 // one entry name; empty: every entry
  bool update = false;              // rewrite the baseline instead of comparing
  std::filesystem::path work_root;  // empty: a new "kinemora_reg_*" temporary folder
};

// {"ok", "failures", "skipped", "checked"}; outside update mode a run that
// checked nothing has the failure "nothing checked: ..." and is not ok.
Json run_regression(const RegressionRun& run, Console& console);

// The harness program: --root (default "."), --update, --only NAME. Exit
// status 0 in update mode and when every checked entry matched, 1 for a
// failure or nothing checked, 2 for a rejected command line.
int regression_main(const std::vector<std::string>& argv, Console& console);
int regression_main(const std::vector<std::string>& argv);

}  // namespace kinemora::cli
