#pragma once
// The episode capture kit: converts one CAD or mesh file the way a
// first-time user would (one cold conversion with default options, kept out
// of the conversion log and the upload corpus, inputs up to 1024 MB) and
// leaves an episode packet in an output folder:
//   convert/        everything the conversion wrote (package, zip, review)
//   thumbnail.png   one rendered view, only when rendering worked
//   summary.json    {"file", "format", "size_mb", "signature" (the
//                   conversion signature), "gate", "verdict", "urdf_path",
//                   "review_path"}: indent 2, ASCII with \u escapes, one
//                   final line feed
//   episode.md      the readable report
// Files of these names from an earlier run are replaced; nothing else in the
// folder is touched. The signature lets a captured file join the regression
// golden later.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::cli {

// (label, advice) by the lower-cased suffix: B-rep for .step/.stp/.iges/.igs,
// a mesh otherwise (no suffix, "part.step.zip").
std::pair<std::string, std::string> episode_input_quality(const std::filesystem::path& path);

// {"text", "num_auto", "num_review", "num_need_input"} of the review gate
// over the result's joints and physics report; a failing gate gives
// "(gate unavailable: <message>)" and null counts.
Json episode_gate_summary(const pipeline::ConversionResult& result);

// The first-pass verdict of a signature against a ground truth
// ("expected_dof", "expected_kinds", "expected_links"; other members are
// ignored): {"first_pass_success", "notes", "expected_dof", "got_movable"},
// or null without a ground truth or with an empty one. Values of another
// type than an integer count (or an object of counts) are
// std::runtime_error.
Json episode_score(const Json& sig, const Json& gt);

// Loads `path` again (the parts as the file holds them, before the
// conversion's normalisation), renders one view with the result's joints and
// writes it to `out_png`. Any failure gives false and writes nothing, so a
// picture of an earlier run stays.
bool episode_thumbnail(const std::filesystem::path& path, const pipeline::ConversionResult& result,
                       const std::filesystem::path& out_png);

// Captures one file; returns the summary record. A conversion failure is not
// caught: it reaches the caller and summary.json / episode.md are not
// written. `gt` null or {}: no verdict.
Json capture_episode(const std::filesystem::path& file, const std::filesystem::path& out_dir, const Json& gt = Json(),
                     bool collision = true);

// The program: FILE --out DIR [--gt JSON] [--expect-dof N] [--no-collision].
// Exit status 0 after every capture whatever the verdict, 1 for a failed
// conversion or an unreadable ground truth, 2 for a rejected command line.
int episode_main(const std::vector<std::string>& argv, Console& console);
int episode_main(const std::vector<std::string>& argv);

}  // namespace kinemora::cli
