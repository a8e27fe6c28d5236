#pragma once
// The multi-format corpus tables, kinemora-build-catalog: every unique robot
// record of the dataset catalog (catalog.json) with its joints extracted by
// format (joint_formats.hpp), classified, and written as
//   robots.jsonl       one row per robot: robot, repo, source, path, fmt,
//                      license_class, robot_class, class_confidence,
//                      n_joints, dof {movable, revolute, prismatic,
//                      continuous}, joint_type_hist, tokens
//   joints.jsonl       one row per kept joint: robot, repo, fmt,
//                      license_class, robot_class, type, parent, child,
//                      joint, axis, axis_canonical, limit, mimic, tokens
//   build_report.json  robots, joints, skipped_dupes, skipped_nonpermissive,
//                      parse_empty, by_format, by_license, by_class,
//                      by_joint_type, limits_present, effort_present,
//                      velocity_present (indent 2, no final line feed)
// in Python json text (python_json.hpp), one row per line. A robot's row
// comes before its joint rows; robots keep catalog order.
//
// Records used: kind "robot", duplicate_of unset, needs_xacro_expansion not
// set. The licence class is the record's text, "unknown" when missing or not
// a text; with `permissive_only` only "permissive" passes, so an unknown
// licence never counts as permissive. Joints outside kKeepTypes are dropped;
// a record left without joints counts in parse_empty.
//
// Both tables are written under temporary names and renamed into place after
// the whole pass, then the report: a failed pass (a catalog that is not an
// array of objects, a file that cannot be written) throws and leaves earlier
// tables as they were. A missing or malformed catalog throws before the
// output folder is touched.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::corpus {

inline constexpr std::array<std::string_view, 8> kKeepTypes = {"revolute", "continuous", "prismatic", "fixed",
                                                              "spherical", "floating", "planar", "screw"};
// A limit value of this magnitude or more is a sentinel, not a limit.
inline constexpr double kLimitSentinel = 1e6;

// The tokens (names/tokenize.hpp) of every name in order, duplicates kept.
std::vector<std::string> tokenize_names(const std::vector<std::string>& names);

// A limit mapping with only its finite numeric lower, upper, effort and
// velocity of magnitude below kLimitSentinel, as reals, in that order; null
// when none survives or `limit` is not an object.
Json clean_limit(const Json& limit);

// Builds the three files into `out_dir` (created with its parents) and
// returns the report.
Json build_catalog_tables(const std::filesystem::path& catalog_path, const std::filesystem::path& out_dir,
                          bool permissive_only = false);

}  // namespace kinemora::corpus
