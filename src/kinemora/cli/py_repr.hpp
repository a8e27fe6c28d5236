#pragma once
// Values as a Python program prints them, for report lines that users and
// scripts read in that form: repr() and str() of JSON values.
//
// py_repr: a text as a quoted literal (single quotes unless it holds a single
// quote and no double quote; backslashes, the quote, control and other
// unprintable characters escaped), integers as digits, reals in the shortest
// form that reads back to the same value (a whole value keeps ".0"), true and
// false as True and False, null as None, arrays as [a, b] and objects as
// {'key': value, ...} in insertion order, items separated by ", ".
// py_str: a text as itself, anything else as py_repr.
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::cli {

std::string py_repr(const Json& value);
std::string py_repr(std::string_view text);
std::string py_str(const Json& value);
inline const char* py_bool(bool value) { return value ? "True" : "False"; }

}  // namespace kinemora::cli
