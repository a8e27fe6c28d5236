#pragma once
// Guards of the file converter: refuse a bad input file before any reader
// runs, and bound the per-part work of large assemblies once loaded.
//
// preflight(input, options): tests in this order, first failure wins; reads
// only metadata (existence, type, size), never the content. convert checks
// the option values (check_option_values, below) before it.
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
// check_option_values(physics, output): a material (library::require_known_material)
// or a robot template (review::require_template) this build does not know is
// UnknownOptionValueError listing the accepted values; unset ones pass.
//
// apply_resource_degradation(part_count, input, collision): refuses more than
// max_parts parts (InputTooLargeError); above degrade_collision_above (with
// collision on and primitive fitting off) plans primitive fitting with a
// "[WARNING] " line; then above fast_collision_above (collision_fast off)
// plans the fast fit with an "[INFO] " line. Returns the load stage's plan
// (collision_primitive and collision_fast as the options say unless turned
// on here; visual_simplify as set, else on) and the lines, warning first.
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

#include "kinemora/pipeline/finalize_stage.hpp"
#include "kinemora/pipeline/load_stage.hpp"

namespace kinemora::pipeline {

inline constexpr double kBytesPerMb = 1048576.0;

std::string path_suffix(const std::filesystem::path& path);
void check_option_values(const PhysicsOptions& physics, const OutputOptions& output);
bool is_cad_suffix(const std::filesystem::path& path);

// The twelve accepted suffixes in ascending order.
const std::vector<std::string>& accepted_suffixes();

// The message of a missing input (above).
std::string input_not_found_message(const std::filesystem::path& input_path);

void preflight(const std::filesystem::path& input_path, const InputOptions& options);

std::pair<LoadPlan, std::vector<std::string>> apply_resource_degradation(std::size_t part_count,
                                                                         const InputOptions& input,
                                                                         const CollisionOptions& collision);

}  // namespace kinemora::pipeline
