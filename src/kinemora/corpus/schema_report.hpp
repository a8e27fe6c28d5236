#pragma once
// The schema report: the per-class statistics of the corpus tables set
// against the hand-curated archetype library (schema_mining.hpp), as
// schema_report.json and schema_report.md (program kinemora-mine-schema).
//
// archetype_coverage(by_class, library): maps every archetype to the coarse
//   class classify_robot gives its names and aliases with its DOF point, then
//   returns {"archetype_to_class", "class_to_archetypes" (classes by name),
//   "grounded" (class robots, largest first), "thin_or_unsupported",
//   "dof_range_mismatches" (declared movable range and the class's p10..p90
//   share no point), "data_classes_without_archetype" (classes no archetype
//   maps to that are not thin, by robot count)}. Sorts are stable.
//   The library is checked_archetypes(library): an unusable library throws.
//
// build_schema_report(robots, joints, library): loads both tables, mines
//   them and checks the coverage: {"n_robots", "n_joint_rows",
//   "min_class_support", "by_class", "coverage", "source" ("robots.jsonl +
//   joints.jsonl", file names only)}. Loader and library errors pass through.
//
// render_schema_md(report): the Markdown document; every line ends with a
//   newline. report_text(value): the text form both reports put in Markdown
//   cells: integers in decimal, reals in their shortest round-trip form with
//   at least one decimal, lists as "[a, b]", texts unchanged.
#include <filesystem>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/schema/match.hpp"

namespace kinemora::corpus {

Json archetype_coverage(const Json& by_class, const schema::OptPath& library = std::nullopt);

Json build_schema_report(const std::filesystem::path& robots_path, const std::filesystem::path& joints_path,
                         const schema::OptPath& library = std::nullopt);

std::string render_schema_md(const Json& report);

std::string report_text(const Json& value);

}  // namespace kinemora::corpus
