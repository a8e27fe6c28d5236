#pragma once
// The ${...} evaluator: a closed subset of Python expressions, parsed and
// computed here, never handed to an interpreter.
//
// Supported: int, float, str (with escapes), True/False/None, list, tuple
// and dict displays; + - * / // % ** with Python's int/float rules; unary
// + - ~ and not; & | ^ << >> on ints; comparisons (chained), in / not in,
// is / is not; and / or with Python's operand results; x if c else y;
// indexing and slicing; attribute access on dicts (YAML) and include
// namespaces; calls of the built-ins abs min max int float str len round
// bool list tuple dict sum sorted pow, of load_yaml, of the math module (also
// named directly: pi, sin, radians, ...), and of the methods startswith
// endswith lower upper strip lstrip rstrip replace split join find count of
// str, get keys values items of dict, index count of lists and tuples, and
// __len__ (the one special name allowed).
//
// Anything else (lambda, comprehensions, assignment, other names starting
// with "__", attributes of other values) raises a typed XacroError; each
// message ends with the expression text. Deviations from Python: integers are
// 64-bit (OverflowError beyond), a complex result is a ValueError, keys()
// and friends give lists.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kinemora/xacro/value.hpp"

namespace kinemora::xacro {

class Context;
class Scope;

Value evaluate_expression(std::string_view expression, Scope& scope, Context& ctx);

// Python's int() of a text: blanks around, an optional sign, decimal digits
// (single '_' between two digits allowed); absent when the text is none.
// OverflowError beyond 64 bits.
std::optional<std::int64_t> parse_python_int(std::string_view text);

}  // namespace kinemora::xacro
