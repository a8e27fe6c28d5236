#pragma once
// Number text with fixed, exact rules, for files and hashes whose bytes must
// stay the same across versions and readers.
//
// Every function is pure and locale-independent (no printf locale, no
// global state). Non-finite values are written as "inf",
// "-inf", "nan" (never "-nan").
#include <string>

namespace kinemora {

// The shortest digits that read back to the
// same double, in fixed notation when the decimal exponent is from -4 to 15
// and in scientific notation otherwise, with a sign and at least two
// exponent digits; a whole number keeps ".0".
// 0.1 -> "0.1", 1e-05 -> "1e-05", 1e16 -> "1e+16", -0.0 -> "-0.0", 3.0 -> "3.0".
std::string shortest_repr(double x);

// shortest_repr without the ".0" of a whole number (3.0 -> "3", -0.0 ->
// "-0"), as XML model files write their numbers.
std::string shortest_number(double x);

// General format: `precision` significant digits, correctly rounded from the exact value of the double
// (exact ties to even); fixed notation when the exponent after rounding is
// from -4 to precision-1, scientific otherwise; trailing zeros and a bare
// decimal point removed; negative zero keeps its sign. A precision of 0 is
// taken as 1. Throws std::invalid_argument for a negative precision.
std::string format_general(double x, int precision = 6);

// Fixed notation with `digits` decimals, correctly
// rounded from the exact value of the double (0.125 -> "0.12" at two
// digits, 0.375 -> "0.38"); -0.001 -> "-0.00". Throws std::invalid_argument
// for negative digits.
std::string format_fixed(double x, int digits);

// round(x, ndigits): the double nearest to x correctly rounded to `ndigits`
// decimal places (negative ndigits round to tens, hundreds, ...), exact ties
// to even, sign of zero kept. Non-finite x is returned unchanged.
double round_half_even(double x, int ndigits);

}  // namespace kinemora
