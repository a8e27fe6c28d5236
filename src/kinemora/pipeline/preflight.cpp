/*
 * Screens a conversion in steps that go from cheap to costly: option values, then the file's
 * metadata, then the part count once the parts are known. The first two answer by throwing, with
 * messages meant for the person running the conversion. The last one throws only over the hard
 * ceiling; below it, it returns a lighter load plan together with the lines that explain what was
 * changed.
 */
#include "kinemora/pipeline/preflight.hpp"

#include "kinemora/pipeline/options.hpp"

#include <algorithm>
#include <system_error>

#include "kinemora/errors.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/library/materials.hpp"
#include "kinemora/review/templates.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
// Only the last dot counts: "arm.v2.STEP" gives ".step". A name that ends in its last dot, such as
// "arm.", gives an empty suffix, as ".step" does.
std::string path_suffix(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return kinemora::ascii_lower(name.substr(dot));
}

bool is_cad_suffix(const fs::path& path) { return is_brep_file(path); }

const std::vector<std::string>& accepted_suffixes() {
  // Built once, on the first call. The sort has to come before unique, which removes only
  // neighbouring duplicates.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v(ingest::SUPPORTED_SUFFIXES.begin(), ingest::SUPPORTED_SUFFIXES.end());
    v.insert(v.end(), ingest::CAD_SUFFIXES.begin(), ingest::CAD_SUFFIXES.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return all;
}

// The is_unset tests come first, so an option is dereferenced only when it holds a value. The
// material is checked before the template, so with two unknown values the material's error is the
// one reported.
void check_option_values(const PhysicsOptions& physics, const OutputOptions& output) {
  if (!is_unset(physics.material)) library::require_known_material(*physics.material);
  if (!is_unset(output.template_id)) review::require_template(*output.template_id);
}

std::string input_not_found_message(const fs::path& input_path) {
  // A relative path is read from the working folder: name the folder that
  // was looked in, so a command run from the wrong place says so.
  std::error_code ec;
  // The error_code overload keeps a failing lookup from throwing while a message is being built;
  // the path as given then stands in.
  fs::path whole = fs::absolute(input_path, ec);
  if (ec) whole = input_path;
  // Normalising works on the text alone, so "a/../arm.stl" names the parent of "a" even when "a"
  // does not exist.
  const fs::path folder = whole.lexically_normal().parent_path();
  const std::string where = fs::is_directory(folder, ec) ? "no such file in " + folder.string()
                                                         : "the folder " + folder.string() + " does not exist";
  return "Input file not found: " + input_path.string() + " (" + where +
         "). Check the file name and folder, or give the file's full path.";
}

// The order matters: file_size has a dependable meaning only for a regular file, so the type test
// precedes it. status follows symbolic links, so a link to a regular file is judged by its target.
void preflight(const fs::path& input_path, const InputOptions& options) {
  std::error_code ec;
  const auto status = fs::status(input_path, ec);
  if (ec || !fs::exists(status)) throw InputNotFoundError(input_not_found_message(input_path));
  if (!fs::is_regular_file(status)) throw EmptyInputError("Input is not a file: " + input_path.string());
  const std::string file_name = input_path.filename().string();
  const auto bytes = fs::file_size(input_path, ec);
  // The file can vanish between the status call and this one; that case gets the same error as a
  // file missing from the start.
  if (ec) throw InputNotFoundError(input_not_found_message(input_path));
  if (bytes == 0) throw EmptyInputError("Input file is empty: " + file_name);
  const double mb = static_cast<double>(bytes) / kBytesPerMb;
  // The comparison uses the unrounded size, while the message shows whole megabytes. 1572864 bytes
  // are 1.5 MB and fail a ceiling of 1.
  if (mb > options.max_file_mb) {
    throw InputTooLargeError("'" + file_name + "' is " + format_fixed(mb, 0) + " MB, over the " +
                             format_fixed(options.max_file_mb, 0) +
                             " MB ceiling. Decimate/simplify the mesh or split the assembly, or raise the "
                             "ceiling (--max-input-mb, PipelineOptions.max_file_mb).");
  }
  const std::string suffix = path_suffix(input_path);
  const auto& accepted = accepted_suffixes();
  if (std::find(accepted.begin(), accepted.end(), suffix) != accepted.end()) return;
  std::string list = "[";
  // Gives a quoted list such as ['.a', '.b']; the separator is added from the second entry on.
  for (std::size_t i = 0; i < accepted.size(); ++i) list += (i ? ", '" : "'") + accepted[i] + "'";
  list += "]";
  std::string hint;
  if (file_kind_of_suffix(suffix) == FileKind::NativeCad) {
    hint = " '" + suffix +
           "' is a native CAD format with no open reader \xE2\x80\x94 export it to STEP (.step, preserves B-Rep "
           "joint axes) or STL/OBJ from your CAD tool.";
  }
  throw UnsupportedInputError("Unsupported input '" + suffix + "'. Supported: " + list + "." + hint);
}

std::pair<LoadPlan, std::vector<std::string>> apply_resource_degradation(std::size_t part_count,
                                                                         const InputOptions& options,
                                                                         const CollisionOptions& collision) {
  const std::string n = std::to_string(part_count);
  // Signed, so that comparing with an int threshold does not turn a negative threshold into a huge
  // unsigned number.
  const auto count = static_cast<long long>(part_count);
  if (count > options.max_parts) {
    throw InputTooLargeError("Assembly has " + n + " parts, over the " + std::to_string(options.max_parts) +
                             "-part ceiling (per-part collision/inertia would not finish in reasonable time). "
                             "Simplify the assembly or raise PipelineOptions.max_parts.");
  }
  // Starts from the caller's choices. The steps below only switch flags on, so a fast mode that
  // was asked for is never undone.
  LoadPlan out{collision.collision_primitive, collision.collision_fast, collision.visual_simplify.value_or(true)};
  std::vector<std::string> lines;
  // Strictly greater: with a threshold of 100, 100 parts keep the plan and 101 change it.
  const auto above = [&](int threshold) { return count > threshold; };
  if (collision.collision && !out.collision_primitive && above(options.degrade_collision_above)) {
    out.collision_primitive = true;
    lines.push_back("[WARNING] large assembly (" + n + " parts > " + std::to_string(options.degrade_collision_above) +
                    "): degraded collision to fast primitive fitting (box/cyl/sphere) to finish in bounded time. "
                    "Re-run with --collision hull/coacd for tighter collision.");
  }
  // Tested independently of the step above, so both can apply. With thresholds of 100 and 120, 150
  // parts give two lines and 110 parts only the first.
  if (!out.collision_fast && above(options.fast_collision_above)) {
    out.collision_fast = true;
    lines.push_back("[INFO] large assembly (" + n + " parts > " + std::to_string(options.fast_collision_above) +
                    "): using fast box-only collision fit (skips round-part cylinder/sphere search). No effect on "
                    "links/joints/inertia.");
  }
  return {std::move(out), std::move(lines)};
}

}  // namespace kinemora::pipeline
