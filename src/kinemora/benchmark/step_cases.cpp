/*
 * Turns the index of STEP cases into scorecard cases: each entry's input file is checked, read by
 * the ingest loader and paired with its labels by case_from_entry. The first bad entry throws,
 * which drops the cases gathered so far.
 */
#include "kinemora/benchmark/step_cases.hpp"

#include <stdexcept>
#include <system_error>

#include "kinemora/benchmark/validation_set.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/ingest/loader.hpp"

namespace kinemora::benchmark {

namespace fs = std::filesystem;

fs::path default_step_cases_index() { return data_file("benchmark/step_cases/cases.json"); }

std::vector<ScorecardCase> load_step_cases(const fs::path& index) {
  std::error_code ec;
  if (!fs::exists(index, ec)) return {};
  const Json doc = read_json_file(index);
  // A document that is not an object becomes a default Json and fails the array check below,
  // whereas an object without "robots" counts as an empty list.
  const Json robots = doc.is_object() ? doc.value("robots", Json::array()) : Json();
  if (!robots.is_array()) throw std::runtime_error(index.string() + ": 'robots' must be a list of cases");
  std::vector<ScorecardCase> cases;
  for (const Json& entry : robots) {
    if (!entry.is_object() || !entry.contains("input") || !entry["input"].is_string())
      throw std::runtime_error(index.string() + ": every case needs an 'input' file name");
    const fs::path input = index.parent_path() / entry["input"].get<std::string>();
    if (!fs::is_regular_file(input, ec)) throw std::runtime_error("missing STEP case file " + input.string());
    cases.push_back(case_from_entry(entry, ingest::load_assembly(input)));
  }
  return cases;
}

}  // namespace kinemora::benchmark
