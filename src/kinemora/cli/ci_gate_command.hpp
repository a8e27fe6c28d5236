#pragma once
// The release gate, kinemora-ci-gate, and the `ci-gate` command: three gates,
// always all three and in this order, each returning (passed, report,
// failures) and writing its own report into the artifact folder:
//   - accuracy: the shipped synthetic STEP cases, then the validation set's
//     edge-mode cases (a manifest that fails to load is skipped with
//     "  (validation set skipped: <reason>)" on the error stream), scored
//     and checked against the thresholds; scorecard.json and scorecard.md.
//     No case at all fails with "no scorecard cases available".
//   - export round trip: the two fixtures under the checkout root converted
//     with the SDF, USD, MJCF and Drake exports on, each export re-loaded and
//     compared with the URDF (validate/roundtrip.hpp); roundtrip.json.
//   - real-file regression: the harness (regression.hpp) in compare mode with
//     its work root <out>/regression; regression.json. Nothing checked fails.
// Then ci_gate.json {"passed", "accuracy_passed", "roundtrip_passed",
// "regression_passed", "thresholds", "accuracy_failures",
// "roundtrip_failures", "regression_failures"}. The summary of an earlier run
// is removed first, so a run that stops on an error leaves none behind; every
// report is written atomically (indent 2, ASCII, no final line break).
// Exit status 0 when all three passed, else 1; 2 for a rejected command line.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::cli {

inline constexpr const char* kCiGateProgram = "kinemora-ci-gate";
inline constexpr const char* kCiGateDescription = "Release-gating accuracy + export round-trip check.";
inline constexpr const char* kNoScorecardCasesFailure = "no scorecard cases available";
inline constexpr const char* kNoRoundTripFixtures = "no round-trip fixtures available";
inline constexpr std::array<const char*, 2> kRoundTripFixtures = {"tests/fixtures/arm_assembly.glb",
                                                                 "tests/fixtures/pin_joint.step"};

// Minimum acceptable aggregate accuracy + the corrections ceiling.
struct Thresholds {
  double min_structure_recall = 0.9;
  double min_type_accuracy = 0.8;
  double max_corrections_per_robot = 2.0;
  Json to_dict() const;
};

struct GateResult {
  bool passed = false;
  Json report;
  std::vector<std::string> failures;
};

struct CiGateRun {
  std::filesystem::path out_dir = "out/ci";
  Thresholds thresholds;
  std::optional<std::filesystem::path> validation_manifest;
  std::filesystem::path root = ".";  // the checkout: regression files and round-trip fixtures
};

GateResult accuracy_gate(const std::filesystem::path& out_dir, const Thresholds& thresholds,
                         const std::optional<std::filesystem::path>& validation_manifest, Console& console);

// The conversion options of the round trip: the four simulator exports on;
// no zip, physics check, log, upload record or review document.
pipeline::PipelineOptions roundtrip_options();

// One fixture's round trip over its finished conversion in `work_dir`: the
// record (the report's map form and "fixture" last) and, when not ok, the
// failure "<name>: round-trip inconsistent (<notes joined by "; ">)".
struct RoundTripOutcome {
  Json record;
  std::optional<std::string> failure;
};
RoundTripOutcome check_roundtrip(const std::string& fixture, const pipeline::ConversionResult& result,
                                 const std::filesystem::path& work_dir);

// Fixture texts resolve against `root`; missing ones are passed over, none
// converted at all is "no round-trip fixtures available". A conversion or
// check that throws is "<name>: conversion/verify raised <type>: <message>".
GateResult roundtrip_gate(const std::filesystem::path& out_dir, const std::filesystem::path& root = ".");

GateResult regression_gate(const std::filesystem::path& out_dir, const std::filesystem::path& root, Console& console);

int run_ci_gate(const CiGateRun& run, Console& console);

int ci_gate_main(const std::vector<std::string>& argv, Console& console);
int ci_gate_main(const std::vector<std::string>& argv);

}  // namespace kinemora::cli
