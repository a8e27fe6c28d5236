#pragma once
// Files of the validation set, the regression harness and the release gate.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::cli {

// A new folder "<prefix>XXXXXX" in the system's temporary folder; the runs
// keep it (it holds their conversions for a look afterwards).
std::filesystem::path make_kept_work_dir(const std::string& prefix);

// The report form: indent 2, ASCII with \u escapes, no final line break;
// written atomically, parent folders created.
void write_json_report(const std::filesystem::path& path, const Json& value);

// A JSON array of the texts, in order.
Json text_list(const std::vector<std::string>& items);

// `value` with the keys of every object in ascending order (code points).
Json sorted_keys(const Json& value);

}  // namespace kinemora::cli
