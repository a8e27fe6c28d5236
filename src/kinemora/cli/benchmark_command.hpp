#pragma once
// The benchmark runner, kinemora-benchmark: joint inference on the robots of
// the local benchmark catalog (offline), scored per robot against the
// robots' own joints and pooled into one report.
//
// benchmark_main(argv): --list (print the permissive robots and stop),
// --robots NAME... (these robots, in this order, duplicates kept; a name the
// catalog lacks runs with an empty licence), --tags TAG... (narrow the
// catalog to robots carrying any of them), --limit N (first N of the
// catalog, default 8; a negative N drops the last |N|), --all (the whole
// catalog), --json PATH (write the report there). Per robot: load the
// sample, infer joints on its parts alone, score, print one line; a robot
// that fails to load or to infer is skipped with "  SKIP <name>: ..." on the
// error stream. Then an empty line, "=== AGGREGATE ===" and one
// "  <key>: <value>" line per report figure; with --json the report
// {"aggregate": {...}, "per_robot": [...]} is written atomically (indent 2,
// ASCII with \u escapes, no trailing newline; parent folders created) and
// "Wrote <path>" printed after an empty line. Returns 0 for a completed run,
// 2 for a command line the parser rejects, 1 with "error: <reason>" on the
// error stream for any other failure (nothing written).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

inline constexpr const char* kBenchmarkProgram = "kinemora-benchmark";
inline constexpr const char* kBenchmarkDescription =
    "Heuristic joint-inference benchmark on permissively-licensed robots.";

int benchmark_main(const std::vector<std::string>& argv, Console& console);
int benchmark_main(const std::vector<std::string>& argv);

// The entry of a benchmark program: parses `argv` with `parser` (its own
// status for a command line it rejects or answers, as --help), then returns
// what `run` returns, or 1 with "error: <reason>" on the error stream when
// it throws.
int run_benchmark_program(const Parser& parser, const std::vector<std::string>& argv, Console& console,
                          const std::function<int(const Namespace&, Console&)>& run);

// Benchmarks the (name, licence) pairs in order and prints their lines and
// the aggregate; writes the report file when `json_out` is given. Returns 0.
int run_benchmark(const std::vector<std::pair<std::string, std::string>>& names,
                  const std::optional<std::filesystem::path>& json_out, Console& console);

}  // namespace kinemora::cli
