#pragma once
// Where the harvested robot-description corpus (INDEX.tsv and the files it
// lists) is: $KINEMORA_CORPUS_DIR, else shared/corpus beside the repository
// or beside the folder of work trees holding it. Empty when none exists.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kinemora::testing {

inline std::filesystem::path corpus_dir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR"); env != nullptr && *env != '\0') return env;
  const fs::path source = KINEMORA_SOURCE_DIR;
  for (const fs::path& candidate : {source / ".." / "shared" / "corpus", source / ".." / ".." / "shared" / "corpus"}) {
    std::error_code ec;
    if (fs::exists(candidate / "INDEX.tsv", ec)) return candidate;
  }
  return {};
}

// One row of INDEX.tsv: the columns by header name.
struct IndexRow {
  std::map<std::string, std::string> column;
  const std::string& operator[](const std::string& name) const { return column.at(name); }
  long count(const std::string& name) const {
    const std::string& text = column.at(name);
    return text.empty() ? 0 : std::stol(text);
  }
};

inline std::vector<IndexRow> read_index(const std::filesystem::path& dir) {
  std::ifstream in(dir / "INDEX.tsv");
  std::vector<IndexRow> rows;
  std::string line;
  std::vector<std::string> header;
  const auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::stringstream ss(text);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    if (!text.empty() && text.back() == '\t') cells.emplace_back();
    return cells;
  };
  if (std::getline(in, line)) header = split(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto cells = split(line);
    IndexRow row;
    for (std::size_t i = 0; i < header.size(); ++i) row.column[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kinemora::testing
