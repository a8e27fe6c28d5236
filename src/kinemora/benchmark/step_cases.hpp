#pragma once
// The synthetic STEP cases of the scorecard: pin-in-bore (revolute) and
// key-in-slot (prismatic) assemblies with a known joint axis, shipped as
// small STEP files with their labels in data/benchmark/step_cases/ (the
// files are written once by the bench program kinemora_bench_step_joints
// --write-cases; the library itself never links OpenCASCADE).
//
// The index "cases.json" lists the cases in the validation manifest's entry
// form (validation_set.hpp), inputs relative to the index's folder:
//   {"robots": [{"name": "pin_00", "input": "pin_00.step",
//                "input_type": "step", "license": "synthetic",
//                "joints": [{"parent": "...", "child": "...",
//                            "type": "revolute", "axis": [0, 0, 1]}]}]}
// Each file is read through load_assembly (the STEP reader module).
//
// load_step_cases returns the cases in index order, and an empty list when
// the index file does not exist. Errors: an unreadable or malformed index,
// an entry without a regular input file, and the reader's own errors (no
// case is returned then).
#include <filesystem>
#include <vector>

#include "kinemora/benchmark/scorecard.hpp"

namespace kinemora::benchmark {

// data_dir()/benchmark/step_cases/cases.json, resolved at each call.
std::filesystem::path default_step_cases_index();

std::vector<ScorecardCase> load_step_cases(const std::filesystem::path& index = default_step_cases_index());

}  // namespace kinemora::benchmark
