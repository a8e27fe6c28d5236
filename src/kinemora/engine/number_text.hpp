#pragma once
// Numbers as text for URDF attributes and messages, and back.
//
// format_number gives the shortest text that reads back as the same double
// (std::to_chars), so a written model parses back bit for bit; negative zero
// is written as "0", and non-finite values as "nan", "inf", "-inf".
// parse_number reads one whole token in that syntax (also "1e-3", "+2",
// ".5"); std::nullopt for anything else, including trailing characters.
// parse_number_list reads a white-space separated list of such tokens (an
// empty or blank text is an empty list); std::nullopt when any token is not
// a number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::engine {

std::string format_number(double value);
std::optional<double> parse_number(std::string_view token);
std::optional<std::vector<double>> parse_number_list(std::string_view text);

}  // namespace kinemora::engine
