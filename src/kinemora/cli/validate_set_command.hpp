#pragma once
// The validation-set program, kinemora-validation-set, and the `validate-set`
// command that runs it: the manifest's edge-mode entries scored by the
// accuracy scorecard, and its count-mode entries (those with "expect")
// converted one by one and their counts compared.
//
// Count mode converts each entry whose input is a regular file into
// <work>/<name> (the name must be a safe path component) with no zip,
// review, log, upload record, physics check or collision geometry, and
// compares "num_links", "num_movable" (revolute, continuous, prismatic),
// "num_revolute" (revolute, continuous) and "num_prismatic" with the
// expected values; loop joints count nowhere. A conversion that throws is a
// failed result "conversion failed: <type>: <message>" and the run goes on.
//
// validation_set_main prints "Edge-mode cases: N  ·  count-mode robots: M",
// the scorecard's Markdown (when there are cases), "Count expectations:" and
// one "  [PASS|FAIL] <name>: <counts>[  <- <mismatches>]" line per result,
// and with --json writes {"scorecard"?, "expectations"?} atomically (indent
// 2, ASCII with \u escapes, no final line break, parent folders created).
// Exit status 1 when a count expectation failed, 2 for a rejected command
// line, else 0; other errors (an unreadable manifest) are 1 with
// "error: <reason>".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::cli {

inline constexpr const char* kValidationSetProgram = "kinemora-validation-set";
inline constexpr const char* kValidationSetDescription =
    "Run the curated validation set: edge-mode scorecard + count expectations.";

struct ExpectationResult {
  std::string name;
  std::string input_type;  // empty when the entry has none
  Json expected;           // the entry's "expect", keys in manifest order
  Json actual;             // the four counts, {} when the conversion failed
  bool passed;
  std::vector<std::string> mismatches;

  // {"name", "input_type", "expected", "actual", "passed", "mismatches"}.
  Json to_dict() const;
};

// {"num_links", "num_movable", "num_revolute", "num_prismatic"}.
Json actual_counts(const pipeline::ConversionResult& result);

// The mismatch lines of `actual` against `expected`, in the expected keys'
// order: "<key>: expected <value>, got <count>". Numbers compare by value
// (3 equals 3.0, true and false are 1 and 0); null matches only an absent
// count; texts, lists and objects never match.
std::vector<std::string> count_mismatches(const Json& expected, const Json& actual);

// `out_dir` empty: a new "kinemora_valset_*" folder in the system's
// temporary folder, kept after the run.
std::vector<ExpectationResult> run_expectations(const std::filesystem::path& manifest_path,
                                                const std::filesystem::path& out_dir = {});

int validation_set_main(const std::vector<std::string>& argv, Console& console);
int validation_set_main(const std::vector<std::string>& argv);

}  // namespace kinemora::cli
