#pragma once
// The failure taxonomy: the known ways a generated workspace fails to build,
// launch or finish its mission, each a row of one fixed table, recognised by
// plain substrings of the lower-cased tool output. The first row with a
// signature anywhere in the text names the class; nothing is scored, so a row
// can be read and tested by itself, and a new failure mode is a new row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::ros2::verify {

struct TaxonomyEntry {
  std::string cls;                              // unique within the table
  std::vector<std::string> signatures;          // lower case, compared as stored
  std::optional<std::string> repair_handler;    // name of its deterministic repair, if any

  bool operator==(const TaxonomyEntry&) const = default;
};

// The 13 rows, in matching order ("xacro/parse" first, "goal unreached"
// last). Built once; never changes.
const std::vector<TaxonomyEntry>& failure_taxonomy();

// The `cls` of the first row one of whose signatures occurs in the Unicode
// lower-cased `log_text` (inside words and across lines alike), or nothing.
std::optional<std::string> classify(std::string_view log_text);

// The repair handler of the row named exactly `taxonomy_class` (case kept),
// or nothing for an unknown class or a row without one.
std::optional<std::string> repair_handler_name(const std::optional<std::string>& taxonomy_class);

}  // namespace kinemora::ros2::verify
