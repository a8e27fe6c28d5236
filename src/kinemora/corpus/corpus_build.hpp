#pragma once
// The flat-URDF corpus build, kinemora-corpus: the URDF robots below a
// datasets root as three JSON Lines tables, one row per robot
// (robots.jsonl), link (links.jsonl) and joint (joints.jsonl), and the
// analysis report over the same files (analysis_report.json and .md).
//
// Sources are the datasets root's sub-folders in name order (the three
// folders of the flat dataset when it has none). The top-level xacro files
// of every source are expanded first into <out>/expanded_xacro (the xacro
// harvest, with its manifest; the folder is emptied first) and read as one
// more source, labelled
// "expanded_xacro/<repo>"; a datasets root that already holds an
// "expanded_xacro" folder is read as it is instead. A .urdf file that
// still holds xacro markup is expanded the same way before it is parsed.
//
// Rows and reports are Python json text (python_json.hpp), one object per
// line; every file is written to a temporary name and renamed into place,
// the tables when the walk is complete, so readers never see a part.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/corpus/corpus_stats.hpp"
#include "kinemora/corpus/discovery.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/json.hpp"

namespace kinemora::corpus {

inline constexpr std::array<std::string_view, 3> kSourceDirs = {"Mini-Arm-main", "Quadruped-main",
                                                                "urdf_files_dataset-main"};

// The names of the root's sub-folders (links to folders count, dot names
// too) in code-point order; kSourceDirs when there are none or the root is
// missing. A root that is not a folder throws.
std::vector<std::string> discover_source_dirs(const std::filesystem::path& datasets_root);

// `path` below `root` by a lexical prefix test, with '/'; the path itself
// (with '/') when it is not below.
std::string rel_to_dataset(const std::filesystem::path& path, const std::filesystem::path& root);

// The source label of a dataset-relative path: the segment after the first
// "urdf_files" segment; else the first two segments of a path in
// "awesome_robot_descriptions", "ros_description_repos" or "expanded_xacro";
// else the first segment.
std::string subsource(std::string_view rel);

// Counts of the items in first-met order.
Json hist(const std::vector<std::string>& items);

// The mean of `xs` from their exact sum, rounded once to the nearest double.
// Infinite values give their IEEE sum; empty gives NaN.
double exact_mean(const std::vector<double>& xs);

// {"n", "min", "median", "max", "mean"} of the present, non-NaN values, each
// statistic but n rounded to four decimals; null when none remains.
Json summary(const std::vector<std::optional<double>>& xs);

// The 26-entry analysis report of a finished statistics record.
Json analysis_report(const CorpusStats& stats);
// Its 25-line Markdown rendering, ending in a line break.
std::string analysis_report_markdown(const Json& report);

// Rows. `root` bounds mesh resolution (a reference never leaves it).
Json geom_record(const std::filesystem::path& urdf_path, const std::optional<Geometry>& g,
                 const std::optional<std::filesystem::path>& root = std::nullopt);
Json link_record(const ParsedRobot& robot, const Link& link, std::string_view source,
                 const std::filesystem::path& urdf_path, const std::optional<std::filesystem::path>& root = std::nullopt);
Json joint_record(const ParsedRobot& robot, const Joint& joint, std::string_view source,
                  const std::filesystem::path& urdf_path, const std::map<std::string, const Link*>& links,
                  const Json& labels, const std::optional<std::filesystem::path>& root = std::nullopt);

// Writes the tables and reports under `out_dir` and returns the statistics.
CorpusStats build_dataset(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir);

}  // namespace kinemora::corpus
