#pragma once
// The accuracy scorecard program, kinemora-scorecard, and the `scorecard`
// command that runs it.
//
// Cases come from the local benchmark catalog (bench/catalog.json, offline;
// input type "mesh", the catalog's licence) unless --no-harvest, then from
// the shipped synthetic STEP cases (benchmark/step_cases.hpp; input type
// "step", licence "synthetic") unless --no-step. Every case is scored by
// evaluate_cases, the Markdown scorecard printed, and with --json / --md the
// document "kinemora.scorecard/1" (indent 2, ASCII with \u escapes, no final
// line break) and the Markdown are written atomically, parent folders
// created, each followed by "Wrote <path>".
//
// Exit status: 0 after scoring; 1 with "No cases to score: ..." when there
// is nothing to score (no file written) and with "error: <reason>" for any
// other failure (an unreadable catalog, inference, a file that cannot be
// written); 2 for a command line the parser rejects.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/benchmark/scorecard.hpp"
#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

inline constexpr const char* kScorecardProgram = "kinemora-scorecard";
inline constexpr const char* kScorecardDescription =
    "Accuracy scorecard by input type (structure/type/axis/corrections).";
// The line printed when nothing is left to score. It names why each source
// came back empty, so the hint points at the option that emptied it (a tag
// no catalog robot carries, --limit 0, --no-harvest) and not at one the user
// never gave.
std::string no_scorecard_cases_message(const Namespace& args);

// Joint inference on each case's parts alone (a copy: the cases are not
// changed), scored against its ground truth; its corrections are the joints
// the confidence gate (default threshold, no physics report, no
// calibration) routes to review or asks input for, each counted once.
// Errors are not caught: one case that fails ends the evaluation.
benchmark::Scorecard evaluate_cases(const std::vector<benchmark::ScorecardCase>& cases);

// The catalog's permissive robots (narrowed to `tags` when any), all of them
// with `run_all`, else the first `limit` (a negative limit drops that many
// from the end), chosen before loading. A robot that fails to load is left
// out with "  SKIP <name>: <reason>" on the error stream; an unreadable
// catalog throws.
std::vector<benchmark::ScorecardCase> cases_from_robot_descriptions(const std::optional<std::vector<std::string>>& tags,
                                                                   long long limit, bool run_all, Console& console);

// The shipped STEP cases; none when they are not installed. A case set that
// fails to read gives none, with "  (synthetic STEP cases unavailable:
// <reason>)" on the error stream.
std::vector<benchmark::ScorecardCase> synthetic_step_cases(Console& console);

int scorecard_main(const std::vector<std::string>& argv, Console& console);
int scorecard_main(const std::vector<std::string>& argv);

// The argument list the `scorecard` command hands to scorecard_main:
// "--tags" and the tags (when any), "--limit" N, the set switches in the
// order --all, --no-step, --no-harvest, then "--json" and "--md" with their
// paths in normal form (repeated and trailing separators and "." parts
// dropped), when given and not empty.
std::vector<std::string> scorecard_arguments(const Namespace& args);

}  // namespace kinemora::cli
