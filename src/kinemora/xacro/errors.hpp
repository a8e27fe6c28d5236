#pragma once
// The failures of the xacro engine. Each has a stable type name (the class
// name: NameError, ZeroDivisionError, TypeError, ...) and a message that quotes the
// expression or element it came from.
#include "kinemora/errors.hpp"

namespace kinemora::xacro {

// Base of every xacro failure; also raised as such for a malformed document
// (an undefined macro, a missing parameter, an element without its name).
KINEMORA_DECLARE_ERROR(XacroError, KinemoraError, "xacro_failed", 422);

// Expression failures, named as Python names them.
KINEMORA_DECLARE_ERROR(NameError, XacroError, "xacro_name_error", 422);
KINEMORA_DECLARE_ERROR(TypeError, XacroError, "xacro_type_error", 422);
KINEMORA_DECLARE_ERROR(ValueError, XacroError, "xacro_value_error", 422);
KINEMORA_DECLARE_ERROR(ZeroDivisionError, XacroError, "xacro_zero_division", 422);
KINEMORA_DECLARE_ERROR(OverflowError, XacroError, "xacro_overflow", 422);
KINEMORA_DECLARE_ERROR(KeyError, XacroError, "xacro_key_error", 422);
KINEMORA_DECLARE_ERROR(IndexError, XacroError, "xacro_index_error", 422);
KINEMORA_DECLARE_ERROR(AttributeError, XacroError, "xacro_attribute_error", 422);
// Text that is no expression of the supported subset (lambda, comprehension,
// assignment, an unterminated string, ...).
KINEMORA_DECLARE_ERROR(SyntaxError, XacroError, "xacro_syntax_error", 422);

// A document (the top file or an include) that is not well-formed XML.
KINEMORA_DECLARE_ERROR(ParseError, XacroError, "xacro_parse_error", 422);
// File bytes that are not valid UTF-8.
KINEMORA_DECLARE_ERROR(UnicodeDecodeError, ValueError, "xacro_not_utf8", 422);

// A file outside the allowed roots, not a regular file, or a name the package
// index or the environment map does not hold.
KINEMORA_DECLARE_ERROR(AccessDenied, XacroError, "xacro_access_denied", 403);
// An allowed file that cannot be read (missing, unreadable, not UTF-8).
KINEMORA_DECLARE_ERROR(ReadError, XacroError, "xacro_read_error", 422);
// A size, depth, recursion or time limit of an expansion or of load_yaml.
KINEMORA_DECLARE_ERROR(LimitExceeded, XacroError, "xacro_limit_exceeded", 413);

}  // namespace kinemora::xacro
