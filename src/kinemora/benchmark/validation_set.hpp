#pragma once
// The validation set: a hand-curated JSON manifest of real robot input files
// with labels, by default "validation/validation_set.json" under the working
// folder.
//
//   {"_doc": "...", "robots": [
//     {"name": "arm", "input": "files/arm.step", "input_type": "step",
//      "license": "MIT",
//      "joints": [{"parent": "base", "child": "link1", "type": "revolute",
//                  "axis": [0, 0, 1]}],
//      "expect": {"num_links": 4}}, ...]}
//
// An entry with "joints" is scored as a scorecard case (edge mode); one with
// "expect" has its conversion's counts checked (count mode); it may carry
// both. An entry whose name begins with "_", or whose "_disabled" is true
// as a JSON value, stays in the file as documentation and is skipped; an
// entry whose input file is missing or does not load is passed over without
// a word, so a seed manifest runs on any machine.
//
// Relative inputs resolve against the manifest root: the working folder when
// it holds an entry called "tests", else the manifest's own folder (absolute,
// links resolved); an input not found there is taken in the working folder.
// The working folder is read at every call.
//
// Errors: an unreadable or malformed manifest (JsonParseError or the read
// error), and std::runtime_error naming the entry for a manifest whose shape
// is wrong (a top level that is not an object, "robots" not a list, an entry
// not an object, a name that is not text) or a key that edge mode needs
// ("input", "name", a joint's "parent", "child" or "type") and that is
// missing or not text, or an "axis" that is not empty and not three numbers.
#include <filesystem>
#include <vector>

#include "kinemora/benchmark/scorecard.hpp"
#include "kinemora/json.hpp"

namespace kinemora::benchmark {

inline constexpr const char* kDefaultValidationManifest = "validation/validation_set.json";

struct ValidationManifest {
  std::filesystem::path root;
  std::vector<Json> entries;  // those that pass the two skip rules, in manifest order
};

ValidationManifest read_validation_manifest(const std::filesystem::path& manifest_path);

// An absolute `rel` unchanged; else root/rel when that exists (file or
// folder); else the working folder / rel. Taken literally: no "~", no "..".
std::filesystem::path resolve_validation_input(const std::filesystem::path& root, const std::string& rel);

// The scorecard cases of the edge-mode entries, in manifest order: parts
// from load_assembly of the resolved input (a regular file), ground truth
// from "joints" with axes as written (no normalisation), input type "mesh"
// and an empty licence when not given.
std::vector<ScorecardCase> load_validation_cases(const std::filesystem::path& manifest_path);

// The case of one edge-mode entry over parts already loaded: its "joints"
// (required), "name", "input_type" and "license" read as above.
ScorecardCase case_from_entry(const Json& entry, std::vector<AssemblyPart> parts);

}  // namespace kinemora::benchmark
