#pragma once
// The one way every robot-description reader turns attribute text into
// numbers ('0 0 1', '1,0,0', ' 2.5 '). Both functions are total: malformed
// text never throws, it gives the caller's default (parse_floats) or no value
// (optional_float), so a number means the same in every format.
//
// Number syntax, applied per token by parse_floats and to the whole text by
// optional_float: an optional sign; decimal digits with an optional fraction
// and an optional exponent ('1', '-0.5', '.5', '2.', '1e-3', '+2.5E2');
// digits may be grouped by single underscores between two digits ('1_000',
// '1_0.2_5e1_0'); the words 'inf', 'infinity' and 'nan' in any letter case,
// with an optional sign. White space (Unicode) around the number is allowed.
// Not numbers: the empty text, blanks only, hexadecimal forms, 'nan(1)',
// embedded NUL. Only ASCII digits count as digits. Values are correctly
// rounded; magnitudes beyond the double range give +-inf, below it +-0.0.
#include <optional>
#include <string_view>
#include <vector>

namespace kinemora {

// Reads `text` as a number list of exactly max(n, 0) doubles:
// absent or empty text gives n copies of `fallback`; otherwise every ',' is a
// separator like white space, runs of separators give no empty token (so
// '1,,2' holds two tokens), a token that is not a number gives `fallback` at
// its position, missing values are filled with `fallback` and extra values
// are dropped. ';' is no separator: '1;2;3' is one (bad) token.
std::vector<double> parse_floats(std::optional<std::string_view> text, int n, double fallback = 0.0);

// The whole text as one number; absent for absent text and for text that is
// not a number (the empty text included). 'nan' and 'inf' give those values.
std::optional<double> optional_float(std::optional<std::string_view> text);

}  // namespace kinemora
