#pragma once
// Documents written by Python's json module with its defaults may hold the
// bare tokens NaN, Infinity and -Infinity. parse_json reads them as null (no
// stored file of ours needs them back); this reader keeps them as the numbers
// they stand for, for the documents where a non-finite value is the finding
// (a joint position that went NaN).
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora {

// parse_json with the three tokens read as quiet NaN, +inf and -inf. The
// same errors (JsonParseError) and the same nesting and range limits.
Json parse_json_non_finite(std::string_view text);

}  // namespace kinemora
