#pragma once
// JSON whose bare NaN, Infinity and -Infinity tokens are numbers (as
// Python's json module reads them), for logs where they are measurements;
// parse_json reads them as null. Same syntax, depth rule and errors as
// parse_json; writing such values still gives null.
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora {

Json parse_json_keeping_non_finite(std::string_view text);

}  // namespace kinemora
