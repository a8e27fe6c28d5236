#pragma once
// The conversion signature: a small fingerprint of one conversion that stays
// the same across versions of the system and its libraries as long as the
// produced robot's structure does. It holds no floating value of a joint
// (axes shift with tessellation noise) and no file, folder or robot name:
//   {"num_links", "num_joints" (both as the conversion reports them),
//    "num_movable" (tree joints of every kind but fixed),
//    "kinds" (histogram of the tree joints' kind texts, keys ascending),
//    "num_loops" (loop-closing joints), "validation_clean" (no warning line
//    at all), "topology" (one "<parent>-><child>:<kind>" per tree joint,
//    ascending, repeats kept)}.
// Two signatures compare as drift lines, one per difference; no line means
// a match.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::cli {

// Kinds a signature counts as movable: every kind but FIXED. (The validation
// set's count mode counts only revolute, continuous and prismatic.)
bool signature_counts_movable(JointKind kind);

// Conversion options for a signature: no collision geometry, zip, logs,
// review document, upload record or physics check, and inputs up to
// 1024 MB; every other field at its default.
pipeline::PipelineOptions signature_options();

Json signature(const pipeline::ConversionResult& result);

// convert(path, work_dir, signature_options()) and its signature. Catches
// nothing; whatever the conversion wrote stays in `work_dir`.
Json convert_signature(const std::filesystem::path& path, const std::filesystem::path& work_dir);

// The drift lines of `current` against the recorded `golden`, each starting
// with two blanks: "  <key>: golden=<g> -> now=<c>" for "num_links",
// "num_joints", "num_movable", "num_loops", "validation_clean" and "kinds"
// in that order (a missing or null key reads None; values as literals:
// True/False, integers, {'fixed': 3, ...}), then "  + new edge: <edge>" and
// "  - lost edge: <edge>" for the topology edges (compared as sets) in
// ascending order. Other golden keys are ignored; a golden "topology" that
// is not a list of texts is std::runtime_error.
std::vector<std::string> signature_drift(const Json& golden, const Json& current);

}  // namespace kinemora::cli
