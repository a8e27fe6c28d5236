#pragma once
// The offline programs of the training-signal corpora. Each returns its exit
// status; a command line the parser rejects prints the usage and returns 2
// before anything is read or sent; -h/--help prints the help and returns 0.
//
// kinemora-uploads [--corpus P] [--build] [--out P] [--min-confidence X]:
//   prints "[uploads] <files> file(s), <rows> joint row(s), <high>
//   high-confidence; types {'fixed': 12, ...}"; with --build also writes the
//   training rows and prints "[examples] <rows> row(s) from <files> file(s)
//   (<skipped> below conf) -> <out>". A corpus that cannot be read or rows
//   that cannot be built: "error: ..." and 1.
// kinemora-flywheel [--corrections P] [--build] [--out P] [--sources-root D]:
//   prints "[corrections] <summary>" of the correction log (default: the
//   configured correction log); with --build also writes the correction
//   training rows (cli/correction_rows.hpp; default
//   out/corpus/correction_examples.jsonl) and prints "[examples] <rows>
//   row(s) from <robots> robot(s) (<skipped> skipped) -> <out>".
// kinemora-pull-flywheel --url URL [--token-file P] [--out LOG] [--since S]:
//   pulls the backend's correction export and merges it into the correction
//   log (corpus/pull_flywheel.hpp). The token comes from --token-file (its
//   first line) or else KINEMORA_FLYWHEEL_TOKEN; a --token option is refused
//   with a pointer to those two. Prints "[pull-flywheel] <n> correction
//   record(s) -> <pulled file> (written); <k> new merged into <log>" and a
//   "  next: ..." hint; a refusal prints "[pull-flywheel] HTTP <code>:
//   <reason> (is the token an admin JWT?)", an unreachable backend
//   "[pull-flywheel] connection failed: <reason>", both on the error stream
//   with status 1 and nothing written. The token is never printed.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

inline constexpr const char* kFlywheelTokenEnv = "KINEMORA_FLYWHEEL_TOKEN";

int uploads_main(const std::vector<std::string>& argv, Console& console);
int flywheel_main(const std::vector<std::string>& argv, Console& console);
int pull_flywheel_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
