/*
 * Reads prior rows all or nothing, answers small questions about a row's licence and origin, and
 * writes the finished table. Builders pass each row through is_permissive and row_origin, tally
 * the origins, and give the tally to origins_text.
 */
#include "kinemora/corpus/prior_rows.hpp"

#include <stdexcept>

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/jsonl_read.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

std::vector<Json> read_prior_rows(const fs::path& path) {
  if (!fs::is_regular_file(path)) throw std::runtime_error(path.string() + " is not a readable file");
  std::vector<Json> rows;
  for (JsonlLine& line : read_jsonl(path, LineBreaks::Basic, BadLines::Fail)) {
    if (!line.value.is_object())
      throw std::runtime_error(path.string() + ", line " + std::to_string(line.line_no) + ": the row is not an object");
    rows.push_back(std::move(line.value));
  }
  return rows;
}

bool is_permissive(const Json& row) {
  const auto it = row.find("license_class");
  // Compared as a JSON value, so a number or null is simply unequal and does not throw.
  return it != row.end() && *it == "permissive";
}

std::string row_origin(const Json& row) {
  // The order is the preference: an empty or non-text "repo" falls through to "source".
  for (const char* key : {"repo", "source"}) {
    const auto it = row.find(key);
    if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  return "unknown";
}

std::string origins_text(const std::map<std::string, std::int64_t>& counts) {
  if (counts.empty()) return "no rows";
  std::string out;
  for (const auto& [name, n] : counts) out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return out;
}

std::string prior_table_text(const Json& table) { return python_json(sorted_keys(table), 1); }

void write_prior_table(const fs::path& path, const Json& table) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) make_directories(path.parent_path());
  write_text_atomic(path, prior_table_text(table));
}

}  // namespace kinemora::corpus
