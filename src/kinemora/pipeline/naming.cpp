/*
 * Derives the robot name that output files are built from and gets their folder ready. A name is
 * first made file-safe and then measured, while the folder check walks up the path before anything
 * is created, so both kinds of bad input stop early with their own error.
 */
#include "kinemora/pipeline/naming.hpp"

#include "kinemora/errors.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"

namespace kinemora::pipeline {

std::string safe_name(std::string_view stem) {
  std::string out = replace_non_word_chars(stem);
  // The prefix is judged on the replaced text: "2 axis" becomes "2_axis" and then "robot_2_axis".
  if (!starts_with_letter_or_underscore(out)) out = "robot_" + out;
  return out;
}

std::string robot_name_for(const std::optional<std::string>& option, std::string_view stem) {
  // An empty option counts as none, so the stem is used.
  std::string name = safe_name(option && !option->empty() ? std::string_view(*option) : stem);
  // Measured after safe_name, since an added "robot_" takes 6 bytes of the limit.
  check_robot_name_length(name);
  return name;
}

void check_robot_name_length(std::string_view name) {
  // The limit is 255 - 32 = 223 bytes, not characters: 120 two-byte letters make 240 and are
  // refused.
  if (name.size() <= kMaxRobotNameBytes) return;
  throw model::InvalidNameError("robot name is " + std::to_string(name.size()) +
                         " bytes long; the files named after it allow at most " + std::to_string(kMaxRobotNameBytes) +
                         " bytes (a file name holds 255, with room for suffixes such as \"_description.dsv.in\"), "
                         "so give a shorter name with --name");
}

std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return out_dir / (robot_name + ".review.json");
}

void check_output_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string where = "Output folder '" + dir.string() + "' cannot be created: ";
  std::error_code ec;
  // For "a.txt/out" the first step finds nothing and the second finds the file "a.txt". A relative
  // path ends at the empty parent.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    const fs::file_status status = fs::status(p, ec);
    if (fs::exists(status) && !fs::is_directory(status))
      throw OutputDirError(where + "'" + p.string() + "' is a file, not a folder.");
    // A root is its own parent, so without this the loop would not end.
    if (p == p.parent_path()) break;
  }
}

void make_output_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // Stays outside the try block, so its message is not wrapped a second time.
  check_output_dir(dir);
  const std::string where = "Output folder '" + dir.string() + "' cannot be created: ";
  try {
    make_directories(dir);
  } catch (const UnsafePathError&) {
    throw;  // a linked entry is named by its own message
  } catch (const fs::filesystem_error& e) {
    // filesystem_error is itself a runtime_error, so this handler has to come before the general
    // one.
    throw OutputDirError(where + e.code().message() + ".");
  } catch (const std::runtime_error& e) {
    throw OutputDirError(where + e.what() + ".");
  }
}

}  // namespace kinemora::pipeline
