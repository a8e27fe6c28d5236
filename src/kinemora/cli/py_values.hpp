#pragma once
// Values in report lines as Python shows them, for every handler that prints
// values it did not make itself (change records, diffs, report fields).
//
// py_repr: repr() of a JSON value (texts quoted, reals shortest with ".0"
// kept, None, True/False, lists and mappings bracketed). py_str: str(),
// which differs only for a text, shown bare. ljust pads with spaces to
// `width` code points and never cuts a longer text, as str.ljust does.
#include <cstddef>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::cli {

std::string py_repr(const Json& value);
std::string py_str(const Json& value);
std::string ljust(std::string_view text, std::size_t width);

}  // namespace kinemora::cli
