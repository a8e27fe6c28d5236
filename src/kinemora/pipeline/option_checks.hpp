#pragma once
// The ranges of the PipelineOptions values, checked by options_from_json for
// every reader (command line, Python, review documents, jobs):
// The types are options_from_json's; these are the values:
//   coacd_threshold        a number above 0, at most 1
//   max_pieces, max_faces, visual_max_faces, max_parts
//                          a whole number of 1 or more
//   degrade_collision_above, fast_collision_above
//                          a whole number of 0 or more
//   subassembly_gate_max_confidence
//                          a number from 0 to 1
//   max_file_mb            a number above 0
//   extra_rotation         3 rows of 3 numbers forming a proper rotation
//                          (orient::is_proper_rotation: orthonormal,
//                          determinant 1)
//   template               one of the robot templates' ids
// check_options throws std::invalid_argument "PipelineOptions.<key>: expected
// <range>, got <value>" for the first field out of its range, in field
// order; the key is the JSON form's, followed by " (--flag on the command
// line)" when a command-line flag sets the field. NaN is out of every range.
#include "kinemora/pipeline/options.hpp"

namespace kinemora::pipeline {

void check_options(const PipelineOptions& options);

}  // namespace kinemora::pipeline
