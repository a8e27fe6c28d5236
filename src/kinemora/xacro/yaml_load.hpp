#pragma once
// load_yaml: a YAML file read into xacro values the way a YAML 1.1 safe
// loader reads it (plain scalars resolved to null, bool, int, float or str
// by the YAML 1.1 rules: yes/no/on/off are bools, 0o-less octal 010 is 8,
// 1e3 without a dot stays text; merge keys <<). Timestamps stay text.
#include <string_view>

#include "kinemora/xacro/value.hpp"

namespace kinemora::xacro {

class Context;

// Reads `name` (relative to the current file's folder) under the context's
// roots. AccessDenied / ReadError as Context::confine; LimitExceeded past
// the file size, value count or depth limits; ValueError for YAML that does
// not parse.
Value load_yaml(std::string_view name, Context& ctx);

// The same for YAML text already in memory (`origin` names it in messages).
Value parse_yaml(std::string_view text, std::string_view origin, Context& ctx);

}  // namespace kinemora::xacro
