#pragma once
// What the two prior-table builders (joint_prior_table.hpp,
// motion_prior_table.hpp) share: reading a corpus table strictly, the
// licence gate, the tally of where the used rows came from, and the one file
// form of a prior table.
//
// read_prior_rows(path): the JSON object of every non-blank line (LF, CR or
//   CR LF end a line). Throws std::runtime_error for a path that names no
//   regular file, a file that is not UTF-8 or a row that is not an object,
//   and JsonParseError naming the line for a line that is not JSON: a table
//   is built from all of its rows or not at all.
// is_permissive(row): its "license_class" is exactly "permissive"; a row
//   without one, or with any other value, is not.
// row_origin(row): the corpus source a row came from: its "repo" when that is
//   a non-empty text, else its "source", else "unknown".
// origins_text(counts): "abb 12, xarm_ros 40" (names in code-point order), or
//   "no rows".
// prior_table_text(table): keys sorted at every level, indent 1, ASCII only,
//   reals in their shortest round-trip form with a fraction (2.0, 1e-05), no
//   line feed after the closing brace.
// write_prior_table(path, table): creates the folder with its missing
//   parents and replaces the file atomically.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::corpus {

std::vector<Json> read_prior_rows(const std::filesystem::path& path);

bool is_permissive(const Json& row);

std::string row_origin(const Json& row);

std::string origins_text(const std::map<std::string, std::int64_t>& counts);

std::string prior_table_text(const Json& table);

void write_prior_table(const std::filesystem::path& path, const Json& table);

}  // namespace kinemora::corpus
