#pragma once
// Text with xacro substitutions: ${expression}, $(command args) and the
// escapes $${ and $$( for a literal ${ and $(.
//
// Commands: arg NAME (the arguments in force; an undeclared one is a
// NameError), find PKG (the package index only), env NAME (the caller's
// environment map only; a missing name is AccessDenied), optenv NAME
// [DEFAULT...], eval EXPRESSION, dirname (the current file's folder). The
// text inside $( ) is substituted first, so $(arg ${name}) works. A ${ or $(
// that is never closed is a SyntaxError, never literal text.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kinemora/xacro/context.hpp"

#include "kinemora/xacro/value.hpp"

namespace kinemora::xacro {

class Context;
class Scope;

// A text that is one ${...} and nothing else gives the expression's value
// as it is (a list stays a list); any other text gives a str, each piece
// written as Python's str() writes it.
Value eval_text(std::string_view text, Scope& scope, Context& ctx);
// eval_text written as text.
std::string substitute(std::string_view text, Scope& scope, Context& ctx);

// `text` written so that substitution gives it back unchanged: every run of
// '$' that stands before '{' or '(' gains one '$' ("a${b}" -> "a$${b}").
// Text without such a run is returned as it is.
std::string escape_substitutions(std::string_view text);

// A plain text read as xacro reads a property's text: 'quoted' loses its
// quotes; otherwise a text without '_' that Python's int() or float() reads
// becomes that number, "true"/"True"/"false"/"False" a bool, anything else
// stays text.
Value literal(const std::string& text);

// The truth of an xacro:if / xacro:unless value: bools and numbers as
// Python's bool(); the texts "true", "True", "false", "False" and integer
// texts; anything else is a ValueError naming `what`.
bool condition(const Value& v, std::string_view what);

// A property a caller hands to `evaluate`: a text, read as the value
// attribute of xacro:property is read, or a ready value.
struct PropertyInput {
  std::string name;
  std::variant<std::string, Value> value;
};

// `text` with its substitutions made, in a fresh context over `inputs` whose
// only properties are `properties`.
std::string evaluate(std::string_view text, const std::vector<PropertyInput>& properties, Inputs inputs);

}  // namespace kinemora::xacro
