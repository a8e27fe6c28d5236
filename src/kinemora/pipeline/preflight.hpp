#pragma once
// Guards of the file converter: refuse a bad input file before any reader
// runs, and bound the per-part work of large assemblies once loaded.
//
// preflight(input, options): tests in this order, first failure wins; reads
// only metadata (existence, type, size), never the content.
//   option values           check_option_values (below)
//   missing                 InputNotFoundError (an EmptyInputError, code
//                           "input_not_found") input_not_found_message(path)
//   not a regular file      EmptyInputError "Input is not a file: <path>"
//   0 bytes                 EmptyInputError "Input file is empty: <file name>"
//   size MB > max_file_mb   InputTooLargeError "'<file name>' is <size> MB, over the
//                           <ceiling> MB ceiling. ..." (whole numbers, ties to even)
//   suffix not accepted     UnsupportedInputError "Unsupported input '<suffix>'.
//                           Supported: [...].<hint>" (hint for native CAD files)
// 1 MB = 1048576 bytes; a size equal to the ceiling passes.
//
// check_option_values(options): a material (library::require_known_material)
// or a robot template (review::require_template) this build does not know is
// UnknownOptionValueError listing the accepted values; unset ones pass.
//
// apply_resource_degradation(part_count, options): refuses more than
// max_parts parts (InputTooLargeError); above degrade_collision_above (with
// collision on and primitive fitting off) turns on collision_primitive with a
// "[WARNING] " line; then above fast_collision_above (collision_fast off)
// turns on collision_fast with an "[INFO] " line. Returns the options to use
// (a changed copy when anything changed) and the lines, warning first.
//
// input_not_found_message(path): "Input file not found: <path> (no such file
// in <folder>). Check the file name and folder, or give the file's full
// path.", <folder> the absolute folder looked in; "(the folder <folder> does
// not exist)" when that folder is missing too.
//
// path_suffix: the last component's suffix from its last dot, lower-cased;
// empty with no dot or when the only dot starts the name.
// is_cad_suffix: a STEP or IGES file (is_brep_file, file_kind.hpp).
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/pipeline/options.hpp"

namespace kinemora::pipeline {

inline constexpr double kBytesPerMb = 1048576.0;

std::string path_suffix(const std::filesystem::path& path);
void check_option_values(const PipelineOptions& options);
bool is_cad_suffix(const std::filesystem::path& path);

// The twelve accepted suffixes in ascending order.
const std::vector<std::string>& accepted_suffixes();

// The message of a missing input (above).
std::string input_not_found_message(const std::filesystem::path& input_path);

void preflight(const std::filesystem::path& input_path, const PipelineOptions& options);

std::pair<PipelineOptions, std::vector<std::string>> apply_resource_degradation(std::size_t part_count,
                                                                                const PipelineOptions& options);

}  // namespace kinemora::pipeline
