#pragma once
// Robot names and the review document's place.
//
// safe_name(stem): one character out per character in (code points): a
// Unicode letter or number (categories L*, Nd, Nl, No), "_" or "-" stays,
// anything else becomes "_"; then "robot_" is put in front when the result is
// empty or starts with neither a Unicode letter nor "_". No case change, no
// collapsing, no length limit. Bytes that are not valid UTF-8 count as "_".
// The result is always a single, non-empty file-name component that is never
// "." or "..", so every output path built from it stays in its folder.
//
// robot_name_for(option, stem): the robot name of a conversion. A name given
// from outside (the option) goes through safe_name too, whatever it holds: it
// ends up in file names and in XML, CMake and launch files. Without one the
// stem is made safe. The result is then checked by check_robot_name_length,
// so a name too long for its files fails before anything is written.
//
// check_robot_name_length(name): InvalidNameError "robot name is <n> bytes
// long; the files named after it allow at most <kMaxRobotNameBytes> bytes
// ..." when the name leaves no room for the longest suffix the writers add
// (a file name holds 255 bytes; "robot_" + name + "_description.dsv.in" is
// the longest made).
//
// review_path_for(out_dir, robot_name): out_dir / (robot_name +
// ".review.json"); nothing is read or created.
//
// make_output_dir(dir): creates dir and its missing parents. Throws
// OutputDirError "Output folder '<dir>' cannot be created: '<p>' is a file,
// not a folder." when dir or one of its parents p exists and is no folder,
// and "Output folder '<dir>' cannot be created: <reason>" for any other
// failure of the file system. check_output_dir(dir) makes the first test
// only and creates nothing.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kinemora::pipeline {

std::string safe_name(std::string_view stem);

inline constexpr std::size_t kMaxRobotNameBytes = 255 - 32;

std::string robot_name_for(const std::optional<std::string>& option, std::string_view stem);
void check_robot_name_length(std::string_view name);

std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name);

void make_output_dir(const std::filesystem::path& dir);
void check_output_dir(const std::filesystem::path& dir);

}  // namespace kinemora::pipeline
