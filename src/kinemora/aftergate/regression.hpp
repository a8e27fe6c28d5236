#pragma once
// Regression baselines: a gate verdict kept as pass or fail per stage, and a
// later gate run of the same workspace compared with it stage by stage.
//
// The baseline file is one JSON object with exactly "robot_name",
// "recorded_at", "stage_results" (stage -> true/false, in stage order) and
// "overall_passed", in that order: no schema tag (readers tell it from a
// saved verdict by its "stage_results" key), indent 2, ASCII only (\u
// escapes), no line feed after the closing brace (documents.hpp).
//
// Stage map of a list of checks: each check sets its stage's entry to its
// outcome; a stage seen twice keeps the place of its first check and the
// outcome of its last.
//
// Replay compares every baseline stage, in the file's order, with the fresh
// run (a stage the fresh run did not reach counts as failed), then every
// stage new in the fresh run, in its order. The baseline's robot name and
// overall outcome are carried, never compared. Nothing here catches an error.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "kinemora/ros2/verify/executor.hpp"

namespace kinemora::aftergate {

struct RegressionBaseline {
  std::string robot_name;
  std::string recorded_at;                // utc_isoformat form; carried as text, never parsed
  Json stage_results = Json::object();    // stage -> bool, in stage order
  bool overall_passed = false;

  bool operator==(const RegressionBaseline&) const = default;

  // "robot_name", "recorded_at", "stage_results", "overall_passed".
  Json to_dict() const;
  // Every key required (MissingKeyError naming it), others ignored. The two
  // texts must be JSON strings and "stage_results" an object (ArgumentError
  // naming the member otherwise); outcomes are read by their truth
  // (json_truthy), so a hand-edited 1 or "yes" counts as passed.
  static RegressionBaseline from_dict(const Json& d);
  // The verdict's robot name and stage map, its `passed`, and `at` as
  // recorded_at.
  static RegressionBaseline from_verdict(const ros2::VerdictReport& verdict,
                                         std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
};

struct RegressionDiff {
  std::string stage;
  bool was_passing = false;  // false for a stage the baseline does not hold
  bool now_passing = false;  // false for a stage the fresh run did not reach

  bool operator==(const RegressionDiff&) const = default;

  bool is_regression() const { return was_passing && !now_passing; }
  bool is_improvement() const { return !was_passing && now_passing; }
  // "stage", "was_passing", "now_passing", "is_regression", "is_improvement".
  Json to_dict() const;
};

struct RegressionReport {
  RegressionBaseline baseline;
  ros2::VerdictReport current;
  std::vector<RegressionDiff> diffs;

  bool regressed() const;
  // "no change since baseline", or "REGRESSED: a, b" and/or "improved: c",
  // joined by "; ", regressions first.
  std::string summary() const;
  // "baseline", "current_passed", "diffs", "regressed", "summary".
  Json to_dict() const;
};

// The stage map of `checks` (see above) as a JSON object of booleans.
Json stage_map(const std::vector<ros2::GateCheck>& checks);

// Creates the parent folders of `out_path`, then writes the baseline of
// `verdict` (recorded now) atomically; returns `out_path` as given.
std::filesystem::path save_baseline(const ros2::VerdictReport& verdict, const std::filesystem::path& out_path);

// Reads a baseline file (read_json_document), then from_dict; a document
// that is not an object raises ArgumentError.
RegressionBaseline load_baseline(const std::filesystem::path& path);

// Loads the baseline first (a broken one fails before any gate work), runs
// the gate on the workspace with `executor` (none: the gate's own backend)
// and every other gate option at its default, and diffs every stage.
RegressionReport check_regression(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan,
                                  const std::filesystem::path& baseline_path,
                                  ros2::verify::Executor* executor = nullptr);

}  // namespace kinemora::aftergate
