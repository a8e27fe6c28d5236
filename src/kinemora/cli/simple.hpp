#pragma once
// tarvellurdf INPUT OUTPUT.urdf: one conversion whose lasting result is the
// URDF at OUTPUT and its meshes in meshes/ beside it.
//
// simple_main(argv): parses its own command line (program "tarvellurdf":
// input, output, --no-collision, --class CLASS, -q/--quiet; exit 2 on a usage
// error), then:
//   - OUTPUT in normal form, its suffix replaced by ".urdf" unless it already
//     ends in ".urdf" in any case; an OUTPUT without a file name ("", ".",
//     "..", "/") is refused with exit 2 before anything runs;
//   - robot name safe_name_for_output(stem); destination the OUTPUT's folder
//     (the working directory, absolute, when there is none);
//   - convert into a fresh temporary folder "tarvellurdf_*" with no zip, no
//     review document and no conversion log ("error [<code>]: <message>" and 2
//     for an expected error, "error: conversion failed: <reason>" and 1 for
//     any other; the destination is then left untouched);
//   - the destination folder is created, the URDF copied to OUTPUT (replaced,
//     permissions and modification time kept), and the conversion's meshes
//     copied into <destination>/meshes/, replacing files of the same name.
//     Files already in meshes/ that this run did not write are kept (another
//     robot converted into the same folder keeps its meshes); a meshes entry
//     that is not a real folder (a file or a link) is refused with an error;
//   - the temporary folder is removed in every case, the usage event "convert"
//     is reported (ok false after a failed conversion, true after the copy),
//     and unless quiet the report is printed: "[OK] <input> -> <OUTPUT>",
//     "  <links> links, <gate summary>", the joint report and
//     "  wrote: <OUTPUT>  and  <destination>/meshes/". The gate never changes
//     the exit status (0).
// A failure of the copy passes to the caller after the temporary folder is
// removed.
//
// safe_name_for_output(stem): every character that is not a Unicode letter
// or number, "_" or "-" becomes "_"; empty gives "robot"; a first character
// that is neither a letter nor "_" gets "r_" in front.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

std::string safe_name_for_output(const std::string& stem);

// The path pieces of one component: suffix from the last "." that is neither
// first nor last; "" when none.
std::string path_suffix_of(const std::string& component);

// Where a run writes for the OUTPUT typed: the URDF path (normal form,
// ".urdf" suffix), the robot name, and the folder ("" for the working
// directory). None for an OUTPUT without a file name.
struct OutputTarget {
  std::string urdf;
  std::string robot;
  std::string folder;
};
std::optional<OutputTarget> output_target(const std::string& typed);

Parser build_simple_parser();

int simple_main(const std::vector<std::string>& argv);
int simple_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
