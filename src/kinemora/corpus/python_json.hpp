#pragma once
// JSON text exactly as Python's json.dumps writes it with its default
// settings (ensure_ascii, allow_nan): ", " and ": " separators when
// compact, "," and ": " with `indent` spaces per level otherwise; keys in
// the value's order; non-finite reals as NaN, Infinity and -Infinity; reals
// in their shortest round-trip form (6.0, 1e-05, 1e+16); every character
// outside printable ASCII as a lower-case \u escape (surrogate pairs above
// U+FFFF), invalid UTF-8 repaired first. Python's json module reads it back.
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::corpus {

// `indent` < 0: one line.
std::string python_json(const Json& value, int indent = -1);

// A value as Python's str() shows it (the analysis Markdown and command
// lines): integers as digits, reals as shortest_repr (inf, nan), null as
// None, booleans True / False, texts as Python literals, objects as
// {'k': v, ...} and arrays as [a, b].
std::string python_display(const Json& value);

}  // namespace kinemora::corpus
