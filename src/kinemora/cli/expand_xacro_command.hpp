#pragma once
// The xacro harvest, kinemora-expand-xacro (corpus/expand_xacro.hpp):
//   kinemora-expand-xacro --roots DIR [DIR ...] [--out DIR]
// expands the top-level xacro files below the roots into flat URDF under
// --out (default datasets/expanded_xacro) with manifest.json, and prints:
//   [expand-xacro] candidates=<n> (fragments skipped=<n>)
//   [expand-xacro] EXPANDED OK = <n>  macro_only=<n>  no_joints=<n>  errors=<n>
//   [expand-xacro] top error reasons: {'error:NameError': 2, ...}   (only with errors)
//   [expand-xacro] flat URDF -> <out as given>
// A rejected command line prints the usage and returns 2; a failure to walk
// or write prints "error: <reason>" on the error stream and returns 1.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int expand_xacro_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
